// Files: open with the old access-and-sharing codes, create, read, write,
// seek, close, delete, rename, durability, the read-only attribute and file
// times.
//
// Sharing between processes rests on open-file-description locks
// (F_OFD_SETLK), which belong to one open and go with its last close, on
// reserved bytes far past any data:
//
//   GATE        held exclusively for the few calls of one open's test-and-take
//   HAS_READ    shared lock held by every open with read access
//   HAS_WRITE   shared lock held by every open with write access
//   DENY_READ   shared lock held by every open that denies reading to others
//   DENY_WRITE  shared lock held by every open that denies writing to others
//
// An open takes its own markers first and then asks (F_OFD_GETLK) whether any
// other open holds a marker that conflicts with it; on a conflict it drops
// its markers and fails at once. Taking before testing means that of two
// conflicting opens at least one always sees the other, gate or no gate.
//
// Markers are shared locks, so the host descriptor must be readable; the
// gate is an exclusive lock and needs a writable one. The layer therefore
// opens a file read-write for every open with write access when the host
// allows it (and refuses itself the accesses the handle was not opened for).
// An open for reading alone holds a read-only descriptor and goes without
// the gate, as does one that the host allows no writable descriptor (a
// read-only file opened by a user who is not root): it still never lets two
// conflicting opens both succeed, but two such opens racing each other may
// both be refused. Readers that deny nothing never conflict with each other.

#include "platform/fs.h"
#include "platform/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>

namespace plat {
namespace {

static_assert(sizeof(off_t) == 8, "the lock bytes lie past 2^62");

constexpr off_t LOCK_BASE = static_cast<off_t>(1) << 62;
constexpr off_t LOCK_GATE = LOCK_BASE + 0;
constexpr off_t LOCK_HAS_READ = LOCK_BASE + 1;
constexpr off_t LOCK_HAS_WRITE = LOCK_BASE + 2;
constexpr off_t LOCK_DENY_READ = LOCK_BASE + 3;
constexpr off_t LOCK_DENY_WRITE = LOCK_BASE + 4;
static_assert(LOCK_HAS_WRITE == LOCK_HAS_READ + 1 && LOCK_DENY_READ == LOCK_HAS_READ + 2 &&
                  LOCK_DENY_WRITE == LOCK_HAS_READ + 3,
              "the markers lie next to each other, in the order the runs of one open are taken in");

// The gate is held for microseconds; a holder that stops in between (a
// debugger, SIGSTOP) must not hang everybody, so the wait is bounded.
constexpr int GATE_TRIES = 2000;
constexpr long GATE_PAUSE_NS = 1000000;  // 1 ms

// Each handle keeps its own position: reads and writes go to the host at
// that offset (pread, pwrite), so that a seek is no host call but for one
// from the end. Where the file system in use has no such calls, the
// descriptor's offset is moved to the position first, when it is not there.
struct OpenFile {
    int fd = -1;
    bool can_read = false;
    bool can_write = false;
    off_t at = 0;     // the handle's position
    off_t fd_at = 0;  // the descriptor's own offset, where reads and writes use it
};

std::vector<OpenFile>& handles() {
    static std::vector<OpenFile> table;
    return table;
}

OpenFile* lookup(int handle) {
    std::vector<OpenFile>& t = handles();
    if (handle <= 0 || static_cast<size_t>(handle) > t.size()) return nullptr;
    OpenFile& f = t[static_cast<size_t>(handle - 1)];
    return f.fd < 0 ? nullptr : &f;
}

int register_handle(int fd, bool can_read, bool can_write) {
    std::vector<OpenFile>& t = handles();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].fd < 0) {
            t[i] = OpenFile{fd, can_read, can_write, 0, 0};
            return static_cast<int>(i + 1);
        }
    }
    t.push_back(OpenFile{fd, can_read, can_write, 0, 0});
    return static_cast<int>(t.size());
}

// Puts the descriptor's offset at the handle's position, for a file system
// without reads and writes at an offset.
bool descriptor_at_position(OpenFile& f) {
    if (f.fd_at == f.at) return true;
    if (detail::fs().lseek(f.fd, f.at, SEEK_SET) < 0) return false;
    f.fd_at = f.at;
    return true;
}

