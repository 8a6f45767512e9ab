// Helpers shared by the test programs: scratch trees, files as bytes, and
// running a built program with its own environment, input and working
// directory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ts {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

Bytes read_bytes(const std::string& host_path);
std::string read_text(const std::string& host_path);
void write_bytes(const std::string& host_path, const Bytes& bytes);
void write_text(const std::string& host_path, const std::string& text);
bool exists(const std::string& host_path);
bool is_dir(const std::string& host_path);
void make_dirs(const std::string& host_path);
void remove_tree(const std::string& host_path);
// Every path below root, relative to it, directories with a trailing '/',
// sorted.
std::vector<std::string> list_tree(const std::string& root);

// The built program of that name (build/bin/<name>, or a test tool of that
// name in build/test-bin) and the sample distribution (build/dist).
std::string bin(const std::string& name);
std::string dist_dir();

using Env = std::vector<std::pair<std::string, std::string>>;

// The argument and environment vectors of a program a test starts: this
// process's environment without any KORVANI_ variable, plus env.
struct ChildCommand {
    ChildCommand(const std::string& program, const std::vector<std::string>& args, const Env& env);
    ChildCommand(const ChildCommand&) = delete;
    ChildCommand& operator=(const ChildCommand&) = delete;
    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> args_, env_;
    std::vector<char*> argv_, envp_;
};

// Every program a test runs is started by start_child: ts::run, the
// pseudo-terminal runner (ts::PtyRun), pogen's step-by-step sessions and
// the stations that run side by side.

// What the child's standard input, output and error become (descriptors of
// this process, -1 to leave one as it is). The test's own descriptors should
// be opened close-on-exec, so that the child holds none but these.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};

enum class ChildSession {
    Group,     // its own process group, so that a kill reaches what it starts too
    Terminal,  // the leader of a new session whose controlling terminal is
               // streams.in, with the ordinary signal dispositions and mask
};

// Starts the program with the given arguments in cwd, with the environment
// of ChildCommand; its process id. Throws when it cannot be started.
pid_t start_child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                  const Env& env, const ChildStreams& streams, ChildSession session = ChildSession::Group);

// Waits for a started child until the deadline, calling meanwhile (when
// given) between the looks; a child still running then is killed with its
// group. Fills exit_code, signal and timed_out as RunResult has them.
struct ChildEnd {
    int exit_code = -1;  // the exit code, or -1 when killed by a signal or not ended in time
    int signal = 0;
    bool timed_out = false;
};
ChildEnd wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline, void (*meanwhile)(void*) = nullptr,
                    void* context = nullptr);

struct RunResult {
    int exit_code = -1;   // the exit code, or -1 when killed by a signal
    int signal = 0;       // the signal that ended it, 0 otherwise
    bool timed_out = false;
    std::string out;      // everything written to standard output
    std::string err;      // everything written to standard error
};

// Runs the program with the given arguments in cwd. The environment is this
// process's without any KORVANI_ variable, plus env. The input is fed to
// standard input through a pipe and then closed. A run that takes longer than
// timeout_s is killed and reported as timed out.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const Env& env = {}, const std::string& input = "",
              int timeout_s = 60);

}  // namespace ts

namespace ts {

// Runs the built kvcheck on the data directory at host_dir (with the
// environment's settings, say a scrambler key of its own, in env) and
// expects it to find nothing wrong: exit 0 and a last line "0 problems".
// Fails the calling test with kvcheck's report otherwise.
void expect_kvcheck_clean(const std::string& host_dir, const Env& env = {});

// Runs kvcheck on host_dir and expects exactly these problem lines (each
// without its line end), in order, and exit 1: for trees made from sources
// that hold faults of their own.
void expect_kvcheck_finds(const std::string& host_dir, const Env& env, const std::vector<std::string>& problems);

// The problem lines of a kvcheck report: what stands between the summary
// (and its indented listing lines) and the closing count.
std::vector<std::string> kvcheck_problems(const std::string& out);

// kvcheck's run on host_dir, for tests that look at what it found.
RunResult run_kvcheck(const std::string& host_dir, const Env& env = {},
                      const std::vector<std::string>& options = {});

}  // namespace ts
