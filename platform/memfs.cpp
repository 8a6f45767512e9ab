// The file system in memory of memfs.h, as the table of fs.h.
//
// The tree is a table of nodes by number; a directory maps names to node
// numbers and knows its own parent and name, so that the working directory
// follows a rename. Every change is one Op, applied to the tree that calls
// see and, until a sync covers it, kept in order as pending. A second tree
// holds what is durable: a sync applies the pending ops it covers to it, and
// a power cut replaces the tree seen with the durable one plus a prefix of
// what was pending. Ops name nodes by number, so that one applied out of
// its turn (a file's data synced before the name that the file was created
// under) lands on the same node in both trees.

#include "platform/memfs.h"

#include "platform/fs.h"
#include "platform/internal.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace plat::memfs {
namespace {

using Ino = unsigned long;
constexpr Ino ROOT = 1;
constexpr mode_t CREATE_MASK = 022;  // as the usual umask

// A refused primitive: the host's way, -1 with errno set.
int fail(int error) {
    errno = error;
    return -1;
}

struct Lock {
    int ofd;
    off_t start, end;  // end excluded
    short type;
};

struct Node {
    bool dir = false;
    mode_t mode = 0644;  // permission bits only
    std::string data;
    std::map<std::string, Ino, std::less<>> entries;  // a directory's names
    Ino parent = 0;                      // a directory's parent and its name there
    std::string name;
    int links = 0;                       // the names it has
    struct timespec mtime {};
    struct timespec ctime {};
    // Of the tree seen only: the open descriptions of the node and their
    // byte-range locks. The list keeps its room from one open to the next,
    // so that an open and its locks allocate nothing once a file has had one.
    int opens = 0;
    std::vector<Lock> locks;
};

struct Tree {
    std::unordered_map<Ino, Node> nodes;
};

enum class OpKind { Write, Truncate, Meta, Link, Unlink, Rename };

// One change. Data ops (Write, Truncate, Meta) name the node; entry ops name
// the directories and names, and the node they link or move.
struct Op {
    OpKind kind = OpKind::Write;
    Ino ino = 0;
    Ino dir = 0, dir2 = 0;
    std::string name, name2;
    off_t at = 0;          // Write: the offset; Truncate: the new size
    std::string bytes;     // Write
    bool is_dir = false;   // Link: what a new node is
    mode_t mode = 0;       // Link: a new node's mode; Meta: the mode
    struct timespec when {};    // the time of the change
    struct timespec mtime {};   // Meta: the modification time set
};

struct OpenFile {
    Ino ino = 0;  // 0: the descriptor is free
    off_t pos = 0;
    bool readable = false, writable = false;
};

struct State {
    bool installed = false;
    bool tracking = true;
    Tree now;
    Tree durable;
    std::vector<Op> pending;
    // Open descriptions by descriptor number less FIRST_FD; a new one takes
    // the lowest free number, as the host's do.
    std::vector<OpenFile> fds;
    Ino next_ino = ROOT + 1;
    Ino cwd = ROOT;
    struct timespec last {};
    long syncs = 0;
    CutPlan plan;
    long long size_limit = 256LL << 20;
    // Moves on whenever a name of the tree seen, or the working directory,
    // may have changed: the lookups remembered below hold while it stands.
    unsigned long names_seen = 0;
};

constexpr int FIRST_FD = 3;

State& S() {
    static State s;
    return s;
}

bool before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The host's clock, moved on by a nanosecond where it has not moved since the
// last change, so that every change shows in the times.
struct timespec tick() {
    State& s = S();
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    if (!before(s.last, t)) {
        t = s.last;
        if (++t.tv_nsec >= 1000000000L) {
            t.tv_nsec = 0;
            ++t.tv_sec;
        }
    }
    s.last = t;
    return t;
}

void fresh_tree(Tree& t, const struct timespec& when) {
    t.nodes.clear();
    Node root;
    root.dir = true;
    root.mode = 0755;
    root.parent = ROOT;
    root.mtime = root.ctime = when;
    t.nodes.emplace(ROOT, std::move(root));
}

// The node of a tree, made when missing (an op that lands before the one
// that made its node, or on a node the tree no longer holds).
Node& ensure(Tree& t, Ino ino, bool dir, mode_t mode, const struct timespec& when) {
    auto it = t.nodes.find(ino);
    if (it != t.nodes.end()) return it->second;
    Node n;
    n.dir = dir;
    n.mode = mode;
    n.mtime = n.ctime = when;
    return t.nodes.emplace(ino, std::move(n)).first->second;
}

void touch(Node& n, const struct timespec& when) { n.mtime = n.ctime = when; }

bool is_data_op(const Op& op) { return op.kind == OpKind::Write || op.kind == OpKind::Truncate || op.kind == OpKind::Meta; }

// A node that lost its last name goes, unless it is open (in the tree
// seen); a directory takes what it holds along.
void drop_if_unnamed(Tree& t, Ino ino, bool seen) {
    auto it = t.nodes.find(ino);
    if (ino == ROOT || it == t.nodes.end() || it->second.links > 0 || (seen && it->second.opens > 0)) return;
    std::vector<Ino> held;
    for (const auto& e : it->second.entries) held.push_back(e.second);
    t.nodes.erase(it);
    for (Ino h : held) {
        auto child = t.nodes.find(h);
        if (child == t.nodes.end()) continue;
        --child->second.links;
        drop_if_unnamed(t, h, seen);
    }
}

void lose_name(Tree& t, Ino ino) {
    auto it = t.nodes.find(ino);
    if (it != t.nodes.end()) --it->second.links;
}

void unlink_entry(Tree& t, Ino dir, const std::string& name, Ino expected, bool seen, const struct timespec& when) {
    Node& d = ensure(t, dir, true, 0755, when);
    auto it = d.entries.find(name);
    if (it == d.entries.end()) return;
    Ino gone = it->second;
    if (expected != 0 && gone != expected) return;
    d.entries.erase(it);
    touch(d, when);
    auto n = t.nodes.find(gone);
    if (n != t.nodes.end()) n->second.ctime = when;
    lose_name(t, gone);
    drop_if_unnamed(t, gone, seen);
}

void link_entry(Tree& t, Ino dir, const std::string& name, Ino ino, bool is_dir, mode_t mode, bool seen,
                const struct timespec& when) {
    Node& d = ensure(t, dir, true, 0755, when);
    auto old = d.entries.find(name);
    bool had = old != d.entries.end() && old->second == ino;
    if (old != d.entries.end() && old->second != ino) {
        Ino replaced = old->second;
        d.entries.erase(old);
        lose_name(t, replaced);
        drop_if_unnamed(t, replaced, seen);
    }
    Node& n = ensure(t, ino, is_dir, mode, when);
    if (!had) ++n.links;
    t.nodes.at(dir).entries[name] = ino;
    touch(t.nodes.at(dir), when);
    n.ctime = when;
    if (n.dir) {
        n.parent = dir;
        n.name = name;
    }
}

// Bytes written into a file's data at an offset; a gap before them reads
// as zeros.
void write_into(Node& n, off_t at, const char* bytes, size_t count) {
    size_t end = static_cast<size_t>(at) + count;
    if (n.data.size() < end) n.data.resize(end, '\0');
    if (count > 0) std::memcpy(n.data.data() + at, bytes, count);
}

void apply(Tree& t, const Op& op, bool seen) {
    if (seen && !is_data_op(op)) ++S().names_seen;
    switch (op.kind) {
        case OpKind::Write: {
            Node& n = ensure(t, op.ino, false, 0644, op.when);
            write_into(n, op.at, op.bytes.data(), op.bytes.size());
            touch(n, op.when);
            break;
        }
        case OpKind::Truncate: {
            Node& n = ensure(t, op.ino, false, 0644, op.when);
            n.data.resize(static_cast<size_t>(op.at), '\0');
            touch(n, op.when);
            break;
        }
        case OpKind::Meta: {
            Node& n = ensure(t, op.ino, false, op.mode, op.when);
            n.mode = op.mode;
            n.mtime = op.mtime;
            n.ctime = op.when;
            break;
        }
        case OpKind::Link: link_entry(t, op.dir, op.name, op.ino, op.is_dir, op.mode, seen, op.when); break;
        case OpKind::Unlink: unlink_entry(t, op.dir, op.name, op.ino, seen, op.when); break;
        case OpKind::Rename: {
            Node& from = ensure(t, op.dir, true, 0755, op.when);
            auto it = from.entries.find(op.name);
            if (it != from.entries.end() && it->second == op.ino) {
                from.entries.erase(it);
                touch(from, op.when);
                lose_name(t, op.ino);
            }
            auto moved = t.nodes.find(op.ino);
            bool is_dir = moved != t.nodes.end() && moved->second.dir;
            link_entry(t, op.dir2, op.name2, op.ino, is_dir, 0644, seen, op.when);
            break;
        }
    }
}

// A change made by a call: applied to the tree seen, and kept as pending.
void change(Op op) {
    State& s = S();
    apply(s.now, op, true);
    if (s.tracking) s.pending.push_back(std::move(op));
}

// A change made by a test's own setting up: durable at once.
void change_durably(const Op& op) {
    State& s = S();
    apply(s.now, op, true);
    if (s.tracking) apply(s.durable, op, false);
}

// Makes durable the pending ops that pick() selects, in their order.
template <typename Pick>
void make_durable(Pick pick) {
    State& s = S();
    std::vector<Op> left;
    for (Op& op : s.pending) {
        if (pick(op)) {
            apply(s.durable, op, false);
        } else {
            left.push_back(std::move(op));
        }
    }
    s.pending = std::move(left);
}

// A directory's names made durable: every pending entry op in it, and with
// them those of every directory that a rename taken shares with it, so that
// the names of each directory become durable in the order they were made.
void sync_directory(Ino dir) {
    std::set<Ino> dirs{dir};
    for (bool grew = true; grew;) {
        grew = false;
        for (const Op& op : S().pending) {
            if (is_data_op(op)) continue;
            bool touches = dirs.count(op.dir) || (op.kind == OpKind::Rename && dirs.count(op.dir2));
            if (!touches) continue;
            grew |= dirs.insert(op.dir).second;
            if (op.kind == OpKind::Rename) grew |= dirs.insert(op.dir2).second;
        }
    }
    make_durable([&](const Op& op) {
        return !is_data_op(op) && (dirs.count(op.dir) || (op.kind == OpKind::Rename && dirs.count(op.dir2)));
    });
}

// ---------------------------------------------------------------------------
// Paths

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > at) parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// A path taken apart: the directory that holds its last name, the name, and
// the node it names (0 when there is none). A path that ends in "." or ".."
// or is the root names a directory with no name of its own (name empty).
struct Where {
    Ino parent = ROOT;
    std::string name;
    Ino node = 0;
};

