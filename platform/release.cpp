// The storage of files the host deletes, given back away from the caller.
//
// Unlinking a file takes its name at once; what the host then does to give
// its blocks back (freeing them and, on a volume that discards freed blocks,
// waiting for the device: about a tenth of a millisecond a file once its data
// is on the disk) happens when the file's last reference goes. The host's
// unlink therefore keeps a path-only reference to a regular file across the
// unlink and hands it here, and a few threads of the layer's own close those
// references while the program goes on. Nothing the tree shows waits for
// them: the name is gone when the unlink returns, every other program sees
// it gone, and a process that ends closes what is still waiting. Several
// threads, because the waits of one volume overlap: four release a deleted
// file about four times as fast as one.
//
// The threads hold no lock of the layer and touch nothing but their queue;
// they block every signal, so that the console's handlers run on the
// program's own thread as before.

#include "platform/internal.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace plat::detail {
namespace {

constexpr int RELEASE_THREADS = 4;
// At most this many references wait (fewer when the host allows few open
// descriptors); past that a delete waits until a thread has taken one, so
// that a run of deletes goes at the pace of all the threads together rather
// than of one close at a time.
constexpr size_t MAX_WAITING = 16384;
// A thread is woken each time this many more wait, so that where the host
// frees storage quickly the threads take the references in runs rather than
// a wake-up a delete; where it is slow, every thread is soon at work. Fewer
// wait until more deletes come, release_wait() is called or the process ends.
constexpr size_t WAKE_EVERY = 16;

struct Releaser {
    std::mutex lock;
    std::condition_variable ready;  // a reference waits
    std::condition_variable idle;   // none waits and none is being closed
    std::condition_variable room;   // fewer than limit wait
    std::deque<int> waiting;
    size_t limit = 0;
    int closing = 0;  // references being closed just now
    int sleeping = 0;  // threads waiting for work
    bool started = false;
    bool failed = false;  // no thread could be started: every close is the caller's
};

// Never destroyed: a thread may still be closing while the process ends.
Releaser& releaser() {
    static Releaser* r = new Releaser;
    return *r;
}

void close_waiting(Releaser* r) {
    std::unique_lock<std::mutex> guard(r->lock);
    for (;;) {
        ++r->sleeping;
        r->ready.wait(guard, [r] { return !r->waiting.empty(); });
        --r->sleeping;
        int fd = r->waiting.front();
        r->waiting.pop_front();
        if (r->waiting.size() + 1 == r->limit) r->room.notify_one();
        ++r->closing;
        guard.unlock();
        ::close(fd);
        guard.lock();
        --r->closing;
        if (r->waiting.empty() && r->closing == 0) r->idle.notify_all();
    }
}

size_t waiting_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MAX_WAITING;
    // All but a thousand of what the process may hold open where it may
    // hold many (a batch of deletes then waits whole while the program goes
    // on), a quarter where it may hold few, so that the program's own opens
    // never run short.
    size_t most = static_cast<size_t>(limit.rlim_cur);
    size_t allowed = most > 4096 ? most - 1024 : most / 4;
    return allowed < MAX_WAITING ? allowed : MAX_WAITING;
}

// Starts the threads with every signal blocked (they inherit the mask of
// the thread that starts them); false when none could be started.
bool start_threads(Releaser& r) {
    sigset_t all, previous;
    sigfillset(&all);
    if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return false;
    int started = 0;
    for (int i = 0; i < RELEASE_THREADS; ++i) {
        try {
            std::thread(close_waiting, &r).detach();
            ++started;
        } catch (...) {
            break;
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started > 0;
}

}  // namespace

void release_later(int fd) {
    if (fd < 0) return;
    Releaser& r = releaser();
    {
        std::unique_lock<std::mutex> guard(r.lock);
        if (!r.started) {
            r.started = true;
            r.limit = waiting_limit();
            r.failed = r.limit == 0 || !start_threads(r);
        }
        if (!r.failed) {
            if (r.waiting.size() >= r.limit) {
                r.ready.notify_all();
                r.room.wait(guard, [&r] { return r.waiting.size() < r.limit; });
            }
            r.waiting.push_back(fd);
            if (r.sleeping > 0 && r.waiting.size() % WAKE_EVERY == 0) r.ready.notify_one();
            return;
        }
    }
    ::close(fd);
}

void release_wait() {
    Releaser& r = releaser();
    std::unique_lock<std::mutex> guard(r.lock);
    if (!r.waiting.empty()) r.ready.notify_all();
    r.idle.wait(guard, [&r] { return r.waiting.empty() && r.closing == 0; });
}

}  // namespace plat::detail
