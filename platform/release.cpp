// The storage of deleted files, given back to the host away from the caller.
//
// Deleting a file takes its name at once; what the host then does to give
// its blocks back (truncating it, freeing the blocks and, on a volume that
// discards freed blocks, waiting for the device) happens when its last
// reference goes. A delete keeps a path-only descriptor of the file across
// the unlink and hands it here: one thread closes those descriptors in the
// order they came, so that the deleting program goes on while the host frees
// the storage. Nothing the tree shows waits for it: the name is gone when
// delete_file returns, and a process that ends closes what is still queued.

#include "platform/internal.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace plat::detail {
namespace {

// The thread is woken once this many descriptors wait, so that it takes them
// in runs rather than one wake-up a delete; at most MAX_WAITING wait, past
// that the caller closes its own.
constexpr size_t WAKE_AT = 32;
constexpr size_t MAX_WAITING = 256;

struct Releaser {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<int> waiting;
    bool started = false;
    bool failed = false;  // no thread could be started: every close is the caller's
};

// Never destroyed: the thread may still be closing while the process ends.
Releaser& releaser() {
    static Releaser* r = new Releaser;
    return *r;
}

void close_waiting(Releaser* r) {
    std::unique_lock<std::mutex> guard(r->lock);
    for (;;) {
        r->ready.wait(guard, [r] { return r->waiting.size() >= WAKE_AT; });
        std::deque<int> run;
        run.swap(r->waiting);
        guard.unlock();
        for (int fd : run) ::close(fd);
        guard.lock();
    }
}

}  // namespace

void release_later(int fd) {
    if (fd < 0) return;
    Releaser& r = releaser();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (!r.started) {
            r.started = true;
            try {
                std::thread(close_waiting, &r).detach();
            } catch (...) {
                r.failed = true;
            }
        }
        if (!r.failed && r.waiting.size() < MAX_WAITING) {
            r.waiting.push_back(fd);
            if (r.waiting.size() == WAKE_AT) r.ready.notify_one();
            return;
        }
    }
    ::close(fd);
}

}  // namespace plat::detail