// The removal of the entry w names, file or directory, made now.
Op unlink_op(const Where& w) {
    Op op;
    op.kind = OpKind::Unlink;
    op.dir = w.parent;
    op.name = w.name;
    op.ino = w.node;
    op.when = tick();
    return op;
}

// The paths located last, with what they led to, while no name has changed
// since: a file is mostly looked up by the layer just before it is opened,
// and opened again and again by the same path.
struct Located {
    std::string path;
    Where where;
    unsigned long names_seen = 0;
};
constexpr size_t LOCATED_KEPT = 8;

struct LocatedCache {
    Located entries[LOCATED_KEPT];
    size_t next = 0;  // the entry the next new path takes
};

LocatedCache& located() {
    static LocatedCache cache;
    return cache;
}

bool locate_walk(const char* path, Where& w);

bool locate(const char* path, Where& w) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return false;
    }
    LocatedCache& cache = located();
    const unsigned long names_seen = S().names_seen;
    const size_t length = std::strlen(path);
    for (Located& e : cache.entries) {
        if (e.names_seen == names_seen && e.path.size() == length && std::memcmp(e.path.data(), path, length) == 0) {
            w = e.where;
            return true;
        }
    }
    if (!locate_walk(path, w)) return false;
    Located& e = cache.entries[cache.next];
    cache.next = (cache.next + 1) % LOCATED_KEPT;
    e.path.assign(path, length);
    e.where = w;
    e.names_seen = names_seen;
    return true;
}

