// copy_file in-process: the bytes, the buffer each program copies through,
// the source's time, and what each failure returns and leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ostream>
#include <string>

#include "dblib/dbfile.h"
#include "platform/platform.h"
#include "pogen/copier.h"
#include "testsupport.h"

namespace {

using copier::FileCopy;

// The path text of a host path on drive C:, which stands for "/".
std::string dos(const std::string& host) {
    // Turns each slash into a backslash, so /tmp/x/OUT.BIN becomes C:\tmp\x\OUT.BIN. The host path
    // must be absolute; without the leading slash the result would be relative to the drive's
    // current directory.
    std::string s = "C:";
    for (char c : host) s += c == '/' ? '\\' : c;
    return s;
}

ts::Bytes pattern(size_t size) {
    ts::Bytes b(size);
    // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts it: byte 0 is 0, but byte
    // 256 is 1792 + 1, which leaves 1. A buffer written twice or in the wrong place therefore
    // shows as a difference.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xff);
    return b;
}

// DOS file times count in steps of two seconds; an even value passes through such a time
// unchanged.
constexpr time_t kSourceTime = 1234567890;  // an even second

// The assertion returns only from this helper, not from the test that called it, so a failed utime
// is reported while the test goes on.
void write_source(const std::string& path, size_t size) {
    ts::write_bytes(path, pattern(size));
    utimbuf t{kSourceTime, kSourceTime};
    ASSERT_EQ(utime(path.c_str(), &t), 0);
}

// The write count is what tells the two programs apart: the bytes copied are the same, but the
// buffers are not.
struct CopyCase {
    db::Program program;
    size_t size;
    long writes;  // how many writes the buffer size makes of it
};
void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << (c.program == db::Program::Pogen ? "pogen " : "update ") << c.size << " bytes";
}

class CopyFileCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyFileCopies, CopiesTheBytesThroughTheProgramsBufferWithTheSourcesTime) {
    const CopyCase& c = GetParam();
    ts::ScratchDir dir;
    write_source(dir / "src.bin", c.size);
    const db::Options& options = c.program == db::Program::Pogen ? db::POGEN_OPTIONS : db::UPDATE_OPTIONS;
    // The count read after the copy is compared as an absolute number, so it has to start from
    // zero here.
    plat::fault_clear();

    // The destination is given in lower case and looked for below as OUT.BIN, the name a new file
    // gets.
    EXPECT_EQ(copier::copy_file(options, dos(dir / "out.bin"), dos(dir / "src.bin")), FileCopy::Copied);
    EXPECT_EQ(plat::fault_count(plat::FaultOp::Write), c.writes);

