// The console: raw key reads and line reads on a terminal, the one-line-per-
// answer convention on a pipe, one-piece writes, the interrupt key, and
// putting the terminal back on every way out.

#include "platform/internal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

volatile sig_atomic_t g_interrupted = 0;

// Standard output gathered while an OutGather is held. The count grows only
// after the bytes are in place, so that a terminating signal's handler
// writes what write_out calls that returned gave, and no byte twice.
constexpr size_t GATHER_SIZE = 4096;
char g_gathered[GATHER_SIZE];
volatile sig_atomic_t g_gathered_count = 0;
int g_gather_depth = 0;
std::string* g_capture = nullptr;  // an OutCapture's text

// Writes the whole text, waiting a while for an output left non-blocking;
// calls nothing a signal handler may not.
void write_to(int fd, std::string_view text);

void write_gathered_now() {
    size_t count = static_cast<size_t>(g_gathered_count);
    if (count == 0) return;
    g_gathered_count = 0;
    write_to(STDOUT_FILENO, std::string_view(g_gathered, count));
}
// The settings to put back while the layer has the terminal changed. Written
// only with SIGINT blocked, read by the signal handlers.
struct termios g_saved;
volatile sig_atomic_t g_changed = 0;

void put_back() {
    if (g_changed) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        g_changed = 0;
    }
}

void on_interrupt(int) {
    g_interrupted = 1;
    int saved_errno = errno;
    put_back();
    errno = saved_errno;
}

