/*
 * Gives the tests their scratch files, child processes and kvcheck runs. start_child forks and
 * executes a program with the vectors ChildCommand prepared, and the caller then either polls it
 * with wait_child or, as run does, serves its pipes until both outputs end. A child is made leader
 * of its own process group or session, which is why kills go to the negative process id. The
 * kvcheck helpers build on run and turn the report into test expectations.
 */
#include "testsupport.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace ts {

ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "kvtest.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

ScratchDir::~ScratchDir() { remove_tree(path); }

// Errors go into ec instead of being thrown, because the ScratchDir destructor calls this.
void remove_tree(const std::string& host_path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present.
    if (!fs::exists(fs::symlink_status(host_path, ec))) return;
    // Read-only bits must not keep a test's tree behind.
    for (auto it = fs::recursive_directory_iterator(host_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator hands out a directory before it opens it, so the permission is added in
        // time for the next increment to descend into it.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(host_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(host_path, ec);
}

// A file that cannot be opened gives empty Bytes, just as an empty file does; tests that must tell
// them apart need exists.
Bytes read_bytes(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& host_path) {
    Bytes b = read_bytes(host_path);
    return std::string(b.begin(), b.end());
}

void write_bytes(const std::string& host_path, const Bytes& bytes) {
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + host_path);
}

void write_text(const std::string& host_path, const std::string& text) {
    write_bytes(host_path, Bytes(text.begin(), text.end()));
}

// lstat does not follow links, so a dangling link exists here, while is_dir follows a link to its
// target.
bool exists(const std::string& host_path) {
    struct stat st;
    return ::lstat(host_path.c_str(), &st) == 0;
}

bool is_dir(const std::string& host_path) {
    struct stat st;
    return ::stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void make_dirs(const std::string& host_path) { fs::create_directories(host_path); }

// For a root holding only MAI with MA0 inside, the result is "MAI/", "MAI/MA0/". Sorting is needed
// because directory order is unspecified. A missing root gives an empty list.
std::vector<std::string> list_tree(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory()) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

#ifndef KV_BIN_DIR
#error KV_BIN_DIR must name the folder of the built programs
#endif

// The programs of the tool set are in bin/; the tools the tests start beside
// them are in the test programs' own folder.
std::string bin(const std::string& name) {
    // The first folder wins when both hold the name. The second path is returned unchecked, so a
    // program found in neither shows up only when it is started, as exit code 127.
    std::string program = std::string(KV_BIN_DIR) + "/" + name;
    if (exists(program)) return program;
    return std::string(KV_TEST_BIN_DIR) + "/" + name;
}
std::string dist_dir() { return std::string(KV_DIST_DIR); }

ChildCommand::ChildCommand(const std::string& program, const std::vector<std::string>& args,
                           const Env& env) {
    for (char** e = environ; *e; ++e) {
        // The 8 is the length of the prefix, so any variable that begins with it is dropped,
        // whatever follows.
        if (std::strncmp(*e, "KORVANI_", 8) != 0) env_.emplace_back(*e);
    }
    for (auto& [k, v] : env) env_.push_back(k + "=" + v);
    args_.push_back(program);
    args_.insert(args_.end(), args.begin(), args.end());
    // Pointers are taken only after args_ is complete, since a growing vector may move its strings
    // and leave them dangling. The same order holds for env_ below. Both arrays end with the null
    // pointer that execve requires.
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

// Expects a non-blocking descriptor: it stops at end of file and on any error, which includes
// having nothing to read at the moment. On a blocking one it would wait for the writer to close.
static void drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        return;
    }
}

pid_t start_child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                  const Env& env, const ChildStreams& streams, ChildSession session) {
    // Built before the fork, so the child need not allocate memory between fork and execve, where
    // a lock held by another thread of the parent would never be released.
    ts::ChildCommand command(program, args, env);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (session == ChildSession::Terminal) {
            // Only a session leader without a controlling terminal can take one, so setsid has to
            // come before TIOCSCTTY. Failure to get the terminal ends the child with 126.
            setsid();
            if (ioctl(streams.in, TIOCSCTTY, 0) != 0) _exit(126);
            // The test process may ignore or block signals; the program
            // starts with the ordinary dispositions.
            for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTTOU, SIGTTIN, SIGTSTP}) ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
        } else {
            // The group gets the child's own process id as its number, which is what kill(-pid)
            // relies on.
            setpgid(0, 0);
        }
        const int wanted[3] = {streams.in, streams.out, streams.err};
        for (int fd = 0; fd < 3; ++fd) {
            // Descriptors made by dup2 do not carry close-on-exec, so pipe ends opened with
            // O_CLOEXEC survive in the program only as 0, 1 and 2.
            if (wanted[fd] < 0) continue;
            // dup2 onto itself keeps close-on-exec: the flag is cleared instead.
            if (wanted[fd] == fd ? fcntl(fd, F_SETFD, 0) < 0 : dup2(wanted[fd], fd) < 0) _exit(127);
        }
        if (chdir(cwd.c_str()) != 0) _exit(127);
        execve(program.c_str(), command.argv(), command.envp());
        // Reached only when execve failed. The parent sees that as exit code 127, not as an
        // exception; start_child itself throws only for a failed fork. _exit skips the exit
        // handlers and buffered output copied from the test process.
        _exit(127);
    }
    return pid;
}