bool locate_walk(const char* path, Where& w) {
    State& s = S();
    // Directories know their parent, so ".." needs no chain of those
    // passed; with no links it is the same.
    Ino at = path[0] == '/' ? ROOT : s.cwd;
    std::string_view rest = path;
    w = Where{};
    bool any = false;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view p = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (p.empty()) continue;
        any = true;
        bool last = rest.find_first_not_of('/') == std::string_view::npos;
        const Node& dir = s.now.nodes.at(at);
        if (!dir.dir) {
            errno = ENOTDIR;
            return false;
        }
        if (p == "." || p == "..") {
            if (p == "..") at = dir.parent;
            continue;
        }
        auto it = dir.entries.find(p);
        if (last) {
            w.parent = at;
            w.name = p;
            w.node = it == dir.entries.end() ? 0 : it->second;
            return true;
        }
        if (it == dir.entries.end()) {
            errno = ENOENT;
            return false;
        }
        at = it->second;
    }
    // The path ends in a directory without a name of its own.
    const Node& end = s.now.nodes.at(at);
    if (!end.dir && any) {
        errno = ENOTDIR;
        return false;
    }
    w.node = at;
    w.parent = end.dir ? end.parent : ROOT;
    w.name.clear();
    return true;
}

// The node a path names, or 0 with errno.
Ino node_of(const char* path) {
    Where w;
    if (!locate(path, w)) return 0;
    if (w.node == 0) errno = ENOENT;
    return w.node;
}

std::string path_of_dir(Ino ino) {
    State& s = S();
    const std::string* names[64];
    std::vector<const std::string*> more;
    size_t count = 0, length = 0;
    while (ino != ROOT) {
        const Node& n = s.now.nodes.at(ino);
        if (count < 64) {
            names[count] = &n.name;
        } else {
            more.push_back(&n.name);
        }
        ++count;
        length += n.name.size() + 1;
        ino = n.parent;
    }
    if (count == 0) return "/";
    std::string path;
    path.reserve(length);
    for (size_t i = count; i-- > 0;) {
        path += '/';
        path += *(i < 64 ? names[i] : more[i - 64]);
    }
    return path;
}

void fill_stat(Ino ino, const Node& n, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_dev = 0x6d656d;
    st->st_ino = ino;
    st->st_mode = (n.dir ? S_IFDIR : S_IFREG) | n.mode;
    st->st_nlink = n.dir ? 2 : 1;
    st->st_size = n.dir ? 4096 : static_cast<off_t>(n.data.size());
    st->st_blksize = 4096;
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_atim = n.mtime;
    st->st_mtim = n.mtime;
    st->st_ctim = n.ctime;
}

OpenFile* file_of(int fd) {
    std::vector<OpenFile>& fds = S().fds;
    if (fd < FIRST_FD || static_cast<size_t>(fd - FIRST_FD) >= fds.size() || fds[static_cast<size_t>(fd - FIRST_FD)].ino == 0) {
        errno = EBADF;
        return nullptr;
    }
    return &fds[static_cast<size_t>(fd - FIRST_FD)];
}

// The lowest free descriptor number, given to f.
int new_fd(const OpenFile& f) {
    std::vector<OpenFile>& fds = S().fds;
    size_t slot = 0;
    while (slot < fds.size() && fds[slot].ino != 0) ++slot;
    if (slot == fds.size()) fds.emplace_back();
    fds[slot] = f;
    return static_cast<int>(slot) + FIRST_FD;
}

// ---------------------------------------------------------------------------
// Power cuts

void end_by_cut(long sync_number) {
    State& s = S();
    long pending = static_cast<long>(s.pending.size());
    long keep = s.plan.keep < 0 || s.plan.keep > pending ? pending : s.plan.keep;
    if (s.plan.keep_percent >= 0 && s.plan.keep_percent <= 100) keep = pending * s.plan.keep_percent / 100;
    cut_power(keep, s.plan.names_stay);
    if (!s.plan.save_from.empty() && !s.plan.save_to.empty()) save(s.plan.save_from, s.plan.save_to);
    char line[120];
    int n = std::snprintf(line, sizeof line, "power cut: sync %ld, %ld pending, %ld kept\n", sync_number, pending, keep);
    if (n > 0) {
        ssize_t ignored = ::write(2, line, static_cast<size_t>(n));
        (void)ignored;
    }
    detail::host_fs().crash();
}

