// Runs a built program on a new pseudo-terminal, so that tests can type at
// it, read what it shows, press the interrupt key and compare the terminal's
// settings before and after.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

#include "testsupport.h"

namespace ts {

// The program is started at once, in cwd, as the leader of a new session
// whose controlling terminal is the pseudo-terminal (standard input, output
// and error all go to it). The environment follows the rule of ts::run: this
// process's without any KORVANI_ variable, plus env. The terminal turns
// every "\n" written into "\r\n" on a real console; here that translation
// is off, so output() holds exactly the bytes the program wrote and the
// terminal's echo. Everything else is the terminal's default. The program is
// killed when the object goes, if it still runs.
struct PtyRun {
    PtyRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
           const Env& env = {});
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    // Types bytes at the program.
    void send(std::string_view bytes);
    // Presses the terminal's interrupt key (Ctrl-C).
    void interrupt();

    // Reads the output until text appears after the point where the last
    // successful wait_for ended, or timeout_ms passes, or the program's side
    // of the terminal closes. True when the text appeared.
    bool wait_for(const std::string& text, int timeout_ms = 10000);

    // Waits until the terminal's settings satisfy the test, reading output
    // meanwhile; true when they did within timeout_ms.
    bool wait_for_settings(bool (*test)(const termios&), int timeout_ms = 10000);

    // Waits for the program to end, reading its output. The exit code, or -1
    // when it was killed by a signal (signal() tells which) or did not end
    // within timeout_ms (it is then killed and timed_out() is true).
    int wait_exit(int timeout_ms = 10000);

    // The terminal's current settings (as the program's side sees them).
    termios settings() const;
    // The settings as they were when the program started.
    const termios& initial_settings() const { return initial_; }

    const std::string& output() const { return out_; }
    int signal() const { return signal_; }
    int pid() const { return pid_; }
    bool timed_out() const { return timed_out_; }

  private:
    bool pump(int wait_ms);  // reads what is there; false once the other side closed
    int master_ = -1;
    int pid_ = -1;
    bool exited_ = false;
    bool closed_ = false;
    int exit_code_ = -1;
    int signal_ = 0;
    bool timed_out_ = false;
    size_t seen_ = 0;
    std::string out_;
    termios initial_{};
};

// The settings compared field by field (flags and control characters).
bool same_settings(const termios& a, const termios& b);

}  // namespace ts
