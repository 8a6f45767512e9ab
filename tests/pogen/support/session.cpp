#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace pot {
namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Session::Session(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const ts::Env& env) {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe)) throw std::runtime_error("pipe failed");
    ts::ChildCommand command(program, args, env);

    signal(SIGPIPE, SIG_IGN);
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        execve(program.c_str(), command.argv(), command.envp());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_fd = in_pipe[1];
    out_fd = out_pipe[0];
    fcntl(out_fd, F_SETFL, O_NONBLOCK);
}

Session::~Session() {
    if (pid > 0) {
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
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && ms_left(deadline) > 0) usleep(10000);
    if (done != pid) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pot