// One host read, write or gathered write at the handle's position, which
// moves on by what it moved: through the file system's call at an offset
// where it has one, else at the descriptor's offset, moved there first.
template <class AtOffset, class AtDescriptor>
ssize_t at_position(OpenFile& f, bool has_offset_call, AtOffset at_offset, AtDescriptor at_descriptor) {
    ssize_t n;
    if (has_offset_call) {
        n = at_offset();
    } else {
        if (!descriptor_at_position(f)) return -1;
        n = at_descriptor();
        if (n > 0) f.fd_at += n;
    }
    if (n > 0) f.at += n;
    return n;
}

ssize_t read_at_position(OpenFile& f, void* buffer, size_t count) {
    const auto& host = detail::fs();
    return at_position(
        f, host.pread != nullptr, [&] { return host.pread(f.fd, buffer, count, f.at); },
        [&] { return host.read(f.fd, buffer, count); });
}

ssize_t write_at_position(OpenFile& f, const void* buffer, size_t count) {
    const auto& host = detail::fs();
    return at_position(
        f, host.pwrite != nullptr, [&] { return host.pwrite(f.fd, buffer, count, f.at); },
        [&] { return host.write(f.fd, buffer, count); });
}

ssize_t write_vectors_at_position(OpenFile& f, const struct iovec* pieces, int count) {
    const auto& host = detail::fs();
    return at_position(
        f, host.pwritev != nullptr, [&] { return host.pwritev(f.fd, pieces, count, f.at); },
        [&] { return host.writev(f.fd, pieces, count); });
}

int lock_byte(int fd, short type, off_t at) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    fl.l_pid = 0;
    return detail::fs().ofd_lock(fd, F_OFD_SETLK, &fl);
}

