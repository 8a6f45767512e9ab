#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace ts {

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

PtyRun::PtyRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
               const Env& env) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
    const char* slave_name = ptsname(master_);
    if (slave_name == nullptr) throw std::runtime_error("no pseudo-terminal name");
    std::string slave_path = slave_name;

    // Set the terminal up before the program starts, so that the initial
    // settings are the ones it finds.
    int slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("cannot open " + slave_path);
    termios t;
    tcgetattr(slave, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    tcsetattr(slave, TCSANOW, &t);
    tcgetattr(slave, &initial_);
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(slave, TIOCSWINSZ, &ws);

    ts::ChildCommand command(program, args, env);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid();
        if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        // The test process may ignore or block signals; the program starts
        // with the ordinary dispositions.
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTTOU, SIGTTIN, SIGTSTP}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        execve(program.c_str(), command.argv(), command.envp());
        _exit(127);
    }
    close(slave);
    pid_ = pid;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyRun::~PtyRun() {
    if (pid_ > 0 && !exited_) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtyRun::send(std::string_view bytes) {
    size_t done = 0;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (done < bytes.size() && Clock::now() < deadline) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pump(10);
        }
    }
}

void PtyRun::interrupt() {
    termios t = settings();
    char key = static_cast<char>(t.c_cc[VINTR] ? t.c_cc[VINTR] : 0x03);
    send(std::string_view(&key, 1));
}

bool PtyRun::pump(int wait_ms) {
    if (closed_) return false;
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, wait_ms);
    if (ready <= 0) return true;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            out_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        // EIO: every descriptor of the program's side is closed.
        closed_ = true;
        return false;
    }
}

bool PtyRun::wait_for(const std::string& text, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t at = out_.find(text, seen_);
        if (at != std::string::npos) {
            seen_ = at + text.size();
            return true;
        }
        int left = ms_left(deadline);
        if (left == 0) return false;
        if (!pump(left < 50 ? left : 50) && out_.find(text, seen_) == std::string::npos) {
            return false;
        }
    }
}

bool PtyRun::wait_for_settings(bool (*test)(const termios&), int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (test(settings())) return true;
        int left = ms_left(deadline);
        if (left == 0) return false;
        if (!pump(left < 5 ? left : 5)) {
            // Nothing more to read; still wait a little for the settings.
            usleep(2000);
        }
    }
}

int PtyRun::wait_exit(int timeout_ms) {
    if (exited_) return exit_code_;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            while (pump(0)) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0) break;
            }
            if (WIFEXITED(status)) {
                exit_code_ = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                signal_ = WTERMSIG(status);
                exit_code_ = -1;
            }
            return exit_code_;
        }
        int left = ms_left(deadline);
        if (left == 0) {
            timed_out_ = true;
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            exited_ = true;
            exit_code_ = -1;
            return -1;
        }
        if (!pump(left < 20 ? left : 20)) usleep(2000);
    }
}

termios PtyRun::settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace ts