// A terminating signal: the terminal first, then the signal's own ending.
void on_terminate(int sig) {
    int saved_errno = errno;
    write_gathered_now();
    errno = saved_errno;
    put_back();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The signals whose handlers put the terminal back.
constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Keeps the handled signals blocked except while waiting for input, so that
// an interrupt cannot slip in between the test of the flag and the wait, and
// no handler sees the saved settings half written.
struct InterruptGuard {
    sigset_t old;
    sigset_t waiting;  // the mask to wait with: every handled signal let in
    InterruptGuard() {
        sigset_t block;
        sigemptyset(&block);
        for (int sig : HANDLED) sigaddset(&block, sig);
        ::sigprocmask(SIG_BLOCK, &block, &old);
        waiting = old;
        for (int sig : HANDLED) sigdelset(&waiting, sig);
    }
    ~InterruptGuard() { ::sigprocmask(SIG_SETMASK, &old, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Reads one byte of standard input, never more.
Input read_byte(char& c) {
    InterruptGuard guard;
    for (;;) {
        if (g_interrupted) return Input::Interrupted;
        struct pollfd p {STDIN_FILENO, POLLIN, 0};
        int ready = ::ppoll(&p, 1, nullptr, &guard.waiting);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Input::End;
        }
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return Input::Ok;
        if (n == 0) return Input::End;
        if (errno == EINTR || errno == EAGAIN) continue;
        return Input::End;
    }
}

// Reads up to and including the next newline; the newline and a carriage
// return before it are dropped. A last line without newline still counts.
Input read_raw_line(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        char c;
        Input in = read_byte(c);
        if (in == Input::Interrupted) return in;
        if (in == Input::End) return any ? Input::Ok : Input::End;
        any = true;
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Input::Ok;
}

// Switches the terminal for one read and puts it back afterwards, also when
// the read ends by an interrupt.
struct TerminalMode {
    bool changed = false;
    struct termios before;
    explicit TerminalMode(void (*adjust)(struct termios&)) {
        if (::tcgetattr(STDIN_FILENO, &before) != 0) return;
        struct termios mode = before;
        adjust(mode);
        InterruptGuard guard;
        g_saved = before;
        g_changed = 1;
        changed = true;
        // TCSAFLUSH also throws away what was typed ahead.
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
    }
    ~TerminalMode() {
        if (!changed) return;
        InterruptGuard guard;
        put_back();
    }
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;
};

void raw_key_mode(struct termios& t) {
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    t.c_lflag |= ISIG;
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

Input read_key(char& key) {
    key = '\0';
    flush_out();
    if (!stdin_is_terminal()) {
        std::string line;
        Input in = read_raw_line(line);
        if (in == Input::Ok) key = line.empty() ? '\r' : line[0];
        return in;
    }
    if (g_interrupted) return Input::Interrupted;
    TerminalMode mode(raw_key_mode);
    char c;
    Input in = read_byte(c);
    if (in == Input::Ok) key = c == '\n' ? '\r' : c;
    return in;
}

Input read_line(std::string& line) {
    line.clear();
    flush_out();
    if (!stdin_is_terminal()) return read_raw_line(line);
    if (g_interrupted) return Input::Interrupted;
    struct termios now;
    if (::tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ICANON) && (now.c_lflag & ECHO) &&
        (now.c_iflag & ICRNL)) {
        return read_raw_line(line);
    }
    // The terminal was left in another mode: give it the ordinary editing for
    // this line only. Nothing typed ahead is thrown away here.
    struct termios before;
    if (::tcgetattr(STDIN_FILENO, &before) != 0) return read_raw_line(line);
    struct termios mode = before;
    mode.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG;
    mode.c_iflag |= ICRNL;
    {
        InterruptGuard guard;
        g_saved = before;
        g_changed = 1;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    Input in = read_raw_line(line);
    InterruptGuard guard;
    put_back();
    return in;
}

namespace {

OutObserver g_before_out = nullptr;
OutObserver g_after_out = nullptr;

void write_to(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    int stalls = 0;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // An output left non-blocking by another program: wait for it,
            // but not for ever.
            if (errno == EAGAIN && ++stalls <= 100) {
                struct pollfd out {fd, POLLOUT, 0};
                ::poll(&out, 1, 100);
                continue;
            }
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void write_out(std::string_view text) {
    if (g_capture != nullptr) {
        g_capture->append(text);
        return;
    }
    if (g_before_out != nullptr) g_before_out(text);
    if (g_gather_depth > 0 && text.size() <= GATHER_SIZE) {
        size_t count = static_cast<size_t>(g_gathered_count);
        if (count + text.size() > GATHER_SIZE) {
            write_gathered_now();
            count = 0;
        }
        std::memcpy(g_gathered + count, text.data(), text.size());
        g_gathered_count = static_cast<sig_atomic_t>(count + text.size());
    } else {
        write_gathered_now();
        write_to(STDOUT_FILENO, text);
    }
    if (g_after_out != nullptr) g_after_out(text);
}

OutGather::OutGather() { ++g_gather_depth; }

OutGather::~OutGather() {
    if (--g_gather_depth == 0) write_gathered_now();
}

void flush_out() { write_gathered_now(); }

OutCapture::OutCapture(std::string& into) : previous_(g_capture) { g_capture = &into; }

OutCapture::~OutCapture() { g_capture = previous_; }

void set_out_observer(OutObserver before, OutObserver after) {
    g_before_out = before;
    g_after_out = after;
}

void write_err(std::string_view text) {
    write_gathered_now();
    write_to(STDERR_FILENO, text);
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool interrupted() { return g_interrupted != 0; }

void restore_terminal() {
    InterruptGuard guard;
    put_back();
}

}  // namespace plat

namespace plat::detail {

void install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a pending read must come back to report the interrupt.
    sa.sa_flags = 0;
    sa.sa_handler = on_interrupt;
    ::sigaction(SIGINT, &sa, nullptr);

    struct sigaction term {};
    sigemptyset(&term.sa_mask);
    term.sa_flags = 0;
    term.sa_handler = on_terminate;
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        // A signal the caller chose to ignore stays ignored.
        if (old.sa_handler != SIG_IGN) ::sigaction(sig, &term, nullptr);
    }
    std::atexit([] {
        plat::flush_out();
        plat::restore_terminal();
    });
}

}  // namespace plat::detail