bool take_gate(int fd) {
    for (int i = 0; i < GATE_TRIES; ++i) {
        if (lock_byte(fd, F_WRLCK, LOCK_GATE) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        struct timespec pause {0, GATE_PAUSE_NS};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

struct Sharing {
    bool has_read, has_write, deny_read, deny_write;
};

// Sharing 0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none.
Sharing sharing_for(int access, int share) {
    Sharing s{};
    s.has_read = access == 0 || access == 2;
    s.has_write = access == 1 || access == 2;
    switch (share) {
        case 0: s.deny_write = s.has_write; break;
        case 1: s.deny_read = s.deny_write = true; break;
        case 2: s.deny_write = true; break;
        case 3: s.deny_read = true; break;
        default: break;
    }
    return s;
}

// Calls op once for each run of consecutive lock bytes from HAS_READ to
// DENY_WRITE that wanted marks, with the run's first byte and length; false
// as soon as op fails.
template <typename Op>
bool for_each_run(const bool (&wanted)[4], Op op) {
    for (int i = 0; i < 4;) {
        if (!wanted[i]) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 4 && wanted[j]) ++j;
        if (!op(LOCK_HAS_READ + i, static_cast<off_t>(j - i))) return false;
        i = j;
    }
    return true;
}

struct flock lock_range(short type, off_t at, off_t count) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = count;
    fl.l_pid = 0;
    return fl;
}

int lock_bytes(int fd, short type, off_t at, off_t count) {
    struct flock fl = lock_range(type, at, count);
    return detail::fs().ofd_lock(fd, F_OFD_SETLK, &fl);
}

// True when another open holds a lock on any of the bytes (or the host cannot
// say).
bool held_elsewhere(int fd, off_t at, off_t count) {
    struct flock fl = lock_range(F_WRLCK, at, count);
    if (detail::fs().ofd_lock(fd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

// Takes the open's markers and tests them against every other open. The
// markers, and the bytes to test, lie next to each other: each run of them
// takes one host call.
bool acquire_sharing(int fd, bool fd_writable, const Sharing& s) {
    bool gated = false;
    if (fd_writable) {
        if (!take_gate(fd)) return false;
        gated = true;
    }
    // In the order of the bytes: HAS_READ, HAS_WRITE, DENY_READ, DENY_WRITE.
    const bool markers[4] = {s.has_read, s.has_write, s.deny_read, s.deny_write};
    // Each access conflicts with another open's denial of it, each denial
    // with another open's having that access.
    const bool conflicts[4] = {s.deny_read, s.deny_write, s.has_read, s.has_write};
    bool ok = for_each_run(markers, [&](off_t at, off_t count) { return lock_bytes(fd, F_RDLCK, at, count) == 0; });
    if (ok) ok = for_each_run(conflicts, [&](off_t at, off_t count) { return !held_elsewhere(fd, at, count); });
    if (!ok) lock_bytes(fd, F_UNLCK, LOCK_HAS_READ, LOCK_DENY_WRITE - LOCK_HAS_READ + 1);
    if (gated) lock_byte(fd, F_UNLCK, LOCK_GATE);
    return ok;
}

// Opens the host file read-write when write access is asked and the host
// allows it, else with just the access asked for; reports which accesses the
// descriptor has. An open for reading never holds the host file writable:
// that would keep the program in it from being started (a distribution's
// program being copied, say) and would fail on a read-only volume.
int open_host(const std::string& host, bool want_read, bool want_write, bool& fd_readable,
              bool& fd_writable) {
    if (!want_write) {
        int fd = detail::fs().open(detail::call_path(host), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
        fd_readable = fd >= 0;
        fd_writable = false;
        return fd;
    }
    int fd = detail::fs().open(detail::call_path(host), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd >= 0) {
        fd_readable = fd_writable = true;
        return fd;
    }
    if (errno == ENOENT || errno == EISDIR) return -1;
    int flags = want_read && want_write ? O_RDWR : want_write ? O_WRONLY : O_RDONLY;
    if (flags == O_RDWR) return -1;
    fd = detail::fs().open(detail::call_path(host), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    fd_readable = flags == O_RDONLY;
    fd_writable = flags == O_WRONLY;
    return fd;
}

bool read_only_mode(mode_t mode) { return (mode & S_IWUSR) == 0; }

// Moves count bytes with as many host calls as it takes (step(done) moves the
// rest from done on); the count moved, or -1 when nothing could be.
template <typename Step>
long transfer(long count, Step step) {
    long done = 0;
    while (done < count) {
        ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace

int open_file(std::string_view path, int access_and_sharing) {
    int access = access_and_sharing & 0x07;
    int share = (access_and_sharing >> 4) & 0x07;
    if (access > 2 || share > 4) return -1;
    Sharing s = sharing_for(access, share);

    // The name is tried as given and then in upper case (the form the
    // programs create), by opening it: a name on disk in either form costs
    // the open alone. Only when the host has neither is the directory's
    // index asked, as every lookup does.
    // The thread's own block: its list keeps its room from one open to the
    // next.
    thread_local detail::Resolved r;
    bool fd_readable = false, fd_writable = false;
    int fd = -1;
    if (detail::resolve_dir_of(path, r) && !r.last_looked_up) {
        fd = open_host(r.host(), s.has_read, s.has_write, fd_readable, fd_writable);
        std::string& last = r.components.back();
        if (fd < 0 && errno == ENOENT && detail::to_upper(last) != last) {
            last = detail::to_upper(last);
            fd = open_host(r.host(), s.has_read, s.has_write, fd_readable, fd_writable);
        }
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR) return -1;
    }
    // What is opened is checked on the descriptor: a regular file, writable
    // when write access is asked. The open does not wait (a pipe's name
    // would otherwise block it), which changes nothing for a regular file.
    if (fd < 0) {
        if (!detail::resolve(path, r) || !r.last_exists) return -1;
        fd = open_host(r.host(), s.has_read, s.has_write, fd_readable, fd_writable);
        if (fd < 0) return -1;
    }
    struct stat st;
    // The markers are shared locks: a descriptor that cannot read cannot
    // take part in sharing, and such an open is refused.
    if (detail::fs().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !fd_readable ||
        (s.has_write && read_only_mode(st.st_mode))) {
        detail::fs().close(fd);
        return -1;
    }
    if (!acquire_sharing(fd, fd_writable, s)) {
        detail::note_failed_call();
        detail::fs().close(fd);
        return -1;
    }
    return register_handle(fd, s.has_read, s.has_write);
}

namespace detail {

NewFileOutcome write_new_host_file(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes,
                                   long& written, int& error) {
    written = 0;
    error = 0;
    std::vector<std::string> spellings;
    bool dir_exists = true;
    // A spelling of the name that is not all upper case is a file there
    // already: the caller's own create deals with it, as with any other.
    if (index_lookup(dir, name, spellings, nullptr, &dir_exists)) return NewFileOutcome::Exists;
    if (!dir_exists) {
        error = ENOTDIR;
        return NewFileOutcome::CreateFailed;
    }
    std::string host = dir;
    host.append("/").append(name);
    int fd = index_guarded_create(dir, name, host);
    if (fd < 0) {
        error = errno;
        return errno == EEXIST ? NewFileOutcome::Exists : NewFileOutcome::CreateFailed;
    }
    struct stat st;
    if (fs().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || read_only_mode(st.st_mode) ||
        !acquire_sharing(fd, true, sharing_for(2, 0))) {
        error = errno;
        fs().close(fd);
        return NewFileOutcome::CreateFailed;
    }
    const long count = static_cast<long>(bytes.size());
    written = transfer(count, [&](long done) {
        return fs().pwrite(fd, bytes.data() + done, static_cast<size_t>(count - done), static_cast<off_t>(done));
    });
    if (written < 0) written = 0;
    if (written != count) {
        error = errno;
        fs().close(fd);
        return NewFileOutcome::WriteFailed;
    }
    if (fs().close(fd) != 0) {
        error = errno;
        return NewFileOutcome::CloseFailed;
    }
    return NewFileOutcome::Written;
}

}  // namespace detail

namespace {

int create_resolved(detail::Resolved& r);

// Resolves the path of a file to create without looking its name up first
// where that can be left to the create. When the directory's index has no
// spelling of the name that is not all upper case, the only name it can have
// on disk is the upper-case one, the name a new file gets: the exclusive
// create of it tells whether it was there (it fails, and the file is opened
// instead), so that a new file costs no lookup that in a large directory
// mostly finds nothing. A name the index does spell is looked up as every
// path is: as given, in upper case, then in the index.
bool resolve_for_create(std::string_view path, detail::Resolved& r) {
    if (detail::resolve_dir_of(path, r) && !r.last_looked_up && !r.components.empty()) {
        std::vector<std::string> spellings;
        bool dir_exists = true;
        if (!detail::index_lookup(r.parent_host(), r.components.back(), spellings, nullptr, &dir_exists) &&
            dir_exists) {
            return true;
        }
    }
    return detail::resolve(path, r) && !r.components.empty();
}

}  // namespace

int detail::create_file_host(std::string_view path) {
    detail::change_point();
    FaultKind kind;
    if (detail::fault_hit(FaultOp::Create, kind)) {
        detail::note_failed_call();
        return -1;
    }

    // A path that leads to no directory is what the tree is, not a failed
    // call: only the host's refusal of the create counts as one.
    thread_local detail::Resolved r;  // as open_file's
    if (!resolve_for_create(path, r)) return -1;
    errno = 0;
    int handle = create_resolved(r);
    if (handle <= 0 && errno != ENOENT && errno != ENOTDIR) detail::note_failed_call();
    return handle;
}

namespace {

int create_resolved(detail::Resolved& r) {
    if (!r.last_exists) r.components.back() = detail::to_upper(r.components.back());
    std::string host = r.host();

    // The lookup tells which open is likely to be the one; the other is
    // tried when the directory changed in between.
    bool existed = r.last_exists;
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt, existed = !existed) {
        if (existed) {
            fd = detail::fs().open(detail::call_path(host), O_RDWR | O_CLOEXEC | O_NOCTTY, 0);
            if (fd < 0 && errno != ENOENT) return -1;
        } else {
            std::string dir = r.parent_host();
            bool index_current = detail::index_before_change(dir);
            fd = detail::fs().open(detail::call_path(host), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd >= 0) detail::index_after_change(dir, index_current, r.components.back(), {});
            if (fd < 0 && errno != EEXIST) return -1;
        }
        if (fd >= 0) break;
    }
    if (fd < 0) return -1;
    struct stat st;
    // The file is truncated only once the sharing test has let the open in,
    // so a refused create leaves another program's data alone.
    if (detail::fs().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || read_only_mode(st.st_mode) ||
        !acquire_sharing(fd, true, sharing_for(2, 0)) || (existed && detail::fs().ftruncate(fd, 0) != 0)) {
        detail::fs().close(fd);
        return -1;
    }
    return register_handle(fd, true, true);
}

}  // namespace

long read_file(int handle, void* buffer, long count) {
    OpenFile* f = lookup(handle);
    if (f == nullptr || !f->can_read || count < 0 || (buffer == nullptr && count > 0)) return -1;
    FaultKind kind;
    if (detail::fault_hit(FaultOp::Read, kind)) {
        detail::note_failed_call();
        if (kind == FaultKind::Fail) return -1;
        count /= 2;
    }
    // Handles hold regular files, which give less than asked only at their
    // end (or past what one host call moves): no call to find nothing more.
    constexpr long ONE_CALL_MOST = 0x7ffff000;
    long done = 0;
    while (done < count) {
        ssize_t n = read_at_position(*f, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            detail::note_failed_call();
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        bool short_read = n < count - done && count - done <= ONE_CALL_MOST;
        done += n;
        if (short_read) break;
    }
    return done;
}

long write_file(int handle, const void* buffer, long count) {
    detail::change_point();
    OpenFile* f = lookup(handle);
    if (f == nullptr || !f->can_write || count < 0 || (buffer == nullptr && count > 0)) return -1;
    FaultKind kind;
    if (detail::fault_hit(FaultOp::Write, kind)) {
        detail::note_failed_call();
        if (kind == FaultKind::Fail) return -1;
        count /= 2;
    }
    errno = 0;
    long written = transfer(count, [&](long done) {
        return write_at_position(*f, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
    });
    if (written != count) {
        detail::note_host_error();
        detail::note_failed_call();
    }
    return written;
}

namespace {

// Writes the pieces [from, to) with as few host calls as it takes, the last
// one cut to last_count bytes; the number of whole pieces written.
long gather(OpenFile& f, const WritePiece* pieces, long from, long to, long last_count) {
    constexpr long MAX_VECTORS = 64;
    long whole = 0;
    while (from < to) {
        struct iovec v[MAX_VECTORS];
        long n = 0;
        for (; n < MAX_VECTORS && from + n < to; ++n) {
            long count = from + n + 1 == to ? last_count : pieces[from + n].count;
            v[n].iov_base = const_cast<void*>(pieces[from + n].data);
            v[n].iov_len = static_cast<size_t>(count);
        }
        long first = 0;  // the first vector not yet written whole
        auto advance = [&](size_t left) {
            while (first < n && left >= v[first].iov_len) {
                left -= v[first].iov_len;
                ++first;
            }
            if (first < n) {
                v[first].iov_base = static_cast<char*>(v[first].iov_base) + left;
                v[first].iov_len -= left;
            }
        };
        advance(0);
        while (first < n) {
            ssize_t w = write_vectors_at_position(f, v + first, static_cast<int>(n - first));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return whole + first;
            advance(static_cast<size_t>(w));
        }
        whole += n;
        from += n;
    }
    return whole;
}

}  // namespace

long write_pieces(int handle, const WritePiece* pieces, long count) {
    OpenFile* f = lookup(handle);
    if (f == nullptr || !f->can_write || count < 0 || (pieces == nullptr && count > 0)) return 0;
    for (long i = 0; i < count; ++i) {
        if (pieces[i].count < 0 || (pieces[i].data == nullptr && pieces[i].count > 0)) return 0;
    }
    // The seam is asked piece by piece, as write_file would be; what lies
    // before a piece it stops at is written first.
    auto before = [&](long i) { return gather(*f, pieces, 0, i, i > 0 ? pieces[i - 1].count : 0); };
    for (long i = 0; i < count; ++i) {
        if (detail::change_ends_process()) before(i);
        detail::change_point();
        FaultKind kind;
        if (detail::fault_hit(FaultOp::Write, kind)) {
            // An empty piece written short is still written whole.
            if (kind == FaultKind::Short && pieces[i].count == 0) continue;
            detail::note_failed_call();
            long written = before(i);
            if (written == i && kind == FaultKind::Short) {
                WritePiece half{pieces[i].data, pieces[i].count / 2};
                gather(*f, &half, 0, 1, half.count);
            }
            return written;
        }
    }
    errno = 0;
    long whole = before(count);
    if (whole != count) {
        detail::note_host_error();
        detail::note_failed_call();
    }
    return whole;
}

long seek_file(int handle, long offset, int origin) {
    OpenFile* f = lookup(handle);
    if (f == nullptr) return -1;
    // Only the end of the file is asked of the host; a position before the
    // start is refused as the host refuses it.
    off_t base;
    switch (origin) {
        case SEEK_FROM_START: base = 0; break;
        case SEEK_FROM_CURRENT: base = f->at; break;
        case SEEK_FROM_END: {
            off_t at = detail::fs().lseek(f->fd, static_cast<off_t>(offset), SEEK_END);
            if (at < 0) return -1;
            f->at = f->fd_at = at;
            return static_cast<long>(at);
        }
        default: return -1;
    }
    off_t move = static_cast<off_t>(offset);
    if ((move < 0 && base + move < 0) || (move > 0 && base > std::numeric_limits<off_t>::max() - move)) {
        errno = move < 0 ? EINVAL : EOVERFLOW;
        return -1;
    }
    f->at = base + move;
    return static_cast<long>(f->at);
}

bool close_file(int handle) {
    OpenFile* f = lookup(handle);
    if (f == nullptr) return false;
    int fd = f->fd;
    *f = OpenFile{};
    return detail::fs().close(fd) == 0;
}

bool delete_file(std::string_view path) {
    detail::change_point();
    detail::Resolved r;
    if (!detail::resolve(path, r) || !r.last_exists || r.components.empty()) return false;
    std::string host = r.host();
    // The lookup's own status serves unless the name is a link, whose
    // target is what counts.
    struct stat st;
    if (r.last_mode != 0 && !S_ISLNK(r.last_mode)) {
        st.st_mode = static_cast<mode_t>(r.last_mode);
    } else if (detail::fs().stat(detail::call_path(host), &st) != 0) {
        return false;
    }
    if (S_ISDIR(st.st_mode) || read_only_mode(st.st_mode)) return false;
    std::string dir = r.parent_host();
    bool index_current = detail::index_before_change(dir);
    if (detail::fs().unlink(detail::call_path(host)) != 0) {
        detail::note_host_error();
        return false;
    }
    detail::index_after_change(dir, index_current, {}, r.components.back());
    return true;
}

bool rename_file(std::string_view from, std::string_view to) {
    detail::change_point();
    FaultKind kind;
    if (detail::fault_hit(FaultOp::Rename, kind)) {
        detail::note_failed_call();
        return false;
    }
    detail::Resolved source, target;
    if (!detail::resolve(from, source) || !source.last_exists || source.components.empty()) return false;
    if (!detail::resolve(to, target) || target.components.empty()) return false;
    if (!target.last_exists) target.components.back() = detail::to_upper(target.components.back());
    std::string from_dir = source.parent_host(), to_dir = target.parent_host();
    bool from_current = detail::index_before_change(from_dir);
    bool to_current = to_dir == from_dir ? from_current : detail::index_before_change(to_dir);
    if (detail::fs().rename(source.host().c_str(), target.host().c_str()) != 0) {
        detail::note_host_error();
        detail::note_failed_call();
        return false;
    }
    detail::forget_known_dir(source.host());
    detail::forget_working_dir();
    if (to_dir == from_dir) {
        detail::index_after_change(from_dir, from_current, target.components.back(), source.components.back());
    } else {
        detail::index_after_change(from_dir, from_current, {}, source.components.back());
        detail::index_after_change(to_dir, to_current, target.components.back(), {});
    }
    return true;
}

namespace {
// The fault seam's refusal of a sync, as a host that could not write its
// cache back.
bool sync_refused() {
    FaultKind kind;
    if (!detail::fault_hit(FaultOp::Sync, kind)) return false;
    detail::note_failed_call();
    return true;
}
}  // namespace

bool sync_file(int handle) {
    if (sync_refused()) return false;
    OpenFile* f = lookup(handle);
    bool ok = f != nullptr && detail::fs().fsync(f->fd) == 0;
    if (!ok) detail::note_failed_call();
    return ok;
}

namespace {

// Runs sync on a read-only descriptor of the host path.
template <typename Sync>
bool sync_host(const std::string& host, Sync sync) {
    if (sync_refused()) return false;
    int fd = detail::fs().open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    bool ok = fd >= 0 && sync(fd) == 0;
    if (fd >= 0) detail::fs().close(fd);
    if (!ok) detail::note_failed_call();
    return ok;
}

}  // namespace

bool sync_entry(std::string_view path) {
    detail::Resolved r;
    if (!detail::resolve(path, r) || !r.last_exists || r.components.empty()) return false;
    return sync_host(r.parent_host(), [](int fd) { return detail::fs().fsync(fd); });
}

bool sync_volume(std::string_view path) {
    detail::Resolved r;
    if (!detail::resolve(path, r) || (!r.components.empty() && !r.last_exists)) return false;
    return sync_host(r.host(), [](int fd) { return detail::fs().syncfs(fd); });
}

int get_read_only(std::string_view path) {
    detail::Resolved r;
    if (!detail::resolve(path, r) || !r.last_exists) return -1;
    struct stat st;
    if (detail::fs().stat(r.host().c_str(), &st) != 0) return -1;
    return read_only_mode(st.st_mode) ? 1 : 0;
}

bool set_read_only(std::string_view path, bool read_only) {
    detail::change_point();
    detail::Resolved r;
    if (!detail::resolve(path, r) || !r.last_exists) return false;
    std::string host = r.host();
    struct stat st;
    if (detail::fs().stat(host.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    // Setting the attribute takes every write bit away, so that nobody on
    // the host writes the file either; clearing it gives the owner's back.
    mode = read_only ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return detail::fs().chmod(host.c_str(), mode) == 0;
}

bool get_file_time(int handle, uint16_t& date, uint16_t& time) {
    OpenFile* f = lookup(handle);
    struct stat st;
    if (f == nullptr || detail::fs().fstat(f->fd, &st) != 0) return false;
    detail::pack_time(static_cast<long long>(st.st_mtim.tv_sec), date, time);
    return true;
}

bool set_file_time(int handle, uint16_t date, uint16_t time) {
    detail::change_point();
    OpenFile* f = lookup(handle);
    long long seconds;
    if (f == nullptr || !detail::unpack_time(date, time, seconds)) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return detail::fs().futimens(f->fd, times) == 0;
}

}  // namespace plat

namespace plat::detail {

void forget_handles() { handles().clear(); }

void pack_time(long long seconds, uint16_t& date, uint16_t& time) {
    time_t t = static_cast<time_t>(seconds);
    struct tm lt {};
    if (::localtime_r(&t, &lt) == nullptr) {
        date = (1 << 5) | 1;
        time = 0;
        return;
    }
    int year = lt.tm_year + 1900;
    // The packed date holds the years 1980 to 2107.
    if (year < 1980) {
        date = (1 << 5) | 1;
        time = 0;
        return;
    }
    if (year > 2107) {
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    int sec = lt.tm_sec > 59 ? 59 : lt.tm_sec;
    date = static_cast<uint16_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    time = static_cast<uint16_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (sec / 2));
}

bool unpack_time(uint16_t date, uint16_t time, long long& seconds) {
    int year = 1980 + (date >> 9);
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    int hour = time >> 11;
    int minute = (time >> 5) & 0x3F;
    int sec = (time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || sec > 59) return false;
    struct tm lt {};
    lt.tm_year = year - 1900;
    lt.tm_mon = month - 1;
    lt.tm_mday = day;
    lt.tm_hour = hour;
    lt.tm_min = minute;
    lt.tm_sec = sec;
    lt.tm_isdst = -1;
    time_t t = ::mktime(&lt);
    if (t == static_cast<time_t>(-1)) return false;
    seconds = static_cast<long long>(t);
    return true;
}

}  // namespace plat::detail
