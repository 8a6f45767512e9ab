// A built program run through pipes in steps: wait until its output shows a
// text, change the scratch tree (swap a distribution disk), then send the
// next answer. Every wait is bounded.
#pragma once

#include <string>
#include <vector>

#include "testsupport.h"

namespace pot {

struct Session {
    int pid = -1;
    int in_fd = -1;
    int out_fd = -1;
    std::string out;     // everything the program wrote to standard output so far
    size_t matched = 0;  // where the next wait_for starts looking

    // Same environment rule as ts::run: this process's without KORVANI_
    // variables, plus env. Standard error goes with standard output.
    Session(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            const ts::Env& env);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // True once the output, from the end of the last match on, holds text.
    bool wait_for(const std::string& text, int timeout_s = 20);
    void send(const std::string& bytes);
    void close_input();
    // The interrupt key's signal, as a terminal would send it.
    void interrupt();
    // The exit code after the program ended (reading the rest of its output);
    // -1 when it was killed by a signal or did not end in time (then killed).
    int finish(int timeout_s = 30);
};

}  // namespace pot
