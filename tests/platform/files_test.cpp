// Files: sharing between processes, the read-only attribute, reads, writes,
// seeks, times, and the fault seam.

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "fixture.h"
#include "platform/internal.h"

namespace {

using FilesTest = PlatformTest;

// Three accesses with four sharings give the twelve codes of the matrix, and each is tried against
// each, 144 pairs in all. The compatibility sharing is left out because it follows another rule
// and has its own test.
constexpr int ACCESSES[] = {plat::ACCESS_READ, plat::ACCESS_WRITE, plat::ACCESS_READ_WRITE};
constexpr int SHARES[] = {plat::SHARE_DENY_ALL, plat::SHARE_DENY_WRITE, plat::SHARE_DENY_READ, plat::SHARE_DENY_NONE};

// What one open wants to do with the file, and what it forbids the others to do.
struct Mode {
    bool reads, writes, denies_read, denies_write;
};

// The low three bits hold the access and bits 4 to 6 the sharing. ACCESS_READ with
// SHARE_DENY_WRITE gives reads and denies_write, the other two false. A sharing that is none of
// the deny values would come out as denying nothing.
Mode mode_of(int code) {
    int access = code & 7, share = code & 0x70;
    return Mode{access != plat::ACCESS_WRITE, access != plat::ACCESS_READ,
                share == plat::SHARE_DENY_ALL || share == plat::SHARE_DENY_READ,
                share == plat::SHARE_DENY_ALL || share == plat::SHARE_DENY_WRITE};
}

// The old system's table: the second open is let in exactly when neither
// open denies an access that the other has.
bool compatible(int first, int second) {
    // The rule is symmetric, so it does not matter which open came first. If the first reads and
    // denies writing, a second that wants to read and write is refused by the second term, and the
    // same pair in reverse order by the fourth.
    Mode a = mode_of(first), b = mode_of(second);
    return !((a.denies_read && b.reads) || (a.denies_write && b.writes) || (b.denies_read && a.reads) ||
             (b.denies_write && a.writes));
}

// The descriptors this process holds.
size_t open_descriptors() {
    // Listing the directory takes a descriptor of its own, which is counted too. The result is
    // therefore good for comparing two calls, not as an exact number.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The codes travel to the second process and back as two hex digits, so the padding matters:
// without it a code below 10 hex would not match the text the other side prints.
std::string hex(int code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x", code);
    return buf;
}

TEST_F(FilesTest, SharingMatrixAcrossTwoProcesses) {
    layer::write_text(host("SHARED.DAT"), "data");
    std::vector<int> codes;
    for (int s : SHARES) {
        for (int a : ACCESSES) codes.push_back(a | s);
    }
    // All twelve codes go to the second process as one comma-separated list, so each first open
    // costs one process and not twelve.
    std::string all;
    for (int c : codes) all += (all.empty() ? "" : ",") + hex(c);

    for (int first : codes) {
        SCOPED_TRACE("first open " + hex(first));
        int h = plat::open_file("shared.dat", first);
        ASSERT_GT(h, 0);
        // Every second open is tried in another process while this one holds
        // the file; a refused open comes back at once, so the run ends.
        std::string out = open_elsewhere(text("SHARED.DAT"), all);
        // Each second open is judged against the first alone. An open left standing in the other
        // process would refuse some of the later codes and upset the line.
        std::string expected = "OPEN";
        for (int second : codes) expected += " " + hex(second) + ":" + (compatible(first, second) ? "1" : "0");
        EXPECT_EQ(out, expected + "\r\n");
        ASSERT_TRUE(plat::close_file(h));
    }
    // Closing gives every lock back.
    EXPECT_EQ(open_elsewhere(text("SHARED.DAT"), "12"), "OPEN 12:1\r\n");
}

TEST_F(FilesTest, CompatibilityModeDeniesWriteOnlyToAWriter) {
    layer::write_text(host("C.DAT"), "data");
    // A reader in compatibility mode denies nothing, so even the two opens that want to write are
    // let in.
    int reader = plat::open_file("C.DAT", plat::ACCESS_READ | plat::SHARE_COMPAT);
    ASSERT_GT(reader, 0);
    EXPECT_EQ(open_elsewhere(text("C.DAT"), "00,02,42"), "OPEN 00:1 02:1 42:1\r\n");
    plat::close_file(reader);
    // A writer in this mode keeps other writers out: 40 only reads and gets in, 42 wants to write
    // and does not. 20 only reads as well, but it denies writing, which the first open already
    // has.
    int writer = plat::open_file("C.DAT", plat::ACCESS_READ_WRITE | plat::SHARE_COMPAT);
    ASSERT_GT(writer, 0);
    EXPECT_EQ(open_elsewhere(text("C.DAT"), "40,42,20"), "OPEN 40:1 42:0 20:0\r\n");
    plat::close_file(writer);
    EXPECT_EQ(plat::open_file("C.DAT", 0x03), -1);  // no such access
    EXPECT_EQ(plat::open_file("C.DAT", 0x50), -1);  // no such sharing
}

TEST_F(FilesTest, CreateIsCheckedLikeAnyOpenAndRefusedCreateKeepsTheData) {
    layer::write_text(host("KEEP.DAT"), "precious");
    // Denying writers is enough to refuse a create, since creating asks for write access. The
    // sharing has to be settled before the file is emptied, or the refused create would already
    // have destroyed the text.
    int h = plat::open_file("KEEP.DAT", plat::ACCESS_READ | plat::SHARE_DENY_WRITE);
    ASSERT_GT(h, 0);
    EXPECT_EQ(create_elsewhere(text("KEEP.DAT")), "CREATE:-1\r\n");
    EXPECT_EQ(layer::read_text(host("KEEP.DAT")), "precious");
    plat::close_file(h);

    // With the reader gone the same call succeeds, and the old text is gone at once, before
    // anything is written or closed.
    h = plat::create_file("KEEP.DAT");
    ASSERT_GT(h, 0);
    EXPECT_EQ(layer::read_text(host("KEEP.DAT")), "");
    // The creator holds read and write with others kept from writing.
    EXPECT_EQ(open_elsewhere(text("KEEP.DAT"), "40,41,12"), "OPEN 40:1 41:0 12:0\r\n");
    plat::close_file(h);
}

TEST_F(FilesTest, ReadOnlyFileSharingWorksForAnUnprivilegedUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the second process as another user";
    SKIP_ON_MEMORY_LAYER("another user");
    // The second process runs as another user, who must be able to enter the scratch directory to
    // reach the file at all.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    layer::write_text(host("RO.DAT"), "data");
    ASSERT_TRUE(plat::set_read_only("RO.DAT", true));
    // The other user can open the file only for reading, so its opens go
    // without the gate; they must still meet the sharing rules both ways.
    int h = plat::open_file("RO.DAT", plat::ACCESS_READ | plat::SHARE_DENY_ALL);
    ASSERT_GT(h, 0);
    // The holder denies everything, so both opens are refused although they ask for no more than
    // reading.
    EXPECT_EQ(ts::run(probe(), {"nobody", "open", text("RO.DAT"), "40,20"}, root).out, "OPEN 40:0 20:0\r\n");
    plat::close_file(h);
    h = plat::open_file("RO.DAT", plat::ACCESS_READ | plat::SHARE_DENY_WRITE);
    ASSERT_GT(h, 0);
    // Now the holder reads and denies writing only. 40 and 20 ask to read and leave reading to
    // others, so they get in; 10 and 30 would deny the reading that the holder already has.
    EXPECT_EQ(ts::run(probe(), {"nobody", "open", text("RO.DAT"), "40,20,10,30"}, root).out,
              "OPEN 40:1 20:1 10:0 30:0\r\n");
    plat::close_file(h);
}

// The host lets root write to a file whatever its permission bits say, so the layer has to look at
// the attribute itself and refuse. Without that check these expectations would fail whenever the
// tests run as root.
TEST_F(FilesTest, ReadOnlyAttributeIsEnforcedEvenForRoot) {
    layer::write_text(host("LOCKED.DAT"), "keep me");
    EXPECT_EQ(plat::get_read_only("locked.dat"), 0);
    ASSERT_TRUE(plat::set_read_only("locked.dat", true));
    EXPECT_EQ(plat::get_read_only("LOCKED.DAT"), 1);
    // The attribute is kept as the absence of the write bits for owner, group and others, so all
    // three must be clear.
    EXPECT_EQ(layer::mode(host("LOCKED.DAT")) & 0222, 0);

    EXPECT_EQ(plat::open_file("LOCKED.DAT", plat::ACCESS_WRITE | plat::SHARE_DENY_NONE), -1);
    EXPECT_EQ(plat::open_file("LOCKED.DAT", plat::ACCESS_READ_WRITE | plat::SHARE_DENY_NONE), -1);
    EXPECT_EQ(plat::create_file("LOCKED.DAT"), -1);
    EXPECT_FALSE(plat::delete_file("LOCKED.DAT"));
    EXPECT_EQ(layer::read_text(host("LOCKED.DAT")), "keep me");
    int h = plat::open_file("LOCKED.DAT", plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    EXPECT_GT(h, 0);
    plat::close_file(h);

    ASSERT_TRUE(plat::set_read_only("LOCKED.DAT", false));
    EXPECT_EQ(plat::get_read_only("LOCKED.DAT"), 0);
    EXPECT_TRUE(plat::delete_file("LOCKED.DAT"));
    // The answer has three values: 1 for read-only, 0 for writable, and -1 when there is no such
    // file. A caller that takes it for a bool would read a missing file as read-only.
    EXPECT_EQ(plat::get_read_only("LOCKED.DAT"), -1);
    EXPECT_FALSE(plat::set_read_only("LOCKED.DAT", true));
}

// A delete takes the name at once; the host frees the storage later on the
// layer's own threads, which hold a bounded number of descriptors for it and
// none once they are through.
TEST_F(FilesTest, DeletesTakeTheNameAtOnce) {
    // The baseline is taken before the first delete, so a descriptor that any of the thousand
    // rounds leaves behind shows up in the comparison at the end.
    size_t open_before = open_descriptors();
    for (int i = 0; i < 1000; ++i) {
        std::string name = "F" + std::to_string(i) + ".DAT";
        int h = plat::create_file(name);
        ASSERT_GT(h, 0);
        ASSERT_EQ(plat::write_file(h, "data", 4), 4);
        ASSERT_TRUE(plat::close_file(h));
        ASSERT_TRUE(plat::delete_file(name));
        ASSERT_FALSE(ts::exists(host(name))) << name;
        ASSERT_EQ(plat::open_file(name, plat::ACCESS_READ | plat::SHARE_DENY_NONE), -1);
    }
    // The threads that free the storage may still hold descriptors when the loop ends, so the
    // count is taken only after waiting for them.
    plat::detail::release_wait();
    EXPECT_EQ(open_descriptors(), open_before);
}

TEST_F(FilesTest, DirectoriesAreNotFiles) {
    layer::make_dirs(host("DIR"));
    EXPECT_EQ(plat::open_file("DIR", plat::ACCESS_READ | plat::SHARE_DENY_NONE), -1);
    EXPECT_EQ(plat::create_file("DIR"), -1);
    EXPECT_FALSE(plat::delete_file("DIR"));
    EXPECT_TRUE(layer::is_dir(host("DIR")));
    // A directory with a file in it cannot be removed. Once the file is deleted the removal works,
    // and a second one fails because the name is gone.
    layer::write_text(host("DIR/F"), "x");
    EXPECT_FALSE(plat::remove_dir("DIR"));
    EXPECT_TRUE(plat::delete_file("dir\\f"));
    EXPECT_TRUE(plat::remove_dir("dir"));
    EXPECT_FALSE(plat::remove_dir("dir"));
}

TEST_F(FilesTest, ReadWriteSeekAndAccessOfTheHandle) {
    int h = plat::create_file("RW.DAT");
    ASSERT_GT(h, 0);
    EXPECT_EQ(plat::write_file(h, "0123456789", 10), 10);
    // The read of three bytes from 2 ends at 5, two back is 3, and the x written there replaces
    // the digit 3. One before the end is 9, where a request for 16 bytes gets the single one left
    // and the next gets 0, which means the end and not an error.
    EXPECT_EQ(plat::seek_file(h, 2, plat::SEEK_FROM_START), 2);
    char buf[16] = {};
    EXPECT_EQ(plat::read_file(h, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(plat::seek_file(h, -2, plat::SEEK_FROM_CURRENT), 3);
    EXPECT_EQ(plat::write_file(h, "x", 1), 1);
    EXPECT_EQ(plat::seek_file(h, -1, plat::SEEK_FROM_END), 9);
    EXPECT_EQ(plat::read_file(h, buf, 16), 1);
    EXPECT_EQ(plat::read_file(h, buf, 16), 0);
    EXPECT_EQ(plat::seek_file(h, -20, plat::SEEK_FROM_START), -1);
    EXPECT_EQ(plat::seek_file(h, 0, 7), -1);
    ASSERT_TRUE(plat::close_file(h));
    EXPECT_EQ(layer::read_text(host("RW.DAT")), "012x456789");

    // The position is the handle's own: every read, write and gathered
    // write moves it by what it moved, a refused seek leaves it where it
    // was, a seek past the end and a write there leave zeros between, and a
    // second handle of the same file reads from its own position.
    layer::write_text(host("POS.DAT"), "012x456789");
    h = plat::open_file("POS.DAT", plat::ACCESS_READ_WRITE | plat::SHARE_DENY_NONE);
    int other = plat::open_file("POS.DAT", plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    ASSERT_GT(h, 0);
    ASSERT_GT(other, 0);
    // Four bytes read put the position at 4. Going five back would land before the start and is
    // refused, and the seek by 0 that follows asks for the position without moving it.
    EXPECT_EQ(plat::read_file(h, buf, 4), 4);
    EXPECT_EQ(plat::seek_file(h, -5, plat::SEEK_FROM_CURRENT), -1);
    EXPECT_EQ(plat::seek_file(h, 0, plat::SEEK_FROM_CURRENT), 4);
    // The pieces put "abc" at 4 to 6 and leave the position at 7; the empty one counts as written.
    // The d then goes to 7, and the next read finds the last two bytes, "89".
    const plat::WritePiece pieces[] = {{"ab", 2}, {"", 0}, {"c", 1}};
    EXPECT_EQ(plat::write_pieces(h, pieces, 3), 3);
    EXPECT_EQ(plat::seek_file(h, 0, plat::SEEK_FROM_CURRENT), 7);
    EXPECT_EQ(plat::write_file(h, "d", 1), 1);
    EXPECT_EQ(plat::read_file(h, buf, 16), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    // The file is 10 bytes long here. Seeking to 12 does not lengthen it, but the write there
    // does: it becomes 13 bytes, with zeros at 10 and 11.
    EXPECT_EQ(plat::seek_file(h, 12, plat::SEEK_FROM_START), 12);
    EXPECT_EQ(plat::write_file(h, "e", 1), 1);
    EXPECT_EQ(plat::seek_file(h, 0, plat::SEEK_FROM_END), 13);
    // The second handle has not moved yet, so it starts at 0 whatever the first one did, and it
    // sees the first one's writes without being opened again.
    EXPECT_EQ(plat::read_file(other, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "012");
    EXPECT_EQ(plat::seek_file(other, -3, plat::SEEK_FROM_END), 10);
    EXPECT_EQ(plat::read_file(other, buf, 16), 3);
    EXPECT_EQ(std::string(buf, 3), std::string("\0\0e", 3));
    ASSERT_TRUE(plat::close_file(other));
    ASSERT_TRUE(plat::close_file(h));
    EXPECT_EQ(layer::read_text(host("POS.DAT")), std::string("012xabcd89\0\0e", 13));

    // Handles refuse what they were not opened for, and stale ones all.
    int r = plat::open_file("RW.DAT", plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    int w = plat::open_file("RW.DAT", plat::ACCESS_WRITE | plat::SHARE_DENY_NONE);
    ASSERT_GT(r, 0);
    ASSERT_GT(w, 0);
    EXPECT_EQ(plat::write_file(r, "z", 1), -1);
    EXPECT_EQ(plat::read_file(w, buf, 1), -1);
    // The write through one handle is seen by a read through the other, with no close in between.
    EXPECT_EQ(plat::write_file(w, "AB", 2), 2);
    EXPECT_EQ(plat::read_file(r, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "AB");
    plat::close_file(r);
    plat::close_file(w);
    // The numbers of closed handles are tried again right away, before another open could be given
    // the same number.
    EXPECT_FALSE(plat::close_file(r));
    EXPECT_EQ(plat::read_file(r, buf, 1), -1);
    EXPECT_EQ(plat::write_file(0, "z", 1), -1);
    EXPECT_EQ(layer::read_text(host("RW.DAT")), "AB2x456789");
}

TEST_F(FilesTest, FileTimesHaveTwoSecondResolution) {
    int h = plat::create_file("T.DAT");
    ASSERT_GT(h, 0);
    // 2024-02-29 13:45:31 asks for 31 seconds, which the packed form cannot
    // hold; it keeps 30.
    uint16_t date = static_cast<uint16_t>(((2024 - 1980) << 9) | (2 << 5) | 29);
    uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | 15);
    ASSERT_TRUE(plat::set_file_time(h, date, time));
    uint16_t d2 = 0, t2 = 0;
    ASSERT_TRUE(plat::get_file_time(h, d2, t2));
    EXPECT_EQ(d2, date);
    EXPECT_EQ(t2, time);
    plat::close_file(h);

    // The packed form carries no time zone. The host's time is turned into local time before it is
    // compared, so the layer has to take the packed values as local time too.
    time_t mtime = static_cast<time_t>(layer::mtime(host("T.DAT")));
    struct tm lt;
    localtime_r(&mtime, &lt);
    EXPECT_EQ(lt.tm_year + 1900, 2024);
    EXPECT_EQ(lt.tm_mon + 1, 2);
    EXPECT_EQ(lt.tm_mday, 29);
    EXPECT_EQ(lt.tm_hour, 13);
    EXPECT_EQ(lt.tm_min, 45);
    EXPECT_EQ(lt.tm_sec, 30);

    h = plat::open_file("T.DAT", plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    EXPECT_FALSE(plat::set_file_time(h, static_cast<uint16_t>(13 << 5 | 1), 0));  // month 13
    plat::close_file(h);
}

struct FaultCase {
    const char* name;
    plat::FaultOp op;
    plat::FaultKind kind;
    long expect;  // result of the second operation
};

// The fault is armed for the second call, so the first and the third show that it strikes once and
// leaves its neighbours alone. A short transfer moves half of what was asked, 4 bytes of 8.
TEST_F(FilesTest, FaultSeamFailsTheNthOperationOnly) {
    const FaultCase cases[] = {
        {"failed read", plat::FaultOp::Read, plat::FaultKind::Fail, -1},
        {"short read", plat::FaultOp::Read, plat::FaultKind::Short, 4},
        {"failed write", plat::FaultOp::Write, plat::FaultKind::Fail, -1},
        {"short write", plat::FaultOp::Write, plat::FaultKind::Short, 4},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The 26 letters are more than three reads of 8 can use up, so a short count comes from
        // the seam and not from the end of the file.
        layer::write_text(host("F.DAT"), "abcdefghijklmnopqrstuvwxyz");
        int h = plat::open_file("F.DAT", plat::ACCESS_READ_WRITE | plat::SHARE_DENY_NONE);
        ASSERT_GT(h, 0);
        plat::fault_arm(c.op, 2, c.kind);
        char buf[8];
        auto op = [&] {
            return c.op == plat::FaultOp::Read ? plat::read_file(h, buf, 8) : plat::write_file(h, "ABCDEFGH", 8);
        };
        EXPECT_EQ(op(), 8);
        EXPECT_EQ(op(), c.expect);
        EXPECT_EQ(op(), 8);
        // The call that failed is counted with the others. Clearing then sets the count back to 0,
        // so the next case starts afresh.
        EXPECT_EQ(plat::fault_count(c.op), 3);
        plat::close_file(h);
        plat::fault_clear();
        EXPECT_EQ(plat::fault_count(c.op), 0);
    }

    // A create refused by the seam must leave no file behind. The fault is spent after that, and
    // the same create then succeeds without clearing.
    plat::fault_arm(plat::FaultOp::Create, 1);
    EXPECT_EQ(plat::create_file("NEW.DAT"), -1);
    EXPECT_FALSE(layer::exists(host("NEW.DAT")));
    int h = plat::create_file("NEW.DAT");
    EXPECT_GT(h, 0);
    plat::close_file(h);

    // Allocation has no call of the layer to fail, so the caller asks before it allocates: each
    // question counts as one operation, and true on the second means that this one is to fail.
    plat::fault_arm(plat::FaultOp::Alloc, 2);
    EXPECT_FALSE(plat::fault_alloc());
    EXPECT_TRUE(plat::fault_alloc());
    EXPECT_FALSE(plat::fault_alloc());
}

// A call that fails as a call is counted, whatever the caller makes of it: a
// failed or short read or write, a refused create or rename, an open that
// another open's sharing refuses. What the tree is (no such file, no such
// directory) and the end of a file are not failed calls.
TEST_F(FilesTest, FailedCallsAreCountedAndNothingElse) {
    layer::write_text(host("F.DAT"), "abcdefghijklmnopqrstuvwxyz");
    struct Case {
        const char* what;
        long counted;
        std::function<void()> call;
    };
    // The returned function copies the operation, the kind and the call, because it runs long
    // after with_fault has returned. It clears the seam afterwards, so a fault cannot leak into
    // the next case.
    auto with_fault = [](plat::FaultOp op, plat::FaultKind kind, std::function<void()> call) {
        return [=] {
            plat::fault_arm(op, 1, kind);
            call();
            plat::fault_clear();
        };
    };
    auto read8 = [] {
        int h = plat::open_file("F.DAT", plat::ACCESS_READ | plat::SHARE_DENY_NONE);
        char buf[8];
        plat::read_file(h, buf, 8);
        plat::close_file(h);
    };
    // Eight letters are overwritten in place, so the file stays 26 bytes long for the cases that
    // follow.
    auto write8 = [] {
        int h = plat::open_file("F.DAT", plat::ACCESS_READ_WRITE | plat::SHARE_DENY_NONE);
        plat::write_file(h, "ABCDEFGH", 8);
        plat::close_file(h);
    };
    const Case cases[] = {
        {"failed read", 1, with_fault(plat::FaultOp::Read, plat::FaultKind::Fail, read8)},
        {"short read", 1, with_fault(plat::FaultOp::Read, plat::FaultKind::Short, read8)},
        {"failed write", 1, with_fault(plat::FaultOp::Write, plat::FaultKind::Fail, write8)},
        {"short write", 1, with_fault(plat::FaultOp::Write, plat::FaultKind::Short, write8)},
        {"refused create", 1,
         with_fault(plat::FaultOp::Create, plat::FaultKind::Fail, [] { plat::create_file("N.DAT"); })},
        {"refused rename", 1,
         with_fault(plat::FaultOp::Rename, plat::FaultKind::Fail, [] { plat::rename_file("F.DAT", "G.DAT"); })},
        {"open another open's sharing refuses", 1,
         [] {
             // The first handle stays open during the second open, so the refusal comes from its
             // sharing and not from a missing file.
             int held = plat::open_file("F.DAT", plat::ACCESS_READ | plat::SHARE_DENY_ALL);
             EXPECT_LE(plat::open_file("F.DAT", plat::ACCESS_READ | plat::SHARE_DENY_NONE), 0);
             plat::close_file(held);
         }},
        {"reads and writes that succeed", 0, [&] { read8(); write8(); }},
        {"a read at the end of the file", 0,
         [] {
             int h = plat::open_file("F.DAT", plat::ACCESS_READ | plat::SHARE_DENY_NONE);
             char buf[64];
             // The first read asks for 64 bytes and gets 26, the second gets none. Neither counts
             // as a short read, because the file simply ends there.
             plat::read_file(h, buf, 64);
             plat::read_file(h, buf, 64);
             plat::close_file(h);
         }},
        {"no such file", 0, [] { EXPECT_LE(plat::open_file("NONE.DAT", plat::ACCESS_READ), 0); }},
        {"no such directory", 0, [] { EXPECT_LE(plat::create_file("NODIR\\N.DAT"), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter keeps running across cases, so the test looks at the difference and not at
        // the value.
        long before = plat::failed_calls();
        c.call();
        EXPECT_EQ(plat::failed_calls() - before, c.counted);
    }
}

// Pieces written together leave the file, the counts and the result that one
// write per piece leaves, with the seam armed at any piece or not at all.
TEST_F(FilesTest, PiecesWrittenTogetherAreWrittenAsOneByOne) {
    // 75 pieces in all: an empty one, one far larger than the rest, and seventy of one to five
    // bytes. The mix makes the joined write cope with many small pieces as well as with one big
    // one.
    std::vector<std::string> texts = {"header", "", "x", std::string(70000, 'L'), "tail"};
    for (int i = 0; i < 70; ++i) texts.push_back(std::string(1 + i % 5, static_cast<char>('a' + i % 26)));
    struct Case {
        long nth;  // 0: not armed
        plat::FaultKind kind;
    };
    std::vector<Case> cases = {{0, plat::FaultKind::Fail}};
    // The faults fall on each of the first five pieces, just after them, and near and at the end
    // of the list.
    for (long n : {1L, 2L, 3L, 4L, 5L, 6L, 70L, 75L}) {
        cases.push_back({n, plat::FaultKind::Fail});
        cases.push_back({n, plat::FaultKind::Short});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("write " + std::to_string(c.nth) + (c.kind == plat::FaultKind::Short ? " short" : ""));
        // Both ways use the same texts and the same armed fault and differ only in how the writing
        // is done. The lambda returns nothing because ASSERT_GT leaves it with a plain return.
        auto run = [&](const char* name, bool together, long& result, long& writes) {
            int h = plat::create_file(name);
            ASSERT_GT(h, 0);
            plat::fault_arm(plat::FaultOp::Write, c.nth, c.kind);
            if (together) {
                std::vector<plat::WritePiece> pieces;
                for (const std::string& t : texts) pieces.push_back({t.data(), static_cast<long>(t.size())});
                result = plat::write_pieces(h, pieces.data(), static_cast<long>(pieces.size()));
            } else {
                // The result is the number of pieces written whole. The loop stops at the first
                // that is not, so a fault at the first write gives 0 and a write count of 1.
                result = 0;
                for (const std::string& t : texts) {
                    if (plat::write_file(h, t.data(), static_cast<long>(t.size())) != static_cast<long>(t.size())) break;
                    ++result;
                }
            }
            // The count must be taken before fault_clear, which sets it back to 0.
            writes = plat::fault_count(plat::FaultOp::Write);
            plat::fault_clear();
            plat::close_file(h);
        };
        long one_result = 0, one_writes = 0, all_result = 0, all_writes = 0;
        run("ONE.DAT", false, one_result, one_writes);
        run("ALL.DAT", true, all_result, all_writes);
        EXPECT_EQ(all_result, one_result);
        EXPECT_EQ(all_writes, one_writes);
        // Comparing the files also covers what a short write leaves: the part of the piece that
        // did go out must be the same both ways.
        EXPECT_EQ(layer::read_text(host("ALL.DAT")), layer::read_text(host("ONE.DAT")));
    }
}

// A crash armed at a piece ends the process with the pieces before it
// written, as it would between two writes.
TEST_F(FilesTest, PiecesWrittenTogetherStopAtTheCrashPoint) {
    const std::string texts[] = {"one", "two", "three", "four"};
    // EXPECT_EXIT runs its block in a child process, which must die of SIGKILL inside
    // write_pieces. If the crash did not come, the child would leave with exit code 0 and the test
    // would fail.
    for (long piece = 1; piece <= 4; ++piece) {
        SCOPED_TRACE(piece);
        std::string name = "CRASH" + std::to_string(piece) + ".DAT";
        keep_tree_of_killed_child();
        EXPECT_EXIT(
            {
                int h = plat::create_file(name);
                // Arming starts the count: piece n is the nth change.
                plat::fault_arm(plat::FaultOp::Change, piece, plat::FaultKind::Crash);
                std::vector<plat::WritePiece> pieces;
                for (const std::string& t : texts) pieces.push_back({t.data(), static_cast<long>(t.size())});
                plat::write_pieces(h, pieces.data(), static_cast<long>(pieces.size()));
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGKILL), "");
        take_back_tree_of_killed_child();
        // Only whole pieces before the crash point count. For piece 3 the file holds "onetwo"; for
        // piece 1 it exists but is empty, because it was created before the seam was armed.
        std::string want;
        for (long i = 0; i + 1 < piece; ++i) want += texts[i];
        EXPECT_EQ(layer::read_text(host(name)), want);
    }
}

TEST_F(FilesTest, FaultSeamForAWholeProgramRun) {
    ts::write_text(host("IN.DAT"), "0123456789");
    struct Case {
        const char* fault;
        std::vector<std::string> commands;
        int exit_code;
        std::string out;
    };
    // A setting names an operation, which call is to fail and, if wanted, how; a comma joins
    // several, each counted on its own. Half of an odd length is rounded down, so 5 bytes become
    // 2. An empty setting means no fault, while the last four are malformed or ask for something
    // unsupported and end the run with code 3.
    const Case cases[] = {
        {"write:1:short", {"write", "OUT.DAT", "hello"}, 0, "WRITE:2\r\n"},
        {"write:2", {"write", "A.DAT", "one", "write", "B.DAT", "two"}, 0, "WRITE:3\r\nWRITE:-1\r\n"},
        {"read:1", {"read", "IN.DAT", "10"}, 0, "READ:-1:\r\n"},
        {"read:1:short", {"read", "IN.DAT", "10"}, 0, "READ:5:01234\r\n"},
        {"create:2,read:1:fail", {"create", "X.DAT", "create", "Y.DAT", "read", "IN.DAT", "4"}, 0,
         "CREATE:1\r\nCREATE:-1\r\nREAD:-1:\r\n"},
        {"", {"create", "Z.DAT"}, 0, "CREATE:1\r\n"},
        {"write:0", {"create", "Z.DAT"}, 3, ""},
        {"write", {"create", "Z.DAT"}, 3, ""},
        {"delete:1", {"create", "Z.DAT"}, 3, ""},
        {"create:1:short", {"create", "Z.DAT"}, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::vector<std::string> args{"startup", "3"};
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        ts::RunResult r = ts::run(probe(), args, root, {{"KORVANI_FAULT", c.fault}});
        EXPECT_EQ(r.exit_code, c.exit_code);
        // A refused setting must stop the program before its first command: the message goes to
        // standard error, and standard output stays empty.
        if (c.exit_code == 0) {
            EXPECT_EQ(r.out, c.out);
        } else {
            EXPECT_NE(r.err.find("Invalid setting KORVANI_FAULT"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    // The cases share one tree, so files of earlier runs are still here. The refused create left
    // no Y.DAT, and the short write of "hello" left its first two letters.
    EXPECT_FALSE(ts::exists(host("Y.DAT")));
    EXPECT_EQ(ts::read_text(host("OUT.DAT")), "he");
}

// The crash point lands on entry of the nth change: the run is killed and
// the tree holds exactly the changes before it.
TEST_F(FilesTest, CrashPointEndsTheRunBeforeTheNthChange) {
    // Changes: 1 create A, 2 write A, 3 create B, 4 write B, 5 rename,
    // 6 mkdir, 7 delete.
    const std::vector<std::string> args{"startup", "3", "write", "A.DAT", "one", "write", "B.DAT",
                                        "two", "rename", "a.dat", "b.dat", "mkdir", "D",
                                        "delete", "B.DAT"};
    struct Case {
        const char* fault;
        std::vector<std::string> tree;  // what is left, with B.DAT's text
        std::string b_text;
    };
    // The crash comes before the change it names. crash:2 stops ahead of the first write, so A.DAT
    // exists but is empty; crash:6 comes after the rename, so A.DAT is gone and B.DAT holds "one".
    // Only seven changes happen, so crash:8 is not reached and the run ends by itself.
    const Case cases[] = {
        {"crash:1", {}, ""},
        {"crash:2", {"A.DAT"}, ""},
        {"crash:4", {"A.DAT", "B.DAT"}, ""},
        {"crash:5", {"A.DAT", "B.DAT"}, "two"},
        {"crash:6", {"B.DAT"}, "one"},
        {"crash:7", {"B.DAT", "D/"}, "one"},
        {"crash:8,count", {"D/"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case gets a directory of its own, since what an earlier crash left would otherwise
        // appear in the listing.
        ts::ScratchDir run_root;
        ts::RunResult r = ts::run(probe(), args, run_root.path, {{"KORVANI_FAULT", c.fault}});
        std::vector<std::string> want(c.tree.begin(), c.tree.end());
        EXPECT_EQ(ts::list_tree(run_root.path), want);
        // An empty text means that the case makes no claim about B.DAT, either because it is
        // missing or because it has not been written yet.
        if (!c.b_text.empty()) {
            EXPECT_EQ(ts::read_text(run_root / "B.DAT"), c.b_text);
        }
        // A tree of D/ alone marks the one case that runs to its end. Its summary adds up: two
        // creates, two writes, the rename, the mkdir and the delete are 7 changes.
        if (c.tree.size() == 1 && c.tree[0] == "D/") {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.err, "fault seam: changes 7 reads 0 writes 2 creates 2\n");
        } else {
            EXPECT_EQ(r.signal, SIGKILL);
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(FilesTest, RenameReplacesTheTargetAndNamesANewFileInUpperCase) {
    layer::write_text(host("A.DAT"), "new");
    layer::write_text(host("B.DAT"), "old");
    // The target already exists and is replaced, leaving one file with the text of the source.
    EXPECT_TRUE(plat::rename_file("a.dat", "b.dat"));
    EXPECT_EQ(layer::list_tree(root), (std::vector<std::string>{"B.DAT"}));
    EXPECT_EQ(layer::read_text(host("B.DAT")), "new");
    plat::fault_arm(plat::FaultOp::Rename, 1);
    // The seam refuses this rename and the tree stays as it was, so the same call can be repeated
    // below. The new name is then stored in upper case although it was given in lower case.
    EXPECT_FALSE(plat::rename_file("B.DAT", "c.tmp"));
    EXPECT_EQ(layer::list_tree(root), (std::vector<std::string>{"B.DAT"}));
    EXPECT_TRUE(plat::rename_file("B.DAT", "c.tmp"));
    EXPECT_EQ(layer::list_tree(root), (std::vector<std::string>{"C.TMP"}));
    // The first fails because B.DAT has just been renamed away, the second because its target
    // directory does not exist. C.TMP has to survive both, as the calls below still use it.
    EXPECT_FALSE(plat::rename_file("B.DAT", "D.DAT"));
    EXPECT_FALSE(plat::rename_file("C.TMP", "NODIR\\D.DAT"));
    EXPECT_TRUE(plat::sync_entry("C.TMP"));
    EXPECT_TRUE(plat::sync_volume("C.TMP"));
    EXPECT_TRUE(plat::sync_volume("."));
    EXPECT_FALSE(plat::sync_entry("MISSING.DAT"));
    int h = plat::open_file("C.TMP", plat::ACCESS_READ_WRITE | plat::SHARE_DENY_NONE);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(plat::sync_file(h));
    plat::close_file(h);
    // The number follows from the calls above, so it has to be revised when a counted change is
    // added or taken out.
    EXPECT_EQ(plat::fault_count(plat::FaultOp::Change), 5);
}

}  // namespace

namespace {

// A distribution's program is copied (opened for reading) while it may also
// be started; an open for reading must not hold the host file writable,
// which would keep the program from starting.
TEST_F(FilesTest, AProgramOpenForReadingCanStillBeStarted) {
    // The host itself has to start the program, which needs a real executable file in the tree.
    SKIP_ON_MEMORY_LAYER("a program started from the tree");
    // A copy of /bin/true serves as the program because it does nothing and ends with 0. The write
    // bypasses the handles under test, and chmod then makes the copy executable.
    layer::write_bytes(host("TRUE.EXE"), ts::read_bytes("/bin/true"));
    ASSERT_EQ(chmod(host("TRUE.EXE").c_str(), 0755), 0);
    // Linux refuses to start a file that some process holds open for writing. The handle therefore
    // stays open across the run and is closed only afterwards; closing it earlier would leave
    // nothing to test.
    int handle = plat::open_file("TRUE.EXE", plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    ASSERT_GT(handle, 0);
    ts::RunResult r = ts::run(host("TRUE.EXE"), {}, root);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(plat::close_file(handle));
}

}  // namespace
