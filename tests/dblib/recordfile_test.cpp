// The record file operations and the sharing each program's table asks for,
// against a second process.
#include <ostream>
#include <string>
#include <type_traits>

#include "dbtest.h"
#include "platform/platform.h"

namespace {

constexpr db::Mode OPEN_READ = db::Mode::Read;
constexpr db::Mode OPEN_READ_WRITE = db::Mode::ReadWrite;

const db::Options& options_of(db::Program program) {
    return program == db::Program::Update ? db::UPDATE_OPTIONS : db::POGEN_OPTIONS;
}

// The words kv_dblib_tool takes as its last argument in the Sharing tests.
const char* mode_word(db::Mode mode) { return mode == db::Mode::Read ? "read" : "read-write"; }

TEST(AccessCodes, EachProgramHasItsTableAndPlatformCodesPassUnchanged) {
    struct Case {
        db::Program program;
        db::Mode mode;
        int code;
    };
    // Pogen's reader denies nothing and its writer denies other writers. Update is stricter by a
    // step: its reader denies writers and its writer denies everyone.
    const Case cases[] = {
        {db::Program::Pogen, OPEN_READ, plat::ACCESS_READ | plat::SHARE_DENY_NONE},
        {db::Program::Pogen, OPEN_READ_WRITE, plat::ACCESS_READ_WRITE | plat::SHARE_DENY_WRITE},
        {db::Program::Update, OPEN_READ, plat::ACCESS_READ | plat::SHARE_DENY_WRITE},
        {db::Program::Update, OPEN_READ_WRITE, plat::ACCESS_READ_WRITE | plat::SHARE_DENY_ALL},
    };
    for (const Case& c : cases) {
        // Two steps: the program's options turn the mode into an access code, then platform_code
        // turns that into the platform's number.
        EXPECT_EQ(db::platform_code(options_of(c.program).code(c.mode)), c.code)
            << "mode " << static_cast<int>(c.mode);
    }
    // A platform code given as one reaches the platform as it is, whatever
    // the program.
    for (int code : {0x12, 0x40, 1}) EXPECT_EQ(db::platform_code(db::access_code(code)), code);
    // Neither a bare number nor a platform code can stand for a symbolic
    // mode, nor a mode for a platform code.
    static_assert(!std::is_convertible_v<int, db::Mode>);
    // These are checked when compiling, so a conversion made implicit would break the build, not a
    // run. A number has to go through access_code.
    static_assert(!std::is_convertible_v<int, db::AccessCode>);
    static_assert(!std::is_convertible_v<db::Mode, db::AccessCode>);
    static_assert(!std::is_convertible_v<db::AccessCode, db::Mode>);
}

class RecordFiles : public dbt::DbTest {};

TEST_F(RecordFiles, CreateTruncatesAndDeleteRemoves) {
    ts::write_text(host("GLB/TID.GLB"), "old contents");
    const int h = db::create_db_file(dir, "TID", ".GLB");
    // A good handle is above 0; a failed open gives 0 or less, as the last line of this test
    // checks.
    ASSERT_GT(h, 0);
    EXPECT_TRUE(db::close_record_file(h));
    EXPECT_EQ(bytes("GLB/TID.GLB").size(), 0u);
    EXPECT_TRUE(db::delete_db_file(dir, "TID", ".GLB"));
    EXPECT_FALSE(ts::exists(host("GLB/TID.GLB")));
    EXPECT_FALSE(db::delete_db_file(dir, "TID", ".GLB"));
    EXPECT_LE(db::open_db_file(db::POGEN_OPTIONS, dir, "TID", ".GLB", OPEN_READ), 0);
}

TEST_F(RecordFiles, FileExists) {
    ts::write_text(host("GLB/MODEM.GLB"), "x");
    EXPECT_TRUE(db::file_exists(dir + "\\GLB\\MODEM.GLB"));
    // Case doesn't matter, even where the host's file system tells the two spellings apart.
    EXPECT_TRUE(db::file_exists(dir + "\\glb\\modem.glb"));
    ASSERT_TRUE(plat::set_read_only(dir + "\\GLB\\MODEM.GLB", true));
    EXPECT_TRUE(db::file_exists(dir + "\\GLB\\MODEM.GLB"));
    EXPECT_FALSE(db::file_exists(dir + "\\GLB"));
    EXPECT_FALSE(db::file_exists(dir + "\\GLB\\NONE.GLB"));
}

// Holds a file open in this process under one program's mode while a second
// process opens it under another's.
struct SharingCase {
    // Serves as the test's name as well, so it must be unique and hold only letters, digits and
    // underscores.
    const char* what;
    db::Program holder;
    db::Mode holder_mode;
    const char* other;
    db::Mode other_mode;
    bool other_opens;
};

// GoogleTest finds this by argument type and prints the case's name; otherwise it would print the
// struct's raw bytes.
void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.what; }