ChildEnd wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline, void (*meanwhile)(void*),
                    void* context) {
    ChildEnd end;
    int status = 0;
    for (;;) {
        // With WNOHANG the result is 0 while the child still runs, its id once it has been reaped,
        // and negative on an error.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            // The status of a child killed here is not decoded: exit_code stays -1 and signal
            // stays 0, and timed_out alone tells that the deadline passed.
            end.timed_out = done >= 0;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return end;
        }
        if (meanwhile != nullptr) {
            // The callback sets the pace of this loop, and the deadline is looked at only between
            // its calls, so it must return soon.
            meanwhile(context);
        } else {
            usleep(2000);
        }
    }
    if (WIFEXITED(status)) {
        end.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const Env& env, const std::string& input, int timeout_s) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    const pid_t pid = start_child(program, args, cwd, env, ChildStreams{in_pipe[0], out_pipe[1], err_pipe[1]});
    // The child's ends must be closed here, or the reads below would never see end of file, and
    // the child would not see its input end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Feed the input without blocking on a child that stops reading.
    signal(SIGPIPE, SIG_IGN);
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    size_t fed = 0;
    bool in_open = true;
    // Nothing to feed: closing at once gives the child end of file on its first read.
    if (input.empty()) {
        close(in_pipe[1]);
        in_open = false;
    }

    RunResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool out_open = true, err_open = true;
    // The loop ends when both outputs reach end of file, not when the child exits. A program it
    // started that still holds one of them keeps the loop going until the deadline.
    while (out_open || err_open) {
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
        if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
        if (in_open) fds.push_back({in_pipe[1], POLLOUT, 0});
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        // The kill makes the child reapable, so the waitpid at the end can return; what it had
        // already written is still collected by drain.
        if (left <= 0) {
            r.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        poll(fds.data(), fds.size(), std::min(left, 200));
        for (auto& p : fds) {
            if (p.fd == in_pipe[1] && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
                // A pipe may take only part of the input. If 65536 of 100000 bytes are accepted,
                // fed becomes 65536 and the next write offers the remaining 34464.
                ssize_t n = ::write(in_pipe[1], input.data() + fed, input.size() - fed);
                if (n > 0) fed += static_cast<size_t>(n);
                // A child that closed its input gives EPIPE. The rest is then dropped by counting
                // it as fed, so the pipe is closed and the run goes on.
                if (n < 0 && errno != EAGAIN) fed = input.size();
                if (fed >= input.size()) {
                    close(in_pipe[1]);
                    in_open = false;
                }
            } else if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                std::string& into = p.fd == out_pipe[0] ? r.out : r.err;
                char buf[4096];
                ssize_t n = ::read(p.fd, buf, sizeof buf);
                if (n > 0) {
                    // At most one buffer is read per stream and round, so output, errors and input
                    // take turns and none of them starves the others.
                    into.append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EAGAIN) {
                    if (p.fd == out_pipe[0]) out_open = false; else err_open = false;
                }
            }
        }
    }
    // Still open when the child ended its output, or was killed, before taking all of the input.
    if (in_open) close(in_pipe[1]);
    drain(out_pipe[0], r.out);
    drain(err_pipe[0], r.err);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A run killed at the deadline is decoded here as well, so signal then normally holds SIGKILL,
    // unlike in wait_child, which leaves it 0.
    if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

}  // namespace ts

namespace ts {

RunResult run_kvcheck(const std::string& host_dir, const Env& env, const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    // C: is the host root: a host path names the directory whatever drive
    // the environment maps.
    args.push_back("C:" + host_dir);
    // The working directory is the root and the path goes last, after the options.
    return run(bin("kvcheck"), args, "/", env);
}

// Skips everything up to and including the "holding directories: " line, then the indented lines,
// and drops the last line left. For "holding directories: 2", "  MAI", "bad A", "1 problems" the
// result is "bad A" alone. A report without the marker line gives an empty list.
std::vector<std::string> kvcheck_problems(const std::string& out) {
    std::vector<std::string> lines;
    size_t from = 0;
    bool in_summary = true;
    while (from < out.size()) {
        size_t end = out.find('\n', from);
        // A last line without a line end is taken whole; from then lies past the end and the loop
        // stops.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(from, end - from);
        from = end + 1;
        if (in_summary) {
            if (line.rfind("holding directories: ", 0) == 0) in_summary = false;
            continue;
        }
        if (line.rfind("  ", 0) == 0) continue;
        lines.push_back(line);
    }
    if (!lines.empty()) lines.pop_back();  // the count
    return lines;
}

void expect_kvcheck_finds(const std::string& host_dir, const Env& env, const std::vector<std::string>& problems) {
    RunResult r = run_kvcheck(host_dir, env);
    // An empty list of problems asks for exit code 0, so this also serves for a tree without
    // faults. The report is streamed out to explain a mismatch.
    EXPECT_EQ(r.exit_code, problems.empty() ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(kvcheck_problems(r.out), problems) << r.out;
}

void expect_kvcheck_clean(const std::string& host_dir, const Env& env) {
    RunResult r = run_kvcheck(host_dir, env);
    // The leading line end is needed: without it a report ending in "10 problems" would match too.
    const std::string last = "\n0 problems\n";
    // The size is checked first, because compare throws when the start position, which would wrap
    // around on a shorter report, lies past the end.
    bool clean = r.exit_code == 0 && r.out.size() >= last.size() &&
                 r.out.compare(r.out.size() - last.size(), last.size(), last) == 0;
    EXPECT_TRUE(clean) << "kvcheck " << host_dir << " ended with " << r.exit_code << ":\n" << r.out << r.err;
}

}  // namespace ts