    // New files get upper-case names.
    ASSERT_TRUE(ts::exists(dir / "OUT.BIN"));
    EXPECT_EQ(ts::read_bytes(dir / "OUT.BIN"), pattern(c.size));
    struct stat st {};
    ASSERT_EQ(stat((dir / "OUT.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kSourceTime);
    // Making the copy read-only is the caller's part.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

// The sizes stand on both sides of each buffer's edge. pogen copies through 30000 bytes: 30001
// takes two writes, 70000 takes three (30000, 30000, 10000). update copies through 4096: 70000 is
// 17 full buffers and 368 bytes more, so 18 writes. An empty source makes no write, yet the
// destination is still created.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyFileCopies,
                         ::testing::Values(CopyCase{db::Program::Pogen, 0, 0}, CopyCase{db::Program::Pogen, 30000, 1},
                                           CopyCase{db::Program::Pogen, 30001, 2},
                                           CopyCase{db::Program::Pogen, 70000, 3},
                                           CopyCase{db::Program::Update, 4096, 1},
                                           CopyCase{db::Program::Update, 4097, 2},
                                           CopyCase{db::Program::Update, 70000, 18}));

// The new contents are a prefix of the old, since pattern depends only on the position. Only the
// length, 100 and not 5000, can show that the old file was cut off.
TEST(CopyFile, OverwritesAnExistingDestination) {
    ts::ScratchDir dir;
    write_source(dir / "src.bin", 100);
    ts::write_bytes(dir / "OUT.BIN", pattern(5000));
    EXPECT_EQ(copier::copy_file(db::POGEN_OPTIONS, dos(dir / "out.bin"), dos(dir / "src.bin")), FileCopy::Copied);
    EXPECT_EQ(ts::read_bytes(dir / "OUT.BIN"), pattern(100));
}

enum class Setup { None, MissingSource, MissingDirectory, ReadOnlyDestination };

// One failure and what it leaves. When nth is 0 no fault is armed, the setup alone causes the
// failure, and op and kind are not used.
struct FailCase {
    const char* name;
    Setup setup;
    plat::FaultOp op;
    long nth;  // 0: no fault
    plat::FaultKind kind;
    FileCopy result;
    bool destination_left;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class CopyFileFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(CopyFileFails, ReportsAndLeavesWhatItSays) {
    const FailCase& c = GetParam();
    ts::ScratchDir dir;
    // 70000 bytes fill pogen's buffer more than twice, so there is a second read and a second
    // write for the "Later" cases to hit.
    if (c.setup != Setup::MissingSource) write_source(dir / "src.bin", 70000);
    std::string destination = dir / "OUT.BIN";
    if (c.setup == Setup::MissingDirectory) destination = dir / "NONE/OUT.BIN";
    if (c.setup == Setup::ReadOnlyDestination) {
        ts::write_text(destination, "old");
        chmod(destination.c_str(), 0444);
    }
    plat::fault_clear();
    // Armed after the files are laid out and directly before the call, so that nth counts
    // copy_file's own operations.
    if (c.nth > 0) plat::fault_arm(c.op, c.nth, c.kind);

    const FileCopy result = copier::copy_file(db::POGEN_OPTIONS, dos(destination), dos(dir / "src.bin"));
    // Cleared before the checks, because delete_file below goes through the same layer and must
    // not meet a fault that is still armed.
    plat::fault_clear();

    EXPECT_EQ(result, c.result);
    // copy_file does not remove a destination it has begun; that is left to its caller, as the
    // clean-up of pogen and the lack of one in update show.
    EXPECT_EQ(ts::exists(destination), c.destination_left);
    if (c.setup == Setup::ReadOnlyDestination) {
        EXPECT_EQ(ts::read_text(destination), "old");
    }
    // The source is closed again: it can be deleted.
    if (c.setup != Setup::MissingSource) {
        EXPECT_TRUE(plat::delete_file(dos(dir / "src.bin")));
    }
}

// The cases follow the order of the copy. Without a source, a buffer or a created file no new
// destination is left. From the first read on the destination exists, so even FirstReadFails
// leaves one behind. Only a failed or short write returns WriteFailed; the other failures return
// NotCopied.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFileFails,
    ::testing::Values(
        FailCase{"MissingSource", Setup::MissingSource, plat::FaultOp::Read, 0, plat::FaultKind::Fail, FileCopy::NotCopied, false},
        FailCase{"MissingDirectory", Setup::MissingDirectory, plat::FaultOp::Read, 0, plat::FaultKind::Fail, FileCopy::NotCopied, false},
        FailCase{"ReadOnlyDestination", Setup::ReadOnlyDestination, plat::FaultOp::Read, 0, plat::FaultKind::Fail, FileCopy::NotCopied,
                 true},
        FailCase{"NoBuffer", Setup::None, plat::FaultOp::Alloc, 1, plat::FaultKind::Fail, FileCopy::NotCopied, false},
        FailCase{"CreateRefused", Setup::None, plat::FaultOp::Create, 1, plat::FaultKind::Fail, FileCopy::NotCopied, false},
        FailCase{"FirstReadFails", Setup::None, plat::FaultOp::Read, 1, plat::FaultKind::Fail, FileCopy::NotCopied, true},
        FailCase{"LaterReadFails", Setup::None, plat::FaultOp::Read, 2, plat::FaultKind::Fail, FileCopy::NotCopied, true},
        FailCase{"WriteFails", Setup::None, plat::FaultOp::Write, 1, plat::FaultKind::Fail, FileCopy::WriteFailed, true},
        FailCase{"LaterWriteShort", Setup::None, plat::FaultOp::Write, 2, plat::FaultKind::Short, FileCopy::WriteFailed, true}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

}  // namespace
