// The file system in memory: its primitives give the host's results, and a
// power cut leaves what the syncs made durable.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>

#include "fixture.h"
#include "platform/fs.h"

namespace {

using plat::detail::FileSystem;

// One step of a script run on a table of primitives below a directory: what
// it returns and, on failure, errno, as text.
struct Step {
    // Put in front of the result by run_all, so that a mismatch between the two lists names the
    // step that differs.
    const char* what;
    // Steps run in the order of the table and build on each other: files and open descriptors left
    // by one are used by later ones. A step put in, taken out or moved changes the results after
    // it.
    std::function<std::string(const FileSystem&, const std::string& dir)> run;
};

// Reads errno, so it has to be called before anything else can change it. Any negative value
// becomes "-1" and the error's name, such as "-1 ENOENT", with "?" for a number that has no name;
// other values are printed in decimal.
std::string result(long value) {
    return value < 0 ? "-1 " + std::string(strerrorname_np(errno) ? strerrorname_np(errno) : "?") : std::to_string(value);
}

// Reads in pieces of 64 bytes until read gives 0 or less, so a failing read ends the text like the
// end of the file does. Only a failing open is reported as an error.
std::string contents(const FileSystem& f, const std::string& path) {
    int fd = f.open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return result(fd);
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = f.read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    f.close(fd);
    // Zero bytes are shown as dots, which keeps a gap visible in the compared text: three zeros
    // and "xy" give "...xy".
    for (char& c : out) {
        if (c == '\0') c = '.';
    }
    return out;
}

// The names are sorted because the two tables may list a directory in different orders. Each name
// is followed by a comma, so an empty list gives "" and cannot be taken for an error.
std::string names(const FileSystem& f, const std::string& path) {
    std::vector<std::string> list;
    if (!f.list_dir(path.c_str(), list)) return result(-1);
    std::sort(list.begin(), list.end());
    std::string out;
    for (const std::string& n : list) out += n + ",";
    return out;
}

// A file of the memory tree, "<none>" when missing.
std::string text_of(const std::string& path) {
    std::string bytes;
    // A file that exists but is empty gives "", which the power cut test must tell from a missing
    // one: there a name can survive without its data.
    return plat::memfs::get_host(path, bytes) ? bytes : "<none>";
}

using MemfsTest = PlatformTest;

// Every step gives the same result on the host's table and on the memory
// one, errno included: the layer above sees no difference.
TEST_F(MemfsTest, PrimitivesGiveTheHostsResults) {
    // On the host, another user would be refused when a later step opens a file of mode 0444 for
    // writing, and the two lists would differ for that reason alone.
    if (geteuid() != 0) GTEST_SKIP() << "the memory layer acts as the superuser does";
    // Shared by the steps through captured pointers and references. spare takes the opens that are
    // expected to fail, so that fd keeps the descriptor still in use.
    int fd = -1, other = -1, spare = -1;
    // The returned step holds a copy of the pointer, not of the descriptor, and so writes to the
    // variable above when the step runs, long after open_into has returned.
    auto open_into = [](int* into, const char* name, int flags) {
        return [=](const FileSystem& f, const std::string& d) {
            *into = f.open((d + "/" + name).c_str(), flags, 0644);
            // The descriptor's own number is left out, since it depends on what else is open; only
            // success or failure is compared.
            return result(*into < 0 ? -1 : 0);
        };
    };
    auto open = [&](const char* name, int flags) { return open_into(&fd, name, flags); };
    // Wraps a primitive whose return value is the whole result. Nothing runs between op's return
    // and result, so errno is still the one op left.
    auto call = [](auto op) {
        return [=](const FileSystem& f, const std::string& d) { return result(op(f, d)); };
    };
    // which is a pointer because the table is built before any file is open: a descriptor taken by
    // value here would be -1 for good.
    auto lock = [&](int* which, int command, short type, off_t at, off_t count) {
        return [=](const FileSystem& f, const std::string&) {
            // Cleared in full, since the F_OFD_ commands refuse a request whose l_pid is not 0.
            struct flock fl {};
            fl.l_type = type;
            fl.l_whence = SEEK_SET;
            fl.l_start = at;
            fl.l_len = count;
            int r = f.ofd_lock(*which, command, &fl);
            // F_OFD_GETLK returns 0 whether or not the lock could be had. It tells the two apart
            // by setting l_type to F_UNLCK when nothing is in the way, so the text is "0 free" or
            // "0 held".
            return result(r) + (command == F_OFD_GETLK && r == 0 ? (fl.l_type == F_UNLCK ? " free" : " held") : "");
        };
    };
    const Step steps[] = {
        {"open a missing file", open("A", O_RDONLY)},
        {"create it", open("A", O_RDWR | O_CREAT | O_EXCL)},
        {"write past the end", call([&](const FileSystem& f, const std::string&) {
             // Offset 3 and two bytes make a file of 5 bytes. The seeks below count from that: 9
             // before the end would be -4 and is refused, 1 before the end is 4.
             f.lseek(fd, 3, SEEK_SET);
             return f.write(fd, "xy", 2);
         })},
        {"the gap reads as zeros", [](const FileSystem& f, const std::string& d) { return contents(f, d + "/A"); }},
        {"seek before the start", call([&](const FileSystem& f, const std::string&) { return f.lseek(fd, -9, SEEK_END); })},
        {"seek from the end", call([&](const FileSystem& f, const std::string&) { return f.lseek(fd, -1, SEEK_END); })},
        {"truncate", call([&](const FileSystem& f, const std::string&) { return f.ftruncate(fd, 2); })},
        {"size", call([&](const FileSystem& f, const std::string&) {
             struct stat st;
             return f.fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1L;
         })},
        {"create it again exclusively", open_into(&spare, "A", O_RDWR | O_CREAT | O_EXCL)},
        {"open it for reading", [&](const FileSystem& f, const std::string& d) {
             // A second open of the same file. These locks belong to the open and not to the
             // process, so other and fd can stand in each other's way. other locks bytes 100 and
             // 101; fd is then refused 99 to 100, gets 102, and finds 101 free once other has
             // dropped it.
             other = f.open((d + "/A").c_str(), O_RDONLY, 0);
             return result(other < 0 ? -1 : 0);
         }},
        {"write to a reading handle", call([&](const FileSystem& f, const std::string&) { return f.write(other, "z", 1); })},
        {"shared lock on it", lock(&other, F_OFD_SETLK, F_RDLCK, 100, 2)},
        {"exclusive lock from the reader", lock(&other, F_OFD_SETLK, F_WRLCK, 100, 1)},
        {"the first open sees the lock", lock(&fd, F_OFD_GETLK, F_WRLCK, 101, 1)},
        {"and cannot lock over it", lock(&fd, F_OFD_SETLK, F_WRLCK, 99, 2)},
        {"but next to it", lock(&fd, F_OFD_SETLK, F_WRLCK, 102, 1)},
        {"the reader drops one byte", lock(&other, F_OFD_SETLK, F_UNLCK, 101, 1)},
        {"which is free then", lock(&fd, F_OFD_GETLK, F_WRLCK, 101, 1)},
        {"a shared lock does not stop a shared one", lock(&fd, F_OFD_GETLK, F_RDLCK, 100, 3)},
        {"closing gives its locks back", [&](const FileSystem& f, const std::string& d) {
             f.close(other);
             // A length of 0 reaches from byte 0 to the end of any file. fd's own lock on byte 102
             // does not count against it, so "0 free" shows that the close dropped what other
             // still held on byte 100.
             return lock(&fd, F_OFD_GETLK, F_WRLCK, 0, 0)(f, d);
         }},
        {"close", call([&](const FileSystem& f, const std::string&) { return f.close(fd); })},
        {"close again", call([&](const FileSystem& f, const std::string&) { return f.close(fd); })},
        {"a closed descriptor's number is the next one given", [](const FileSystem& f, const std::string& d) {
             // POSIX gives out the lowest free number, so the second open must get the one just
             // closed. Only whether they are equal is reported, as the numbers themselves may
             // differ between the tables.
             int first = f.open(d.c_str(), O_RDONLY, 0);
             f.close(first);
             int second = f.open(d.c_str(), O_RDONLY, 0);
             f.close(second);
             return std::string(first >= 0 && first == second ? "the same" : "another");
         }},
        {"a directory", call([](const FileSystem& f, const std::string& d) { return f.mkdir((d + "/D").c_str(), 0777); })},
        {"made twice", call([](const FileSystem& f, const std::string& d) { return f.mkdir((d + "/D").c_str(), 0777); })},
        {"below a file", call([](const FileSystem& f, const std::string& d) { return f.mkdir((d + "/A/X").c_str(), 0777); })},
        {"below nothing", call([](const FileSystem& f, const std::string& d) { return f.mkdir((d + "/N/X").c_str(), 0777); })},
        {"open a directory for writing", open_into(&spare, "D", O_RDWR)},
        {"open it for reading", open("D", O_RDONLY)},
        {"read it", call([&](const FileSystem& f, const std::string&) {
             char c;
             long r = f.read(fd, &c, 1);
             // Closed before result looks at errno, so the error of the read shows only as long as
             // a close that succeeds leaves errno alone.
             f.close(fd);
             return r;
         })},
        {"unlink a directory", call([](const FileSystem& f, const std::string& d) { return f.unlink((d + "/D").c_str()); })},
        {"rmdir a file", call([](const FileSystem& f, const std::string& d) { return f.rmdir((d + "/A").c_str()); })},
        {"move the file in", call([](const FileSystem& f, const std::string& d) {
             // From here on the file is D/B, and D is no longer empty, which the refusals below
             // depend on.
             return f.rename((d + "/A").c_str(), (d + "/D/B").c_str());
         })},
        {"rmdir what is not empty", call([](const FileSystem& f, const std::string& d) { return f.rmdir((d + "/D").c_str()); })},
        {"a directory into itself", call([](const FileSystem& f, const std::string& d) {
             return f.rename((d + "/D").c_str(), (d + "/D/E").c_str());
         })},
        {"a second directory", call([](const FileSystem& f, const std::string& d) { return f.mkdir((d + "/E").c_str(), 0777); })},
        {"over a directory that holds something", call([](const FileSystem& f, const std::string& d) {
             // Refused because D holds B. E stays where it is, still empty, for the next three
             // steps.
             return f.rename((d + "/E").c_str(), (d + "/D").c_str());
         })},
        {"a file over a directory", call([](const FileSystem& f, const std::string& d) {
             return f.rename((d + "/D/B").c_str(), (d + "/E").c_str());
         })},
        {"a directory over a file", call([](const FileSystem& f, const std::string& d) {
             return f.rename((d + "/E").c_str(), (d + "/D/B").c_str());
         })},
        {"a directory over an empty one", call([](const FileSystem& f, const std::string& d) {
             // The one rename of a directory over another that is allowed, since the target is
             // empty. D's name is gone afterwards and the file is E/B.
             return f.rename((d + "/D").c_str(), (d + "/E").c_str());
         })},
        {"what is there", [](const FileSystem& f, const std::string& d) { return names(f, d) + names(f, d + "/E"); }},
        {"a name through \"..\"", [](const FileSystem& f, const std::string& d) { return contents(f, d + "/E/../E/B"); }},
        {"a file as a directory", [](const FileSystem& f, const std::string& d) { return contents(f, d + "/E/B/C"); }},
        {"list a file", [](const FileSystem& f, const std::string& d) { return names(f, d + "/E/B"); }},
        {"mode of a new file", call([](const FileSystem& f, const std::string& d) {
             // The whole st_mode is compared, file type included, so the memory layer has to apply
             // the umask as the host does. With a umask of 022 the result is 0100644, printed in
             // decimal as 33188.
             struct stat st;
             return f.stat((d + "/E/B").c_str(), &st) == 0 ? static_cast<long>(st.st_mode) : -1L;
         })},
        {"chmod", call([](const FileSystem& f, const std::string& d) {
             struct stat st;
             f.chmod((d + "/E/B").c_str(), 0444);
             return f.stat((d + "/E/B").c_str(), &st) == 0 ? static_cast<long>(st.st_mode & 07777) : -1L;
         })},
        {"the superuser opens it for writing", open("E/B", O_RDWR)},
        {"and sets its time", call([&](const FileSystem& f, const std::string&) {
             // The first entry is the access time, left alone by UTIME_OMIT; the second is the
             // modification time, which fstat must give back.
             struct timespec times[2] = {{0, UTIME_OMIT}, {1577880000, 0}};
             long r = f.futimens(fd, times);
             struct stat st;
             f.fstat(fd, &st);
             // Closes the descriptor opened by the step before, whose result was that the open of
             // a 0444 file succeeded.
             f.close(fd);
             return r < 0 ? r : static_cast<long>(st.st_mtim.tv_sec);
         })},
        {"gathered writes after a truncating open", [&](const FileSystem& f, const std::string& d) {
             // The file holds two zero bytes at this point. Without the truncation the new bytes
             // would still cover them, but the open has to accept O_TRUNC on a file of mode 0444.
             int h = f.open((d + "/E/B").c_str(), O_RDWR | O_TRUNC, 0);
             // The empty piece in the middle must neither end the write nor count: 2 + 0 + 3 gives
             // 5, and the contents read "abcde".
             struct iovec v[3] = {{const_cast<char*>("ab"), 2}, {const_cast<char*>(""), 0}, {const_cast<char*>("cde"), 3}};
             long n = f.writev(h, v, 3);
             // Both give 0 on success, so anything but 0 in the sum means that at least one of
             // them failed.
             long synced = f.fsync(h) + f.syncfs(h);
             f.close(h);
             return result(n) + " " + result(synced) + " " + contents(f, d + "/E/B");
         }},
        {"a rename onto itself", call([](const FileSystem& f, const std::string& d) {
             // Both paths lead to the same file, so the rename succeeds and changes nothing. A
             // layer that removed the target first would lose the file, and the lookups further
             // down would show it.
             return f.rename((d + "/E/B").c_str(), (d + "/E/./B").c_str());
         })},
        {"unlink nothing", call([](const FileSystem& f, const std::string& d) { return f.unlink((d + "/E/Q").c_str()); })},
        {"access", call([](const FileSystem& f, const std::string& d) { return f.access((d + "/E").c_str(), W_OK | X_OK); })},
        {"access to nothing", call([](const FileSystem& f, const std::string& d) { return f.access((d + "/Q").c_str(), W_OK); })},
        {"the working directory follows a rename", [](const FileSystem& f, const std::string& d) {
             std::string before, after;
             f.chdir((d + "/E").c_str());
             // The working directory is a directory and not a path, so getcwd must give the new
             // name. The directory is F for all steps after this one.
             f.rename((d + "/E").c_str(), (d + "/F").c_str());
             f.getcwd(after);
             f.chdir(d.c_str());
             // The two runs work below different directories, so that part is cut off and just
             // "/F" is compared.
             return after.substr(d.size());
         }},
        {"realpath", [](const FileSystem& f, const std::string& d) {
             std::string real;
             return f.realpath((d + "/F/./../F/B").c_str(), real) ? real.substr(d.size()) : result(-1);
         }},
        {"a name looked up again after each change", [](const FileSystem& f, const std::string& d) {
             // Looks for answers kept from an earlier lookup. In turn b is there, b is gone, c is
             // there, b is there, c is gone, b is gone; a stale entry would change one of the six.
             const std::string b = d + "/F/B", c = d + "/F/C";
             struct stat st;
             std::string out;
             auto look = [&](const std::string& path) { out += result(f.stat(path.c_str(), &st)) + " "; };
             look(b);
             f.rename(b.c_str(), c.c_str());
             look(b);
             look(c);
             // Names the file by another spelling than the lookups used, so forgetting only the
             // text of the path given here would not be enough.
             f.rename((d + "/F/../F/C").c_str(), b.c_str());
             look(b);
             look(c);
             f.unlink(b.c_str());
             look(b);
             return out;
         }},
    };
    // Runs every step even after one has given an unexpected result, so the comparison shows all
    // the differences at once.
    auto run_all = [&](const FileSystem& f, const std::string& dir) {
        std::vector<std::string> out;
        for (const Step& s : steps) out.push_back(std::string(s.what) + ": " + s.run(f, dir));
        return out;
    };
    std::vector<std::string> on_host, in_memory;
    {
        // The host's table is used directly, whichever layer the fixture has chosen, and in a
        // directory of its own so that both runs begin with nothing there.
        ts::ScratchDir scratch_host;
        on_host = run_all(plat::detail::host_fs(), scratch_host.path);
    }
    // With the memory layer chosen, the fixture has installed it and takes it out in TearDown.
    // Only an install made here may be undone here.
    bool was_memory = plat::memfs::installed();
    if (!was_memory) plat::memfs::install();
    ASSERT_TRUE(plat::memfs::make_dirs(host("run")));
    in_memory = run_all(plat::detail::fs(), host("run"));
    if (!was_memory) plat::memfs::uninstall();
    EXPECT_EQ(in_memory, on_host);
}

// The state a cut leaves after a few changes and syncs, for every number of
// the changes not yet durable that survive.
TEST_F(MemfsTest, APowerCutLeavesWhatWasSyncedAndAPrefixOfTheRest) {
    bool was_memory = plat::memfs::installed();
    if (!was_memory) plat::memfs::install();
    ASSERT_TRUE(plat::memfs::make_dirs(host("po")));
    ASSERT_TRUE(plat::memfs::set_cwd(host("po")));
    plat::reload_settings();
    // Hands back the handle still open, so that the caller decides whether the data is synced
    // before the close. EXPECT is used because an ASSERT cannot stand in a function that returns a
    // value.
    auto write = [](const char* name, const char* text) {
        int h = plat::create_file(name);
        EXPECT_GT(h, 0);
        EXPECT_EQ(plat::write_file(h, text, static_cast<long>(strlen(text))), static_cast<long>(strlen(text)));
        return h;
    };
    // Declared outside the scenario because the handle is tried again after the cut.
    int held = 0;
    auto scenario = [&] {
        // The old file and SUB are durable from the start: neither is among the four pending
        // changes counted below.
        ASSERT_TRUE(plat::memfs::put_host(host("po/OLD.DAT"), "old"));
        ASSERT_TRUE(plat::memfs::make_dirs(host("po/SUB")));
        // Data synced, name not: the file is not there after a cut.
        int a = write("SUB\\A.DAT", "a");
        // Makes the data durable but not the name in SUB. The later syncs of names are in the
        // directory above and do not cover it either.
        ASSERT_TRUE(plat::sync_file(a));
        plat::close_file(a);
        // Name synced, data not: an empty file.
        int b = write("B.DAT", "b");
        plat::close_file(b);
        ASSERT_TRUE(plat::sync_entry("B.DAT"));
        // Published whole: data synced, renamed over the old file, the
        // directory synced.
        int t = write("NEW.XX$", "new");
        ASSERT_TRUE(plat::sync_file(t));
        plat::close_file(t);
        ASSERT_TRUE(plat::rename_file("NEW.XX$", "OLD.DAT"));
        // C.DAT has to be created after this line, since a later sync of the same directory would
        // make its name durable too.
        ASSERT_TRUE(plat::sync_entry("OLD.DAT"));
        // Not synced at all.
        plat::close_file(write("C.DAT", "c"));
        // Open, and denying every other open, at the cut.
        held = plat::open_file("OLD.DAT", plat::ACCESS_READ | plat::SHARE_DENY_ALL);
        ASSERT_GT(held, 0);
    };
    struct Case {
        // How many of the pending changes survive, oldest first; -1 keeps them all.
        long keep;
        // All names survive whatever keep says. keep still counts names and data together: 2
        // covers A.DAT's name and B.DAT's data, so C.DAT is there but empty.
        bool names_stay;
        std::vector<std::string> tree;
        // The contents expected of B.DAT and C.DAT. c has no meaning in the rows where C.DAT is
        // missing.
        std::string b, c;
    };
    // Pending at the cut, in order: A.DAT's name, B.DAT's data, C.DAT's
    // name and data.
    using V = std::vector<std::string>;
    // OLD.DAT stands in every row because its data and its rename were both synced. With 3 kept
    // and no names, C.DAT has its name but not its data and is an empty file.
    const Case cases[] = {
        {0, false, V{"B.DAT", "OLD.DAT", "SUB/"}, "", ""},
        {1, false, V{"B.DAT", "OLD.DAT", "SUB/", "SUB/A.DAT"}, "", ""},
        {2, false, V{"B.DAT", "OLD.DAT", "SUB/", "SUB/A.DAT"}, "b", ""},
        {3, false, V{"B.DAT", "C.DAT", "OLD.DAT", "SUB/", "SUB/A.DAT"}, "b", ""},
        {-1, false, V{"B.DAT", "C.DAT", "OLD.DAT", "SUB/", "SUB/A.DAT"}, "b", "c"},
        // Names before data: every name stands, the data not synced is lost.
        {0, true, V{"B.DAT", "C.DAT", "OLD.DAT", "SUB/", "SUB/A.DAT"}, "", ""},
        {2, true, V{"B.DAT", "C.DAT", "OLD.DAT", "SUB/", "SUB/A.DAT"}, "b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("keep " + std::to_string(c.keep) + (c.names_stay ? " and the names" : ""));
        // Each case starts from an empty tree with both counters at zero; without this the second
        // round would count more than four.
        plat::memfs::reset();
        scenario();
        EXPECT_EQ(plat::memfs::pending_changes(), 4);
        // Two syncs of data, for A.DAT and NEW.XX$, and two of names, for B.DAT and OLD.DAT.
        EXPECT_EQ(plat::memfs::sync_count(), 4);
        plat::memfs::cut_power(c.keep, c.names_stay);
        // What survived is now the durable state and what did not is forgotten, so nothing is left
        // to decide.
        EXPECT_EQ(plat::memfs::pending_changes(), 0);
        EXPECT_EQ(plat::memfs::list_tree(host("po")), c.tree);
        EXPECT_EQ(text_of(host("po/OLD.DAT")), "new");
        EXPECT_EQ(text_of(host("po/B.DAT")), c.b);
        // The name is the first pending change, lost only when none is kept and the names do not
        // stay. Its data was synced, so the file is never there without its "a".
        EXPECT_EQ(text_of(host("po/SUB/A.DAT")), c.keep == 0 && !c.names_stay ? "<none>" : "a");
        // The name is the third pending change, so it takes at least 3 kept, all kept, or the
        // names staying for the file to be there.
        EXPECT_EQ(text_of(host("po/C.DAT")), c.keep >= 3 || c.keep < 0 || c.names_stay ? c.c : "<none>");
        // Nothing is open after the cut: the open that denied the others
        // is gone with its locks.
        EXPECT_EQ(plat::read_file(held, nullptr, 0), -1);
        int again = plat::open_file("OLD.DAT", plat::ACCESS_READ_WRITE | plat::SHARE_DENY_ALL);
        EXPECT_GT(again, 0);
        plat::close_file(again);
    }
    if (!was_memory) plat::memfs::uninstall();
}

// A cut armed at the nth sync of a run ends the process before that sync
// takes effect and leaves the durable tree in a host directory.
TEST_F(MemfsTest, ACutAtTheNthSyncLeavesTheDurableTreeOnTheHost) {
    for (long n = 1; n <= 3; ++n) {
        SCOPED_TRACE("sync " + std::to_string(n));
        ts::ScratchDir out;
        // The block runs in a child process, so its memory tree and armed cut never reach this
        // one; what is checked afterwards comes from out on the host. If the cut did not happen,
        // the child would exit with 0 and the test would fail.
        EXPECT_EXIT(
            {
                plat::memfs::install();
                plat::memfs::make_dirs("/po");
                plat::memfs::set_cwd("/po");
                plat::reload_settings();
                plat::memfs::CutPlan plan;
                plan.at_sync = n;
                plan.save_from = "/po";
                plan.save_to = out.path;
                plat::memfs::arm_cut(plan);
                for (const char* name : {"ONE", "TWO", "THREE"}) {
                    int h = plat::create_file(name);
                    // Three bytes of each name, which is all of "ONE", the only file whose
                    // contents are looked at.
                    plat::write_file(h, name, 3);
                    // Syncs 1, 3 and 5 of the run are the data, and 2, 4 and 6 the names made
                    // durable below.
                    plat::sync_file(h);
                    plat::close_file(h);
                    plat::sync_entry(name);
                }
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGKILL), "power cut: sync [0-9]+, [0-9]+ pending, 0 kept");
        // Sync 1 makes ONE's data durable, sync 2 its name, and so on.
        std::vector<std::string> want;
        // Sync n itself does not count. A cut at 1 or 2 leaves ONE without a durable name, so
        // nothing is there; a cut at 3 has ONE complete and nothing of TWO.
        if (n >= 3) want = {"ONE"};
        EXPECT_EQ(ts::list_tree(out.path), want);
        if (n >= 3) {
            EXPECT_EQ(ts::read_text(out.path + "/ONE"), "ONE");
        }
    }
}

// What a fuzz target needs: bytes put at a path text, read back through the
// library, no file grown past the limit, and a cheap reset that keeps the
// drives.
TEST_F(MemfsTest, FilesByPathTextAndAResetKeepTheDrives) {
    bool was_memory = plat::memfs::installed();
    if (!was_memory) plat::memfs::install();
    plat::memfs::set_durability_tracking(false);
    ASSERT_TRUE(plat::memfs::make_dirs("/vol/f"));
    // Makes /vol/f the root of drive F:. The setting takes effect with the reload that follows.
    setenv("KORVANI_DRIVE_F", "/vol/f", 1);
    plat::reload_settings();
    // The second round shows that the reset left the drive usable and nothing of the first round
    // behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The length is given because the bytes include a zero, at which a plain literal would
        // end. The directories are made on the way, and the names are stored in upper case.
        ASSERT_TRUE(plat::memfs::put_file("F:\\po\\glb\\Access.glb", std::string("\x01\x00\x02", 3)));
        EXPECT_EQ(plat::memfs::list_tree("/vol/f"), (std::vector<std::string>{"PO/", "PO/GLB/", "PO/GLB/ACCESS.GLB"}));
        int h = plat::open_file("F:\\PO\\GLB\\ACCESS.GLB", plat::ACCESS_READ_WRITE | plat::SHARE_DENY_NONE);
        ASSERT_GT(h, 0);
        char buf[4] = {};
        // Four bytes are asked for and three are there. The position is then at the end, so the
        // writes below append.
        EXPECT_EQ(plat::read_file(h, buf, 4), 3);
        EXPECT_EQ(plat::write_file(h, "!", 1), 1);
        const plat::WritePiece pieces[] = {{"ab", 2}, {"", 0}, {"c", 1}};
        EXPECT_EQ(plat::write_pieces(h, pieces, 3), 3);
        std::string back;
        // Read while the handle is still open, and by a lower case path: the writes show without a
        // sync or a close.
        ASSERT_TRUE(plat::memfs::get_file("f:\\po\\glb\\access.glb", back));
        // Three bytes put, one written and three gathered make 7.
        EXPECT_EQ(back, std::string("\x01\x00\x02!abc", 7));
        // An offset taken from damaged data cannot make the file take all
        // the memory: the write fails, as on a full disk.
        EXPECT_EQ(plat::seek_file(h, 0x7ffffff0L, plat::SEEK_FROM_START), 0x7ffffff0L);
        EXPECT_EQ(plat::write_file(h, "!", 1), -1);
        ASSERT_TRUE(plat::memfs::get_file("F:\\PO\\GLB\\ACCESS.GLB", back));
        // The refused write has not grown the file, not even by a gap up to the offset.
        EXPECT_EQ(back.size(), 7u);
        // Called with h still open on purpose, to see that the handle does not outlive the file.
        plat::memfs::reset();
        // The handle went with the reset; the drive did not.
        EXPECT_EQ(plat::read_file(h, buf, 1), -1);
        EXPECT_EQ(plat::memfs::list_tree("/vol/f"), std::vector<std::string>{});
        EXPECT_TRUE(plat::memfs::is_dir("/vol/f"));
    }
    // No reload is needed here, as TearDown reads the settings again.
    unsetenv("KORVANI_DRIVE_F");
    if (!was_memory) plat::memfs::uninstall();
}

}  // namespace
