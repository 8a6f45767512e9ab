// The index of directory names that lookups without regard to case use.
//
// A lookup first tries a name as given and then in upper case, one host call
// each. What neither finds can only be an entry whose name is not all upper
// case, so the index of a directory holds just those names, by their
// upper-case form: in the directories the programs fill (every name they
// create is upper case) it stays empty however many files there are.
//
// An index is built with one scan and trusted while the directory's
// modification and change times (nanoseconds), device and inode are those it
// was taken at; any other program's change to the directory moves them, and
// the next use scans again. The layer's own creates, renames and deletes
// keep it current instead: the index is checked just before the change and,
// if still current, takes the change and the directory's new times after it.
// The deletes the layer's own thread makes after a sync (release.cpp) and
// the new files its threads write (newfiles.cpp) keep it the same way; a lock keeps each of those and every other use of the table
// whole.

#include "platform/fs.h"
#include "platform/internal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace plat::detail {
namespace {

struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    bool operator==(const Stamp& o) const {
        return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

struct DirIndex {
    Stamp stamp;
    // upper-case form -> the names on disk that are not all upper case
    std::unordered_map<std::string, std::vector<std::string>> names;
};

// Kept for a bounded number of directories; past that the table starts over.
constexpr size_t MAX_INDEXES = 64;

// Never destroyed, as the lock: a thread of the layer may still use them
// while the process ends.
std::unordered_map<std::string, DirIndex>& indexes() {
    static auto* table = new std::unordered_map<std::string, DirIndex>;
    return *table;
}

std::mutex& table_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// The directories the layer's threads are changing just now (one entry a
// change: a thread deletes a file or creates one there), with the table's
// lock let go; done is told each time an index took such a change.
struct ThreadChanges {
    std::vector<std::string> dirs;
    std::condition_variable done;
    bool busy(const std::string& dir) const {
        for (const std::string& d : dirs) {
            if (d == dir) return true;
        }
        return false;
    }
    void finish(const std::string& dir) {
        for (size_t i = 0; i < dirs.size(); ++i) {
            if (dirs[i] == dir) {
                dirs.erase(dirs.begin() + static_cast<long>(i));
                break;
            }
        }
        done.notify_all();
    }
};

ThreadChanges& thread_changes() {
    static auto* changes = new ThreadChanges;
    return *changes;
}

using Guard = std::unique_lock<std::mutex>;

// With the lock held: when a thread of the layer is changing dir just now,
// waits until the index took the change; true when it waited, and the
// directory's times are then worth a second look.
bool wait_for_thread(Guard& guard, const std::string& dir) {
    ThreadChanges& changes = thread_changes();
    if (!changes.busy(dir)) return false;
    changes.done.wait(guard, [&changes, &dir] { return !changes.busy(dir); });
    return true;
}

// The directory whose index the lookup of the path now being resolved found
// current; a change the same call makes there right after needs no second
// look at the directory's times. Each thread's own: what one thread checked
// is no guide to a change another makes.
std::string& just_checked() {
    static thread_local std::string dir;
    return dir;
}

const char* dir_text(const std::string& dir) { return dir.empty() ? "/" : dir.c_str(); }

// The host root is kept as "" by the path code and as "/" by others.
std::string key_of(const std::string& dir) { return dir == "/" ? std::string() : dir; }

void stamp_from(const struct stat& st, Stamp& s) {
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
}

bool stamp_of(const std::string& dir, Stamp& s) {
    struct stat st;
    if (detail::fs().stat(dir.empty() ? "/" : call_path(dir), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return true;
}

void add_name(DirIndex& index, const std::string& name) {
    std::string upper = to_upper(name);
    if (upper == name) return;
    std::vector<std::string>& spellings = index.names[upper];
    for (const std::string& s : spellings) {
        if (s == name) return;
    }
    spellings.push_back(name);
}

void remove_name(DirIndex& index, const std::string& name) {
    auto it = index.names.find(to_upper(name));
    if (it == index.names.end()) return;
    std::vector<std::string>& spellings = it->second;
    for (size_t i = 0; i < spellings.size(); ++i) {
        if (spellings[i] == name) {
            spellings.erase(spellings.begin() + static_cast<long>(i));
            break;
        }
    }
    if (spellings.empty()) index.names.erase(it);
}

// The current index of dir, scanning it when there is none or the one kept
// is stale; nullptr when the directory cannot be read.
DirIndex* current_index_of(Guard& guard, const std::string& dir, const struct stat* known, bool& exists,
                           bool rebuild = true) {
    Stamp now;
    auto& table = indexes();
    exists = true;
    if (known != nullptr) {
        stamp_from(*known, now);
    } else if (!stamp_of(dir, now)) {
        exists = false;
        table.erase(dir);
        return nullptr;
    }
    auto it = table.find(dir);
    if (it != table.end() && it->second.stamp == now) {
        just_checked() = dir;
        return &it->second;
    }
    // Times the caller took a moment ago may be older than the index, when
    // the layer's thread deleted a file there since, and the times of a
    // directory the thread is deleting in are those of the index once it
    // took the change: the directory's times then tell.
    if (it != table.end() && (wait_for_thread(guard, dir) || known != nullptr)) {
        it = table.find(dir);
        if (it != table.end() && stamp_of(dir, now) && it->second.stamp == now) {
            just_checked() = dir;
            return &it->second;
        }
    }
    if (!rebuild) return nullptr;
    DirIndex fresh;
    // The names go into the index one at a time where the file system can
    // hand them so: a directory of the mail holds a hundred thousand, and the
    // index keeps only the few not in upper case.
    bool listed;
    if (fs().each_name != nullptr) {
        listed = fs().each_name(
            dir_text(dir), [](void* context, const std::string& name) { add_name(*static_cast<DirIndex*>(context), name); },
            &fresh);
    } else {
        std::vector<std::string> names;
        listed = fs().list_dir(dir_text(dir), names);
        for (const std::string& name : names) add_name(fresh, name);
    }
    if (!listed) {
        if (it != table.end()) table.erase(it);
        return nullptr;
    }
    // The times are taken before the scan: a change made while it ran moves
    // them past these, and the next use scans again.
    fresh.stamp = now;
    if (it == table.end() && table.size() >= MAX_INDEXES) table.clear();
    DirIndex& kept = table[dir];
    kept = std::move(fresh);
    just_checked() = dir;
    return &kept;
}

}  // namespace

bool index_kept(const std::string& host_dir) {
    Guard guard(table_lock());
    return indexes().count(key_of(host_dir)) != 0;
}

namespace {

// The directory's status, taken before the table's lock (a host call while
// holding it would keep every other thread's lookups waiting); false when it
// is no directory to be had, and the lookup then asks again under the lock.
bool status_before_lock(const std::string& dir, struct stat& st) {
    return fs().stat(dir.empty() ? "/" : call_path(dir), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool index_peek(const std::string& host_dir, std::string_view name, std::vector<std::string>& found,
                bool& dir_exists) {
    const std::string dir = key_of(host_dir);
    struct stat st;
    const bool have = status_before_lock(dir, st);
    Guard guard(table_lock());
    found.clear();
    DirIndex* index = current_index_of(guard, dir, have ? &st : nullptr, dir_exists, false);
    if (index == nullptr) return false;
    auto it = index->names.find(to_upper(name));
    if (it != index->names.end()) found = it->second;
    return true;
}

bool index_lookup(const std::string& host_dir, std::string_view name, std::vector<std::string>& found,
                  const struct stat* dir_stat, bool* dir_exists) {
    const std::string dir = key_of(host_dir);
    struct stat st;
    if (dir_stat == nullptr && status_before_lock(dir, st)) dir_stat = &st;
    Guard guard(table_lock());
    found.clear();
    bool exists = true;
    DirIndex* index = current_index_of(guard, dir, dir_stat, exists);
    if (dir_exists != nullptr) *dir_exists = exists;
    if (index == nullptr) return false;
    auto it = index->names.find(to_upper(name));
    if (it != index->names.end()) found = it->second;
    return !found.empty();
}

bool index_before_change(const std::string& host_dir) {
    Guard guard(table_lock());
    std::string dir = key_of(host_dir);
    auto& table = indexes();
    auto it = table.find(dir);
    if (it == table.end()) return false;
    if (just_checked() == dir) return true;
    Stamp now;
    if (stamp_of(dir, now) && it->second.stamp == now) return true;
    if (wait_for_thread(guard, dir)) {
        it = table.find(dir);
        if (it == table.end()) return false;
        if (stamp_of(dir, now) && it->second.stamp == now) return true;
    }
    table.erase(it);
    return false;
}

void index_after_change(const std::string& host_dir, bool was_current, std::string_view added,
                        std::string_view removed) {
    Guard guard(table_lock());
    std::string dir = key_of(host_dir);
    auto& table = indexes();
    auto it = table.find(dir);
    if (it == table.end()) return;
    Stamp now;
    if (!was_current || !stamp_of(dir, now)) {
        table.erase(it);
        return;
    }
    just_checked().clear();
    if (!removed.empty()) remove_name(it->second, std::string(removed));
    if (!added.empty()) add_name(it->second, std::string(added));
    it->second.stamp = now;
}

void index_forget() {
    Guard guard(table_lock());
    indexes().clear();
    just_checked().clear();
}

void index_new_call() {
    // The thread's own: no lock.
    just_checked().clear();
}

namespace {

// Makes a change to dir from a thread of the layer's own and lets the index
// take it. Whether the index is current is told by the directory's own times
// only: what the program's thread checked just before is no guide to a
// change made from here. While the change runs the lock is let go, and a use
// of this directory's index that finds its times moved waits until the index
// took them (wait_for_thread), instead of scanning the directory again (in
// the data directory, a hundred thousand names). change() returns whether it
// was made; then added or removed goes into the index.
// Whether times taken later than those the index holds could be newer: the
// change time, then the modification time, never goes back (the same
// directory).
bool not_older(const Stamp& taken, const Stamp& held) {
    if (taken.dev != held.dev || taken.ino != held.ino) return true;
    auto before = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    };
    if (before(taken.ctime, held.ctime)) return false;
    if (before(held.ctime, taken.ctime)) return true;
    return !before(taken.mtime, held.mtime);
}

template <typename Change>
bool guarded_change(const std::string& host_dir, const std::string& added, const std::string& removed,
                    Change change) {
    const std::string dir = key_of(host_dir);
    auto& table = indexes();
    ThreadChanges& changes = thread_changes();
    // The directory's times are taken outside the lock; while the change is
    // marked busy here, a use of the index waits for it, so that the times
    // two threads take around their changes in either order leave the index
    // with the later ones.
    Stamp before;
    const bool have_before = stamp_of(dir, before);
    bool current;
    {
        Guard guard(table_lock());
        auto it = table.find(dir);
        current = have_before && it != table.end() && it->second.stamp == before;
        if (!current && it != table.end() && wait_for_thread(guard, dir)) {
            it = table.find(dir);
            Stamp now;
            current = it != table.end() && stamp_of(dir, now) && it->second.stamp == now;
        }
        changes.dirs.push_back(dir);
    }
    const bool done = change();
    const int error = errno;
    Stamp after;
    const bool have_after = stamp_of(dir, after);
    {
        Guard guard(table_lock());
        auto it = table.find(dir);
        if (it != table.end()) {
            if (!current || !have_after) {
                table.erase(it);
            } else if (done) {
                if (!removed.empty()) remove_name(it->second, removed);
                if (!added.empty()) add_name(it->second, added);
                if (not_older(after, it->second.stamp)) it->second.stamp = after;
            }
        }
        changes.finish(dir);
    }
    errno = error;
    return done;
}

}  // namespace

bool index_guarded_unlink(const std::string& host_dir, const std::string& name, const std::string& host) {
    return guarded_change(host_dir, std::string(), name, [&host] { return fs().unlink(host.c_str()) == 0; });
}

int index_guarded_create(const std::string& host_dir, const std::string& name, const std::string& host) {
    int fd = -1;
    guarded_change(host_dir, name, std::string(), [&] {
        fd = fs().open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        return fd >= 0;
    });
    return fd;
}

}  // namespace plat::detail