// Every sync passes here first: the armed one ends the process before it
// takes effect.
void sync_point() {
    State& s = S();
    ++s.syncs;
    if (s.plan.at_sync > 0 && s.syncs == s.plan.at_sync) end_by_cut(s.syncs);
}

// ---------------------------------------------------------------------------
// The table

int m_open(const char* path, int flags, mode_t mode) {
    State& s = S();
    Where w;
    if (!locate(path, w)) return -1;
    int access = flags & O_ACCMODE;
    bool create = (flags & O_CREAT) != 0;
    if (w.node != 0 && create && (flags & O_EXCL)) return fail(EEXIST);
    if (w.node == 0) {
        if (!create) return fail(ENOENT);
        Op op;
        op.kind = OpKind::Link;
        op.dir = w.parent;
        op.name = w.name;
        op.ino = s.next_ino++;
        op.mode = mode & 07777 & ~CREATE_MASK;
        op.when = tick();
        change(op);
        w.node = op.ino;
    }
    Node& n = s.now.nodes.at(w.node);
    if (n.dir && (access != O_RDONLY || create)) return fail(EISDIR);
    OpenFile f;
    f.ino = w.node;
    f.readable = access == O_RDONLY || access == O_RDWR;
    f.writable = access == O_WRONLY || access == O_RDWR;
    if ((flags & O_TRUNC) && f.writable && !n.data.empty()) {
        Op op;
        op.kind = OpKind::Truncate;
        op.ino = w.node;
        op.at = 0;
        op.when = tick();
        change(op);
    }
    ++n.opens;
    return new_fd(f);
}

int m_close(int fd) {
    State& s = S();
    OpenFile* f = file_of(fd);
    if (f == nullptr) return -1;
    Ino ino = f->ino;
    *f = OpenFile{};
    Node& n = s.now.nodes.at(ino);
    auto& locks = n.locks;
    locks.erase(std::remove_if(locks.begin(), locks.end(), [&](const Lock& l) { return l.ofd == fd; }), locks.end());
    if (--n.opens <= 0) {
        n.opens = 0;
        // A node whose names are all gone goes with its last close.
        drop_if_unnamed(s.now, ino, true);
    }
    return 0;
}

ssize_t m_read(int fd, void* buffer, size_t count) {
    OpenFile* f = file_of(fd);
    if (f == nullptr) return -1;
    const Node& n = S().now.nodes.at(f->ino);
    if (n.dir) return fail(EISDIR);
    if (!f->readable) return fail(EBADF);
    if (f->pos >= static_cast<off_t>(n.data.size())) return 0;
    size_t got = std::min(count, n.data.size() - static_cast<size_t>(f->pos));
    std::memcpy(buffer, n.data.data() + f->pos, got);
    f->pos += static_cast<off_t>(got);
    return static_cast<ssize_t>(got);
}

