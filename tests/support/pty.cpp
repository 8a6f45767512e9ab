/*
 * Runs a program on the slave side of a pseudo-terminal while the test holds the master side.
 * Everything the program shows goes through pump, which appends it to out_ and sets closed_ once
 * the other side is gone. The sending and waiting methods call pump while they wait, so a program
 * with much to print does not stall on a full terminal. wait_for searches out_ from seen_ on and
 * moves seen_ past each match. wait_exit reaps the child once and keeps its result for later
 * calls.
 */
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
    // Read back after the change, so initial_ already has ONLCR off and a later comparison does
    // not report it as the program's doing.
    tcgetattr(slave, &initial_);
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(slave, TIOCSWINSZ, &ws);

    pid_t pid = start_child(program, args, cwd, env, ChildStreams{slave, slave, slave}, ChildSession::Terminal);
    // With no slave descriptor left here, reading the master fails once the program's side has
    // closed its own, and pump can notice the end.
    close(slave);
    pid_ = pid;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyRun::~PtyRun() {
    // Once wait_exit has reaped the child its number may belong to another process, so it must not
    // be signalled.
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
            // The terminal takes no more input for now. Reading its output meanwhile lets a
            // program blocked on writing go on and come back to its input.
            pump(10);
        }
    }
}

void PtyRun::interrupt() {
    termios t = settings();
    // The key is typed as a byte, not sent as a signal: the terminal turns it into SIGINT only
    // while ISIG is set, otherwise the program reads the byte. A VINTR of 0 means no key is
    // assigned, and Ctrl-C is typed instead.
    char key = static_cast<char>(t.c_cc[VINTR] ? t.c_cc[VINTR] : 0x03);
    send(std::string_view(&key, 1));
}

bool PtyRun::pump(int wait_ms) {
    if (closed_) return false;
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, wait_ms);
    // True means only that the other side is still open, not that anything arrived.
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
        // One pump call can both read the last bytes and find the terminal closed. The second
        // search keeps such a text from being missed; the next round then finds it and moves
        // seen_.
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
    // The output is read while the program runs, so that it never stops on
    // a full terminal.
    const ChildEnd end = wait_child(
        pid_, Clock::now() + std::chrono::milliseconds(timeout_ms),
        [](void* self) {
            // On a closed terminal pump returns at once without waiting, so the sleep keeps
            // wait_child from spinning.
            if (!static_cast<PtyRun*>(self)->pump(20)) usleep(2000);
        },
        this);
    exited_ = true;
    if (end.timed_out) {
        timed_out_ = true;
        exit_code_ = -1;
        return -1;
    }
    // Output may still lie in the terminal after the program ended. Since pump(0) also returns
    // true when there is nothing to read, the poll is what ends this loop on a terminal that stays
    // open.
    while (pump(0)) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
    }
    exit_code_ = end.exit_code;
    signal_ = end.signal;
    return exit_code_;
}

termios PtyRun::settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

bool same_settings(const termios& a, const termios& b) {
    // Only the flags and control characters count; line speeds are not compared.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace ts
