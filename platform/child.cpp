// Child programs, started without a shell.

#include "platform/fs.h"
#include "platform/internal.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace plat {

int run_child(std::string_view program, const std::vector<std::string>& arguments) {
    detail::Resolved r;
    // What was said before the child starts is out before the child says
    // anything.
    flush_out();
    // Programs are started from the host's files only.
    if (!detail::fs().runs_programs) return -1;
    if (!detail::resolve(program, r) || !r.last_exists) return -1;
    std::string host = r.host();
    struct stat st;
    if (detail::fs().stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;

    std::vector<std::string> argv_text{host};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    restore_terminal();
    // The child owns the interrupt key while it runs: it can put the terminal
    // back itself, and the parent then reports the child's outcome.
    struct sigaction ignore {}, previous {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &previous);

    pid_t pid;
    int rc = posix_spawn(&pid, host.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    int result = -1;
    if (rc == 0) {
        int status = 0;
        pid_t waited;
        do {
            waited = ::waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited == pid) result = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }
    ::sigaction(SIGINT, &previous, nullptr);
    return result;
}

}  // namespace plat