// Writes the pieces one after the other at the file's position, as one
// change. Where no power cut is tracked the bytes go straight into the file;
// else they are kept in the change as well.
ssize_t write_pieces(int fd, const struct iovec* pieces, int count) {
    OpenFile* f = file_of(fd);
    if (f == nullptr) return -1;
    if (!f->writable) return fail(EBADF);
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
    if (total == 0) return 0;
    State& s = S();
    if (f->pos > s.size_limit || static_cast<long long>(total) > s.size_limit - f->pos) return fail(EFBIG);
    if (!s.tracking) {
        Node& n = s.now.nodes.at(f->ino);
        off_t at = f->pos;
        // The file grows once to hold every piece.
        size_t end = static_cast<size_t>(at) + total;
        if (n.data.size() < end) n.data.resize(end, '\0');
        for (int i = 0; i < count; ++i) {
            write_into(n, at, static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
            at += static_cast<off_t>(pieces[i].iov_len);
        }
        touch(n, tick());
    } else {
        Op op;
        op.kind = OpKind::Write;
        op.ino = f->ino;
        op.at = f->pos;
        op.bytes.reserve(total);
        for (int i = 0; i < count; ++i) op.bytes.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
        op.when = tick();
        change(std::move(op));
    }
    f->pos += static_cast<off_t>(total);
    return static_cast<ssize_t>(total);
}

ssize_t m_write(int fd, const void* buffer, size_t count) {
    struct iovec one {const_cast<void*>(buffer), count};
    return write_pieces(fd, &one, 1);
}

ssize_t m_writev(int fd, const struct iovec* pieces, int count) { return write_pieces(fd, pieces, count); }

off_t m_lseek(int fd, off_t offset, int whence) {
    OpenFile* f = file_of(fd);
    if (f == nullptr) return -1;
    const Node& n = S().now.nodes.at(f->ino);
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : whence == SEEK_END ? static_cast<off_t>(n.data.size()) : -1;
    if (base < 0 || (offset < 0 && base + offset < 0) || (offset > 0 && base > LLONG_MAX - offset)) return fail(EINVAL);
    f->pos = base + offset;
    return f->pos;
}

int m_ftruncate(int fd, off_t size) {
    OpenFile* f = file_of(fd);
    if (f == nullptr) return -1;
    if (!f->writable || size < 0 || S().now.nodes.at(f->ino).dir) return fail(EINVAL);
    if (size > S().size_limit) return fail(EFBIG);
    Op op;
    op.kind = OpKind::Truncate;
    op.ino = f->ino;
    op.at = size;
    op.when = tick();
    change(op);
    return 0;
}

int m_fstat(int fd, struct stat* st) {
    OpenFile* f = file_of(fd);
    if (f == nullptr) return -1;
    fill_stat(f->ino, S().now.nodes.at(f->ino), st);
    return 0;
}

int m_stat(const char* path, struct stat* st) {
    Ino ino = node_of(path);
    if (ino == 0) return -1;
    fill_stat(ino, S().now.nodes.at(ino), st);
    return 0;
}

int m_ofd_lock(int fd, int command, struct flock* lock) {
    State& s = S();
    OpenFile* f = file_of(fd);
    if (f == nullptr) return -1;
    if ((command != F_OFD_SETLK && command != F_OFD_GETLK) || lock->l_whence != SEEK_SET || lock->l_start < 0 ||
        lock->l_len < 0) {
        errno = EINVAL;
        return -1;
    }
    off_t start = lock->l_start;
    off_t end = lock->l_len == 0 ? LLONG_MAX : start + lock->l_len;
    short type = lock->l_type;
    std::vector<Lock>& locks = s.now.nodes.at(f->ino).locks;
    auto conflicting = [&](const Lock& l) {
        return l.ofd != fd && l.start < end && start < l.end && (type == F_WRLCK || l.type == F_WRLCK);
    };
    if (command == F_OFD_GETLK) {
        for (const Lock& l : locks) {
            if (type != F_UNLCK && conflicting(l)) {
                lock->l_type = l.type;
                lock->l_start = l.start;
                lock->l_len = l.end == LLONG_MAX ? 0 : l.end - l.start;
                lock->l_pid = -1;
                return 0;
            }
        }
        lock->l_type = F_UNLCK;
        return 0;
    }
    if ((type == F_RDLCK && !f->readable) || (type == F_WRLCK && !f->writable)) return fail(EBADF);
    if (type != F_UNLCK) {
        for (const Lock& l : locks) {
            if (conflicting(l)) return fail(EAGAIN);
        }
    }
    bool overlaps_own = false;
    for (const Lock& l : locks) overlaps_own |= l.ofd == fd && l.start < end && start < l.end;
    if (!overlaps_own) {
        if (type != F_UNLCK) locks.push_back(Lock{fd, start, end, type});
        return 0;
    }
    // This open's own locks give way to the new one over its range.
    static std::vector<Lock> kept;  // keeps its room from one call to the next
    kept.clear();
    for (const Lock& l : locks) {
        if (l.ofd != fd || l.end <= start || end <= l.start) {
            kept.push_back(l);
            continue;
        }
        if (l.start < start) kept.push_back(Lock{fd, l.start, start, l.type});
        if (end < l.end) kept.push_back(Lock{fd, end, l.end, l.type});
    }
    if (type != F_UNLCK) kept.push_back(Lock{fd, start, end, type});
    locks.assign(kept.begin(), kept.end());
    return 0;
}

int m_fsync(int fd) {
    OpenFile* f = file_of(fd);
    if (f == nullptr) return -1;
    Ino ino = f->ino;
    sync_point();
    if (S().now.nodes.at(ino).dir) {
        sync_directory(ino);
    } else {
        make_durable([&](const Op& op) { return is_data_op(op) && op.ino == ino; });
    }
    return 0;
}

int m_syncfs(int fd) {
    if (file_of(fd) == nullptr) return -1;
    sync_point();
    make_durable([](const Op&) { return true; });
    return 0;
}

int m_futimens(int fd, const struct timespec times[2]) {
    OpenFile* f = file_of(fd);
    if (f == nullptr) return -1;
    const Node& n = S().now.nodes.at(f->ino);
    Op op;
    op.kind = OpKind::Meta;
    op.ino = f->ino;
    op.mode = n.mode;
    op.when = tick();
    op.mtime = n.mtime;
    if (times == nullptr || times[1].tv_nsec == UTIME_NOW) {
        op.mtime = op.when;
    } else if (times[1].tv_nsec != UTIME_OMIT) {
        if (times[1].tv_nsec < 0 || times[1].tv_nsec >= 1000000000L) return fail(EINVAL);
        op.mtime = times[1];
    }
    change(op);
    return 0;
}

int m_chmod(const char* path, mode_t mode) {
    Ino ino = node_of(path);
    if (ino == 0) return -1;
    const Node& n = S().now.nodes.at(ino);
    Op op;
    op.kind = OpKind::Meta;
    op.ino = ino;
    op.mode = mode & 07777;
    op.mtime = n.mtime;
    op.when = tick();
    change(op);
    return 0;
}

int m_unlink(const char* path) {
    Where w;
    if (!locate(path, w)) return -1;
    if (w.node == 0) return fail(ENOENT);
    if (S().now.nodes.at(w.node).dir) return fail(EISDIR);
    change(unlink_op(w));
    return 0;
}

bool inside(Ino node, Ino dir) {
    const Tree& t = S().now;
    for (Ino at = dir;; at = t.nodes.at(at).parent) {
        if (at == node) return true;
        if (at == ROOT) return false;
    }
}

int m_rename(const char* from, const char* to) {
    State& s = S();
    Where a, b;
    if (!locate(from, a) || !locate(to, b)) return -1;
    if (a.node == 0) return fail(ENOENT);
    if (a.name.empty() || b.name.empty()) return fail(EBUSY);
    const Node& moved = s.now.nodes.at(a.node);
    if (b.node == a.node) return 0;
    if (b.node != 0) {
        const Node& target = s.now.nodes.at(b.node);
        if (moved.dir && !target.dir) return fail(ENOTDIR);
        if (!moved.dir && target.dir) return fail(EISDIR);
        if (target.dir && !target.entries.empty()) return fail(ENOTEMPTY);
    }
    if (moved.dir && inside(a.node, b.parent)) return fail(EINVAL);
    Op op;
    op.kind = OpKind::Rename;
    op.ino = a.node;
    op.dir = a.parent;
    op.name = a.name;
    op.dir2 = b.parent;
    op.name2 = b.name;
    op.when = tick();
    change(op);
    return 0;
}

int m_mkdir(const char* path, mode_t mode) {
    State& s = S();
    Where w;
    if (!locate(path, w)) return -1;
    if (w.node != 0) return fail(EEXIST);
    Op op;
    op.kind = OpKind::Link;
    op.dir = w.parent;
    op.name = w.name;
    op.ino = s.next_ino++;
    op.is_dir = true;
    op.mode = mode & 07777 & ~CREATE_MASK;
    op.when = tick();
    change(op);
    return 0;
}

int m_rmdir(const char* path) {
    State& s = S();
    Where w;
    if (!locate(path, w)) return -1;
    if (w.node == 0) return fail(ENOENT);
    const Node& n = s.now.nodes.at(w.node);
    if (!n.dir) return fail(ENOTDIR);
    if (w.node == ROOT || w.name.empty()) return fail(EBUSY);
    if (!n.entries.empty()) return fail(ENOTEMPTY);
    if (w.node == s.cwd) s.cwd = w.parent;
    change(unlink_op(w));
    return 0;
}

int m_access(const char* path, int) { return node_of(path) == 0 ? -1 : 0; }

bool m_list_dir(const char* path, std::vector<std::string>& names) {
    names.clear();
    Ino ino = node_of(path);
    if (ino == 0) return false;
    const Node& n = S().now.nodes.at(ino);
    if (!n.dir) {
        errno = ENOTDIR;
        return false;
    }
    for (const auto& e : n.entries) names.push_back(e.first);
    return true;
}

bool m_getcwd(std::string& cwd) {
    cwd = path_of_dir(S().cwd);
    return true;
}

int m_chdir(const char* path) {
    Ino ino = node_of(path);
    if (ino == 0) return -1;
    if (!S().now.nodes.at(ino).dir) return fail(ENOTDIR);
    S().cwd = ino;
    ++S().names_seen;
    return 0;
}

bool m_realpath(const char* path, std::string& real) {
    Where w;
    if (!locate(path, w)) return false;
    if (w.node == 0) {
        errno = ENOENT;
        return false;
    }
    if (S().now.nodes.at(w.node).dir) {
        real = path_of_dir(w.node);
    } else {
        std::string dir = path_of_dir(w.parent);
        real = (dir == "/" ? "" : dir) + "/" + w.name;
    }
    return true;
}

void m_crash() {
    State& s = S();
    if (s.plan.at_crash) end_by_cut(s.syncs);
    // A kill: everything written stays, as the host's files would.
    if (!s.plan.save_from.empty() && !s.plan.save_to.empty()) save(s.plan.save_from, s.plan.save_to);
    detail::host_fs().crash();
}

const detail::FileSystem MEMORY = {
    m_open,  m_close,  m_read,    m_write,  m_writev,    m_lseek,  m_ftruncate, m_fstat,
    m_stat,  m_stat,   m_ofd_lock, m_fsync, m_syncfs,    m_futimens, m_chmod,   m_unlink,
    m_rename, m_mkdir, m_rmdir,   m_access, m_list_dir,  m_getcwd, m_chdir,     m_realpath,
    m_crash, false,
};

// Forgets what the layer kept about the tree: handles, indexes, directories
// on the way; the drive table is read again.
void layer_forgets() { detail::use_fs(&MEMORY); }

void clear_state() {
    State& s = S();
    struct timespec when = tick();
    fresh_tree(s.now, when);
    fresh_tree(s.durable, when);
    s.pending.clear();
    s.fds.clear();
    s.next_ino = ROOT + 1;
    s.cwd = ROOT;
    s.syncs = 0;
    ++s.names_seen;
}

// Durable helpers for the tree by host path.

Op link_op(const Where& w, bool dir, mode_t mode) {
    Op op;
    op.kind = OpKind::Link;
    op.dir = w.parent;
    op.name = w.name;
    op.ino = S().next_ino++;
    op.is_dir = dir;
    op.mode = mode;
    op.when = tick();
    return op;
}

std::string text(std::string_view v) { return std::string(v); }

void list_below(Ino dir, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& [name, ino] : S().now.nodes.at(dir).entries) {
        const Node& n = S().now.nodes.at(ino);
        if (n.dir) {
            out.push_back(prefix + name + "/");
            list_below(ino, prefix + name + "/", out);
        } else {
            out.push_back(prefix + name);
        }
    }
}

