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

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace plat::detail {
namespace {

constexpr int WRITER_THREADS = 2;
// A sleeping thread is woken once this many files wait (or the caller waits
// for one), so that each wake-up makes a run of files rather than one.
constexpr size_t WAKE_AT = 4;

struct Job {
    long ticket = 0;
    std::string dir;
    std::string name;
    std::vector<uint8_t> bytes;
};

struct Done {
    NewFileResult result;
    int error = 0;
};

struct Writers {
    std::mutex lock;
    std::condition_variable ready;     // a job waits
    std::condition_variable finished;  // a job is done
    std::deque<Job> jobs;
    std::unordered_map<long, Done> done;
    long next_ticket = 1;
    int threads = 0;         // started
    int sleeping = 0;        // threads waiting for a job
    bool main_waits = false; // the program's thread waits for a file
    bool started = false;
    bool failed = false;  // no thread could be started: the callers write their files
};

// Never destroyed: a thread may still be writing while the process ends.
Writers& writers() {
    static Writers* w = new Writers;
    return *w;
}

// Makes the job's file; the bytes go back when there was a file of the name.
Done make(Job& job) {
    Done d;
    d.result.outcome = write_new_host_file(job.dir, job.name, job.bytes, d.result.written, d.error);
    if (d.result.outcome == NewFileOutcome::Exists) d.result.bytes = std::move(job.bytes);
    return d;
}

void write_jobs(Writers* w) {
    call_whole_paths();
    std::unique_lock<std::mutex> guard(w->lock);
    for (;;) {
        if (w->jobs.empty()) {
            ++w->sleeping;
            w->ready.wait(guard, [w] { return !w->jobs.empty(); });
            --w->sleeping;
        }
        Job job = std::move(w->jobs.front());
        w->jobs.pop_front();
        guard.unlock();
        Done d = make(job);
        // The bytes go here, not under the lock.
        job.bytes = std::vector<uint8_t>();
        guard.lock();
        w->done[job.ticket] = std::move(d);
        if (w->main_waits) w->finished.notify_all();
    }
}

int start_writers(Writers& w) {
    sigset_t all, previous;
    sigfillset(&all);
    if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return 0;
    int started = 0;
    for (int i = 0; i < WRITER_THREADS; ++i) {
        try {
            std::thread(write_jobs, &w).detach();
            ++started;
        } catch (...) {
            break;
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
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
    std::lock_guard<std::mutex> guard(w.lock);
    if (!w.started) {
        w.started = true;
        w.threads = detail::start_writers(w);
        w.failed = w.threads == 0;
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
    detail::Job job;
    job.dir = r.parent_host();
    if (job.dir.empty()) job.dir.assign(1, '/');
    job.name = detail::to_upper(r.components.back());
    job.bytes = std::move(bytes);
    detail::Writers& w = detail::writers();
    std::lock_guard<std::mutex> guard(w.lock);
    job.ticket = w.next_ticket++;
    long ticket = job.ticket;
    w.jobs.push_back(std::move(job));
    // A thread at work takes the next job itself; one is woken only when
    // none is.
    if (w.sleeping > 0 && w.jobs.size() >= detail::WAKE_AT) w.ready.notify_one();
    return ticket;
}

NewFileResult wait_new_file(long ticket) {
    detail::Writers& w = detail::writers();
    detail::Done d;
    {
        std::unique_lock<std::mutex> guard(w.lock);
        // Rather than wait, the caller makes the files still waiting itself,
        // from the first: the one it waits for is among them unless a thread
        // has it.
        while (w.done.count(ticket) == 0 && !w.jobs.empty()) {
            detail::Job job = std::move(w.jobs.front());
            w.jobs.pop_front();
            guard.unlock();
            detail::Done made = detail::make(job);
            job.bytes = std::vector<uint8_t>();
            guard.lock();
            w.done[job.ticket] = std::move(made);
        }
        if (w.done.count(ticket) == 0) {
            w.main_waits = true;
            w.finished.wait(guard, [&w, ticket] { return w.done.count(ticket) != 0; });
            w.main_waits = false;
        }
        auto it = w.done.find(ticket);
        d = std::move(it->second);
        w.done.erase(it);
    }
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