class Sharing : public dbt::DbTest, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(Sharing, SecondProcess) {
    const SharingCase& c = GetParam();
    // The file must exist beforehand, as both sides open it and neither creates it.
    ts::write_text(host("GLB/CONTROL.GLB"), std::string(8, '\0'));
    const std::string path = dir + "\\GLB\\CONTROL.GLB";
    // Held until the first run has returned; sharing is refused only while this handle is open.
    const int h = db::open_record_file(options_of(c.holder), path, c.holder_mode);
    ASSERT_GT(h, 0);
    const ts::RunResult r =
        ts::run(ts::bin("kv_dblib_tool"), {"open", path, c.other, mode_word(c.other_mode)}, scratch.path, {}, "", 30);
    // Closed before the assertions, so that a fatal one can't leave the handle open. The tool's
    // exit code 3 stands for a refused open.
    db::close_record_file(h);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.other_opens ? 0 : 3) << r.err;

    // Once the holder has let go, the second open always succeeds.
    const ts::RunResult after =
        ts::run(ts::bin("kv_dblib_tool"), {"open", path, c.other, mode_word(c.other_mode)}, scratch.path, {}, "", 30);
    // Shows that a refusal above came from the sharing and not from the path or the tool.
    EXPECT_EQ(after.exit_code, 0) << after.err;
}

// An open succeeds when neither side denies the other's access. For pogen_writer_beside_reader the
// holder reads and denies nothing, and the newcomer denies only writers, so both fit. For
// update_reader_keeps_writers_out the holder denies writers and the newcomer asks to write, so it
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Modes, Sharing,
    ::testing::Values(SharingCase{"pogen_writers", db::Program::Pogen, OPEN_READ_WRITE, "pogen", OPEN_READ_WRITE, false},
                      SharingCase{"update_writers", db::Program::Update, OPEN_READ_WRITE, "update", OPEN_READ_WRITE, false},
                      SharingCase{"pogen_readers", db::Program::Pogen, OPEN_READ, "pogen", OPEN_READ, true},
                      SharingCase{"pogen_reader_beside_writer", db::Program::Pogen, OPEN_READ_WRITE, "pogen", OPEN_READ, true},
                      SharingCase{"pogen_writer_beside_reader", db::Program::Pogen, OPEN_READ, "pogen", OPEN_READ_WRITE, true},
                      SharingCase{"update_readers", db::Program::Update, OPEN_READ, "update", OPEN_READ, true},
                      SharingCase{"update_writer_keeps_readers_out", db::Program::Update, OPEN_READ_WRITE, "pogen", OPEN_READ, false},
                      SharingCase{"update_reader_keeps_writers_out", db::Program::Update, OPEN_READ, "pogen", OPEN_READ_WRITE, false}),
    [](const ::testing::TestParamInfo<SharingCase>& info) { return std::string(info.param.what); });

}  // namespace