bool load_below(const std::string& host, Ino dir) {
    std::vector<std::string> names;
    if (!detail::host_fs().list_dir(host.c_str(), names)) return false;
    for (const std::string& name : names) {
        std::string from = host + "/" + name;
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0) return false;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        Where w;
        w.parent = dir;
        w.name = name;
        Op op = link_op(w, S_ISDIR(st.st_mode), st.st_mode & 07777);
        change_durably(op);
        if (S_ISDIR(st.st_mode)) {
            if (!load_below(from, op.ino)) return false;
        } else {
            std::string bytes;
            int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return false;
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
            ::close(fd);
            if (n < 0) return false;
            Op data;
            data.kind = OpKind::Write;
            data.ino = op.ino;
            data.bytes = std::move(bytes);
            data.when = tick();
            change_durably(data);
        }
        Op meta;
        meta.kind = OpKind::Meta;
        meta.ino = op.ino;
        meta.mode = st.st_mode & 07777;
        meta.mtime = st.st_mtim;
        meta.when = tick();
        change_durably(meta);
    }
    return true;
}

bool host_remove_below(const std::string& host) {
    std::vector<std::string> names;
    if (!detail::host_fs().list_dir(host.c_str(), names)) return false;
    for (const std::string& name : names) {
        std::string path = host + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            ::chmod(path.c_str(), 0755);
            if (!host_remove_below(path) || ::rmdir(path.c_str()) != 0) return false;
        } else if (::unlink(path.c_str()) != 0) {
            return false;
        }
    }
    return true;
}

