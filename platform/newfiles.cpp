// New files written on threads of the layer while the program goes on.
//
// Creating a file in a large directory is the dearest of the host's calls a
// converted letter takes; the program hands the file's whole bytes here and
// goes on with the next letter, and a couple of threads make the files (the
// exclusive create, the sharing test, one write, the close) side by side.
// The caller resolves the path at the hand-off; a thread keeps the
// directory's index as the layer's own creates do, under the indexes' lock,
// and touches nothing else of the layer. The caller waits for a file before
// it relies on it, so what the tree shows in the program's own order is the
// same; only the moment each file is made moves.

#include "platform/fs.h"
#include "platform/internal.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <memory>
#include <unordered_map>

namespace plat::detail {
namespace {

constexpr int WRITER_THREADS = 2;
// A sleeping thread is woken once this many files wait (or the caller waits
// for one), so that each wake-up makes a run of files rather than one.
constexpr size_t WAKE_AT = 2;
// How many times a thread (or the caller waiting for a file) yields the
// processor to look again before it sleeps: a few tens of microseconds, about
// what one file takes.
constexpr int LOOK_AGAIN = 200;

struct Job {
    std::string dir;
    std::string name;
    std::vector<uint8_t> bytes;
};

struct Done {
    NewFileResult result;
    int error = 0;
};

// A file handed over: the job, then what came of it once finished is set.
struct Slot {
    Job job;
    Done done;
    std::atomic<bool> finished{false};
};

// The queue's lock is held for a few instructions at a time, by the
// program's thread and the writers each once a file: a thread that finds it
// taken tries again for a moment before it sleeps, since being woken again
// costs far more than the wait.
class BriefLock {
public:
    void lock() {
        for (int i = 0; i < 1000; ++i) {
            if (lock_.try_lock()) return;
            std::this_thread::yield();
        }
        lock_.lock();
    }
    void unlock() { lock_.unlock(); }

private:
    std::mutex lock_;
};

struct Writers {
    BriefLock lock;
    std::condition_variable_any ready;     // a job waits
    std::condition_variable_any finished;  // a job the caller waits for is done
    std::deque<Slot*> jobs;
    std::atomic<size_t> queued{0};  // jobs.size(), to look at without the lock
    int sleeping = 0;  // threads waiting for a job
    std::atomic<bool> caller_waits{false};
    bool started = false;
    bool failed = false;  // no thread could be started: the callers write their files
};

// Never destroyed: a thread may still be writing while the process ends.
Writers& writers() {
    static Writers* w = new Writers;
    return *w;
}

// The files handed and not yet waited for, by ticket: the program's thread's
// alone (it hands the files and waits for them).
struct Handed {
    std::unordered_map<long, std::unique_ptr<Slot>> slots;
    long next_ticket = 1;
};

Handed& handed() {
    static Handed* h = new Handed;
    return *h;
}

void write_jobs(Writers* w) {
    call_whole_paths();
    std::unique_lock<BriefLock> guard(w->lock);
    for (;;) {
        if (w->jobs.empty()) {
            // The next file mostly comes within moments: a short look for it
            // before sleeping spares the program a wake-up for each one.
            guard.unlock();
            for (int i = 0; i < LOOK_AGAIN && w->queued.load() == 0; ++i) std::this_thread::yield();
            guard.lock();
        }
        while (w->jobs.empty()) {
            ++w->sleeping;
            w->ready.wait(guard);
            --w->sleeping;
        }
        Slot* slot = w->jobs.front();
        w->jobs.pop_front();
        w->queued.store(w->jobs.size());
        guard.unlock();
        Job& job = slot->job;
        slot->done.result.outcome =
            write_new_host_file(job.dir, job.name, job.bytes, slot->done.result.written, slot->done.error);
        // The bytes go back when there was a file of the name; otherwise
        // they go here, on this thread.
        if (slot->done.result.outcome == NewFileOutcome::Exists) {
            slot->done.result.bytes = std::move(job.bytes);
        } else {
            job.bytes = std::vector<uint8_t>();
        }
        slot->finished.store(true);
        guard.lock();
        if (w->caller_waits.load()) w->finished.notify_all();
    }
}

}  // namespace
}  // namespace plat::detail

namespace plat {

bool new_files_in_background() {
    if (detail::fault_seam_used() || &detail::fs() != &detail::host_fs()) return false;
    detail::Writers& w = detail::writers();
    // Asked for every file: the answer, once the threads are started, is
    // kept without the lock.
    static std::atomic<int> known{0};  // 1 in the background, 2 not
    int now = known.load(std::memory_order_acquire);
    if (now != 0) return now == 1;
    std::lock_guard<detail::BriefLock> guard(w.lock);
    if (!w.started) {
        w.started = true;
        w.failed = detail::start_layer_threads(
                       [](void* writers) { detail::write_jobs(static_cast<detail::Writers*>(writers)); }, &w,
                       detail::WRITER_THREADS) == 0;
    }
    known.store(w.failed ? 2 : 1, std::memory_order_release);
    return !w.failed;
}

long write_new_file_later(std::string_view path, std::vector<uint8_t> bytes) {
    if (!new_files_in_background()) return 0;
    detail::Resolved r;
    // The directories on the way as every path resolves them; the name as a
    // new file gets it, in upper case.
    if (!detail::resolve_dir_of(path, r) || r.components.empty()) return 0;
    auto slot = std::make_unique<detail::Slot>();
    slot->job.dir = r.parent_host();
    if (slot->job.dir.empty()) slot->job.dir.assign(1, '/');
    slot->job.name = detail::to_upper(r.components.back());
    slot->job.bytes = std::move(bytes);
    detail::Handed& h = detail::handed();
    const long ticket = h.next_ticket++;
    detail::Slot* job = slot.get();
    h.slots.emplace(ticket, std::move(slot));
    detail::Writers& w = detail::writers();
    std::lock_guard<detail::BriefLock> guard(w.lock);
    w.jobs.push_back(job);
    w.queued.store(w.jobs.size());
    // A thread at work takes the next job itself; a sleeping one is woken
    // for a run of them.
    if (w.sleeping > 0 && w.jobs.size() >= detail::WAKE_AT) w.ready.notify_one();
    return ticket;
}

NewFileResult wait_new_file(long ticket) {
    detail::Handed& h = detail::handed();
    auto it = h.slots.find(ticket);
    if (it == h.slots.end()) return NewFileResult{};
    std::unique_ptr<detail::Slot> slot = std::move(it->second);
    h.slots.erase(it);
    for (int i = 0; i < detail::LOOK_AGAIN && !slot->finished.load(); ++i) std::this_thread::yield();
    if (!slot->finished.load()) {
        detail::Writers& w = detail::writers();
        std::unique_lock<detail::BriefLock> guard(w.lock);
        w.caller_waits.store(true);
        if (w.sleeping > 0) w.ready.notify_all();
        w.finished.wait(guard, [&slot] { return slot->finished.load(); });
        w.caller_waits.store(false);
    }
    detail::Done& d = slot->done;
    if (d.result.outcome != NewFileOutcome::Written && d.result.outcome != NewFileOutcome::Exists) {
        errno = d.error;
        if (d.error != 0) detail::note_host_error();
        // As create_file: a path that leads to no directory is what the tree
        // is, not a failed call.
        const bool no_directory =
            d.result.outcome == NewFileOutcome::CreateFailed && (d.error == ENOENT || d.error == ENOTDIR);
        if (!no_directory) detail::note_failed_call();
    }
    return std::move(d.result);
}

}  // namespace plat
