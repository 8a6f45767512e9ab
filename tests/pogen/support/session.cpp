/*
 * Drives a child program through two pipes, one step at a time. Output read from the child
 * collects in out, and wait_for moves matched past each text it finds, so successive waits match
 * successive parts of the output. An out_fd or in_fd of -1 means that side is closed, and the
 * reading and writing loops stop on it. finish closes the input, reads what is left and reaps the
 * child; pid is then -1, so the destructor has nothing to kill.
 */
#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>


namespace pot {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, because poll takes a negative timeout as waiting forever.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Session::Session(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const ts::Env& env) {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");

    signal(SIGPIPE, SIG_IGN);
    pid = ts::start_child(program, args, cwd, env, ts::ChildStreams{in_pipe[0], out_pipe[1], out_pipe[1]});
    // While this process kept out_pipe[1] open, reading out_fd could not report end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_fd = in_pipe[1];
    out_fd = out_pipe[0];
    fcntl(out_fd, F_SETFL, O_NONBLOCK);
}

Session::~Session() {
    if (pid > 0) {
        // start_child put the child in a group of its own, so the negative id also reaches
        // programs it started.
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
}

bool Session::wait_for(const std::string& text, int timeout_s) {
    auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        size_t at = out.find(text, matched);
        if (at != std::string::npos) {
            // With matched 0 and out "A? B? ", waiting for "? " sets matched to 3, and the same
            // wait again finds the one at 4.
            matched = at + text.size();
            return true;
        }
        if (out_fd < 0) return false;
        int left = ms_left(deadline);
        if (left == 0) return false;
        pollfd p{out_fd, POLLIN, 0};
        poll(&p, 1, left < 200 ? left : 200);
        char buf[4096];
        ssize_t n = read(out_fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            close(out_fd);
            out_fd = -1;
        }
    }
}

void Session::send(const std::string& bytes) {
    size_t done = 0;
    while (in_fd >= 0 && done < bytes.size()) {
        ssize_t n = write(in_fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void Session::close_input() {
    if (in_fd >= 0) close(in_fd);
    in_fd = -1;
}

void Session::interrupt() {
    if (pid > 0) kill(pid, SIGINT);
}

int Session::finish(int timeout_s) {
    close_input();
    auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    while (out_fd >= 0 && ms_left(deadline) > 0) {
        pollfd p{out_fd, POLLIN, 0};
        poll(&p, 1, 200);
        char buf[4096];
        ssize_t n = read(out_fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            close(out_fd);
            out_fd = -1;
        }
    }
    const ts::ChildEnd end = ts::wait_child(pid, deadline);
    pid = -1;
    return end.exit_code;
}

}  // namespace pot