bool save_below(Ino dir, const std::string& host) {
    for (const auto& [name, ino] : S().now.nodes.at(dir).entries) {
        const Node& n = S().now.nodes.at(ino);
        std::string to = host + "/" + name;
        if (n.dir) {
            if (::mkdir(to.c_str(), 0755) != 0 || !save_below(ino, to)) return false;
            ::chmod(to.c_str(), n.mode);
            continue;
        }
        int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        size_t done = 0;
        while (done < n.data.size()) {
            ssize_t w = ::write(fd, n.data.data() + done, n.data.size() - done);
            if (w <= 0) {
                ::close(fd);
                return false;
            }
            done += static_cast<size_t>(w);
        }
        struct timespec times[2] = {n.mtime, n.mtime};
        bool ok = ::futimens(fd, times) == 0;
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::chmod(to.c_str(), n.mode) != 0) return false;
    }
    return true;
}

}  // namespace

void install() {
    State& s = S();
    s.installed = true;
    s.tracking = true;
    s.plan = CutPlan{};
    clear_state();
    layer_forgets();
}

void uninstall() {
    State& s = S();
    if (!s.installed) return;
    s.installed = false;
    s.plan = CutPlan{};
    clear_state();
    detail::use_fs(nullptr);
}

bool installed() { return S().installed; }

void reset() {
    State& s = S();
    std::vector<std::string> keep;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string root = detail::drive_root(letter);
        if (!root.empty()) keep.push_back(root);
    }
    keep.push_back(path_of_dir(s.cwd));
    std::string cwd_path = keep.back();
    clear_state();
    for (const std::string& dir : keep) make_dirs(dir);
    set_cwd(cwd_path);
    detail::forget_handles();
    detail::index_forget();
    detail::forget_known_dirs();
}

void set_file_size_limit(long long bytes) { S().size_limit = bytes; }

void set_durability_tracking(bool on) {
    State& s = S();
    s.tracking = on;
    if (!on) {
        s.pending.clear();
        s.durable = s.now;
    }
}

bool put_host(std::string_view path, std::string_view bytes) {
    std::string p = text(path);
    if (p.empty() || p.back() == '/') return false;
    Where w;
    // The directories on the way are made only when the path does not lead
    // to its last name already.
    if (!locate(p.c_str(), w)) {
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos || slash == 0 || !make_dirs(p.substr(0, slash)) || !locate(p.c_str(), w)) {
            return false;
        }
    }
    if (w.name.empty()) return false;
    Ino ino = w.node;
    if (ino == 0) {
        Op op = link_op(w, false, 0644);
        change_durably(op);
        ino = op.ino;
    } else if (S().now.nodes.at(ino).dir) {
        return false;
    }
    if (!S().tracking) {
        // Nothing to keep for a cut: the bytes go straight into the file.
        Node& n = S().now.nodes.at(ino);
        n.data.assign(bytes.data(), bytes.size());
        touch(n, tick());
        return true;
    }
    Op cut;
    cut.kind = OpKind::Truncate;
    cut.ino = ino;
    cut.when = tick();
    change_durably(cut);
    Op data;
    data.kind = OpKind::Write;
    data.ino = ino;
    data.bytes = text(bytes);
    data.when = cut.when;
    change_durably(data);
    return true;
}

bool get_host(std::string_view path, std::string& bytes) {
    std::string p = text(path);
    Ino ino = node_of(p.c_str());
    if (ino == 0 || S().now.nodes.at(ino).dir) return false;
    bytes = S().now.nodes.at(ino).data;
    return true;
}

bool make_dirs(std::string_view path) {
    std::string p = text(path);
    std::string so_far = !p.empty() && p[0] == '/' ? "" : ".";
    for (const std::string& part : split(p)) {
        so_far += "/" + part;
        Where w;
        if (!locate(so_far.c_str(), w)) return false;
        if (w.node != 0) {
            if (!S().now.nodes.at(w.node).dir) return false;
            continue;
        }
        change_durably(link_op(w, true, 0755));
    }
    return true;
}

bool exists(std::string_view path) { return node_of(text(path).c_str()) != 0; }

bool is_dir(std::string_view path) {
    Ino ino = node_of(text(path).c_str());
    return ino != 0 && S().now.nodes.at(ino).dir;
}

bool remove_tree(std::string_view path) {
    Where w;
    std::string p = text(path);
    if (!locate(p.c_str(), w) || w.node == 0 || w.name.empty()) return false;
    Op op = unlink_op(w);
    if (inside(w.node, S().cwd)) S().cwd = w.parent;
    change_durably(op);
    return true;
}

bool rename_host(std::string_view from, std::string_view to) {
    std::string a = text(from), b = text(to);
    size_t before = S().pending.size();
    if (m_rename(a.c_str(), b.c_str()) != 0) return false;
    // Durable at once, as a test's own change.
    if (S().pending.size() > before) {
        Op op = std::move(S().pending.back());
        S().pending.pop_back();
        apply(S().durable, op, false);
    }
    return true;
}

