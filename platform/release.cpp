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
//
// One more thread makes a volume durable and then deletes a batch of files
// (delete_after_sync): the files a step retires once their replacements are
// on the disk. The caller resolves the batch's names and goes on while the
// sync and the unlinks run; the thread's unlinks keep the directory indexes
// as the layer's own deletes do, under the indexes' lock, and touch nothing
// else of the layer. A batch at a time is in its hands.

#include "platform/fs.h"
#include "platform/internal.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace plat::detail {
namespace {

constexpr int RELEASE_THREADS = 8;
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

// Starts count threads running work(arg) with every signal blocked (they
// inherit the mask of the thread that starts them); false when none could
// be started.
template <typename Arg>
bool start_threads(void (*work)(Arg*), Arg* arg, int count) {
    sigset_t all, previous;
    sigfillset(&all);
    if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return false;
    int started = 0;
    for (int i = 0; i < count; ++i) {
        try {
            std::thread(work, arg).detach();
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
            r.failed = r.limit == 0 || !start_threads(close_waiting, &r, RELEASE_THREADS);
            // What still waits when the program ends is let go by all the
            // threads: the host would otherwise close it at the exit, one
            // reference after the other.
            if (!r.failed) std::atexit([] { release_wait(); });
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

// ---------------------------------------------------------------------------
// Deletes after a sync

namespace {

// A file of a batch: its directory (an index into the batch's directories)
// and its name there, as on disk.
struct PendingDelete {
    size_t dir;
    std::string name;
};

struct Batch {
    std::string volume;  // a host directory on the volume to sync
    std::vector<std::string> dirs;
    std::vector<PendingDelete> files;
};

struct SyncedDeleter {
    std::mutex lock;
    std::condition_variable handed;  // a batch is in hand
    std::condition_variable done;    // none is
    bool in_hand = false;
    Batch batch;
    bool sync_failed = false;  // the batch in hand (or the last) was not synced
    int delete_error = 0;      // the host's reason for a delete that failed, 0 for none
    bool started = false;
    bool failed = false;  // no thread could be started: the callers do the work
};

SyncedDeleter& deleter() {
    static SyncedDeleter* d = new SyncedDeleter;
    return *d;
}

// The host's syncfs of the volume, as sync_volume does it.
bool sync_host_volume(const std::string& volume) {
    int fd = fs().open(volume.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    bool ok = fd >= 0 && fs().syncfs(fd) == 0;
    if (fd >= 0) fs().close(fd);
    return ok;
}

void sync_then_delete(SyncedDeleter* d) {
    // The program's thread may change directory while a batch is deleted.
    call_whole_paths();
    std::unique_lock<std::mutex> guard(d->lock);
    for (;;) {
        d->handed.wait(guard, [d] { return d->in_hand; });
        Batch batch = std::move(d->batch);
        d->batch = Batch{};
        guard.unlock();
        bool synced = sync_host_volume(batch.volume);
        int error = 0;
        if (synced) {
            std::string host;
            for (const PendingDelete& f : batch.files) {
                const std::string& dir = batch.dirs[f.dir];
                host.assign(dir).append("/").append(f.name);
                if (!index_guarded_unlink(dir, f.name, host) && error == 0) error = errno;
            }
        }
        // The batch's memory goes here, not under the lock.
        batch = Batch{};
        guard.lock();
        d->sync_failed = !synced;
        if (error != 0) d->delete_error = error;
        d->in_hand = false;
        d->done.notify_all();
    }
}

bool in_background(SyncedDeleter& d) {
    if (fault_seam_used() || &fs() != &host_fs()) return false;
    std::lock_guard<std::mutex> guard(d.lock);
    if (!d.started) {
        d.started = true;
        d.failed = !start_threads(sync_then_delete, &d, 1);
    }
    return !d.failed;
}

// Waits for the batch in hand; false when its sync failed. A delete's reason
// becomes the last error, as the caller's own delete would have made it.
bool wait_in_hand(SyncedDeleter& d) {
    std::unique_lock<std::mutex> guard(d.lock);
    d.done.wait(guard, [&d] { return !d.in_hand; });
    bool ok = !d.sync_failed;
    d.sync_failed = false;
    int error = d.delete_error;
    d.delete_error = 0;
    guard.unlock();
    if (error != 0) {
        errno = error;
        note_host_error();
    }
    if (!ok) note_failed_call();
    return ok;
}

// The file delete_file would delete, by its host directory and name; false
// for what it passes over (no such file, a directory, a read-only file).
bool resolve_for_delete(std::string_view path, Batch& batch) {
    Resolved r;
    if (!resolve(path, r) || !r.last_exists || r.components.empty()) return false;
    struct stat st;
    if (r.last_mode != 0 && !S_ISLNK(r.last_mode)) {
        st.st_mode = static_cast<mode_t>(r.last_mode);
    } else if (fs().stat(r.host().c_str(), &st) != 0) {
        return false;
    }
    if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return false;
    std::string dir = r.parent_host();
    // A batch's files mostly share a few directories: the last ones are
    // looked at first.
    size_t at = batch.dirs.size();
    for (size_t i = batch.dirs.size(); i-- > 0 && batch.dirs.size() - i <= 8;) {
        if (batch.dirs[i] == dir) {
            at = i;
            break;
        }
    }
    if (at == batch.dirs.size()) batch.dirs.push_back(std::move(dir));
    batch.files.push_back({at, r.components.back()});
    return true;
}

}  // namespace

}  // namespace plat::detail

namespace plat {

bool deletes_after_sync_in_background() { return detail::in_background(detail::deleter()); }

bool delete_after_sync(std::string_view volume, const std::vector<std::string>& paths) {
    detail::SyncedDeleter& d = detail::deleter();
    if (!detail::in_background(d)) {
        // In the program's own order, as the caller would do it.
        if (!sync_volume(volume)) return false;
        for (const std::string& path : paths) delete_file(path);
        return true;
    }
    if (!detail::wait_in_hand(d)) return false;
    detail::Batch batch;
    detail::Resolved v;
    if (!detail::resolve(volume, v) || (!v.components.empty() && !v.last_exists)) {
        // As sync_volume: a volume that cannot be found is not synced.
        return false;
    }
    batch.volume = v.host();
    if (batch.volume.empty()) batch.volume.assign(1, '/');
    batch.files.reserve(paths.size());
    for (const std::string& path : paths) detail::resolve_for_delete(path, batch);
    std::lock_guard<std::mutex> guard(d.lock);
    d.batch = std::move(batch);
    d.in_hand = true;
    d.handed.notify_one();
    return true;
}

bool wait_deletes_after_sync() {
    detail::SyncedDeleter& d = detail::deleter();
    {
        std::lock_guard<std::mutex> guard(d.lock);
        if (!d.started || d.failed) return true;
    }
    return detail::wait_in_hand(d);
}

}  // namespace plat