int mode(std::string_view path) {
    Ino ino = node_of(text(path).c_str());
    return ino == 0 ? -1 : static_cast<int>(S().now.nodes.at(ino).mode);
}

bool set_mode(std::string_view path, int mode) {
    Ino ino = node_of(text(path).c_str());
    if (ino == 0) return false;
    Op op;
    op.kind = OpKind::Meta;
    op.ino = ino;
    op.mode = static_cast<mode_t>(mode) & 07777;
    op.mtime = S().now.nodes.at(ino).mtime;
    op.when = tick();
    change_durably(op);
    return true;
}

bool time_of(std::string_view path, long long& seconds) {
    Ino ino = node_of(text(path).c_str());
    if (ino == 0) return false;
    seconds = static_cast<long long>(S().now.nodes.at(ino).mtime.tv_sec);
    return true;
}

bool set_time(std::string_view path, long long seconds) {
    Ino ino = node_of(text(path).c_str());
    if (ino == 0) return false;
    Op op;
    op.kind = OpKind::Meta;
    op.ino = ino;
    op.mode = S().now.nodes.at(ino).mode;
    op.mtime.tv_sec = static_cast<time_t>(seconds);
    op.when = tick();
    change_durably(op);
    return true;
}

bool set_cwd(std::string_view path) {
    if (m_chdir(text(path).c_str()) != 0) return false;
    detail::forget_known_dirs();
    return true;
}

std::string cwd() { return path_of_dir(S().cwd); }

std::vector<std::string> list_tree(std::string_view root) {
    std::vector<std::string> out;
    Ino ino = node_of(text(root).c_str());
    if (ino == 0 || !S().now.nodes.at(ino).dir) return out;
    list_below(ino, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// The host path of a path text whose directories exist, its last component
// in upper case when it is new.
bool host_for_new(const std::string& path_text, std::string& host) {
    if (!plat::host_path(path_text, host)) return false;
    if (!exists(host)) {
        size_t slash = host.find_last_of('/');
        host = host.substr(0, slash + 1) + plat::to_upper(host.substr(slash + 1));
    }
    return true;
}

bool is_drive_only(const std::string& dir) { return dir.empty() || (dir.size() == 2 && dir[1] == ':'); }

// Makes the directories of a path text that are missing, one level at a time.
bool make_dirs_of_text(const std::string& dir) {
    std::string host;
    if (plat::host_path(dir, host) && exists(host)) return is_dir(host);
    size_t cut = dir.find_last_of('\\');
    if (cut != std::string::npos && !is_drive_only(dir.substr(0, cut)) && !make_dirs_of_text(dir.substr(0, cut))) {
        return false;
    }
    return host_for_new(dir, host) && make_dirs(host);
}

bool host_of_text(std::string_view path_text, std::string& host) {
    std::string text = plat::backslashes(path_text);
    size_t cut = text.find_last_of('\\');
    if (cut != std::string::npos && !is_drive_only(text.substr(0, cut)) && !make_dirs_of_text(text.substr(0, cut))) {
        return false;
    }
    detail::forget_known_dirs();
    return host_for_new(text, host);
}

}  // namespace

bool put_file(std::string_view path_text, std::string_view bytes) {
    std::string host;
    if (!host_of_text(path_text, host)) return false;
    bool ok = put_host(host, bytes);
    detail::forget_known_dirs();
    return ok;
}

bool get_file(std::string_view path_text, std::string& bytes) {
    std::string host;
    return plat::host_path(path_text, host) && get_host(host, bytes);
}

bool load(const std::string& host_dir, const std::string& mem_dir) {
    if (!make_dirs(mem_dir)) return false;
    Ino dir = node_of(mem_dir.c_str());
    return dir != 0 && load_below(host_dir, dir);
}

bool save(const std::string& mem_dir, const std::string& host_dir) {
    Ino dir = node_of(mem_dir.c_str());
    if (dir == 0 || !S().now.nodes.at(dir).dir) return false;
    return host_remove_below(host_dir) && save_below(dir, host_dir);
}

long sync_count() { return S().syncs; }

long pending_changes() { return static_cast<long>(S().pending.size()); }

void cut_power(long keep, bool names_stay) {
    State& s = S();
    if (keep < 0 || keep > static_cast<long>(s.pending.size())) keep = static_cast<long>(s.pending.size());
    Ino cwd = s.cwd;
    s.fds.clear();
    for (size_t i = 0; i < s.pending.size(); ++i) {
        const Op& op = s.pending[i];
        if (static_cast<long>(i) < keep || (names_stay && !is_data_op(op))) apply(s.durable, op, false);
    }
    s.pending.clear();
    s.now = s.durable;
    ++s.names_seen;
    // Nothing is open after a restart.
    for (auto& [ino, n] : s.now.nodes) {
        n.opens = 0;
        n.locks.clear();
    }
    // The working directory, where it survived.
    s.cwd = ROOT;
    if (s.now.nodes.count(cwd) && s.now.nodes.at(cwd).dir) {
        Ino at = cwd;
        bool reachable = true;
        while (at != ROOT && reachable) {
            const Node& n = s.now.nodes.at(at);
            auto p = s.now.nodes.find(n.parent);
            reachable = p != s.now.nodes.end() && p->second.entries.count(n.name) && p->second.entries.at(n.name) == at;
            at = n.parent;
        }
        if (reachable) s.cwd = cwd;
    }
    detail::forget_handles();
    detail::index_forget();
    detail::forget_known_dirs();
}

void arm_cut(const CutPlan& plan) { S().plan = plan; }

void cut_now() { end_by_cut(S().syncs); }

}  // namespace plat::memfs
