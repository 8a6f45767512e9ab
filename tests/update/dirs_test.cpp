// The version 2.0 subdirectories and the clearing of the data directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "helpers.h"
#include "platform/platform.h"
#include "update/dirs.h"

using updt::Bytes;

namespace {

// The order of the members matters: here takes its path from dir, and because members are
// destroyed in reverse, the process leaves the scratch directory before dir itself goes. Each test
// therefore runs with the data directory as its current directory. TearDown disarms the faults
// even after a failed assertion, so none reaches the next test.
struct Dirs : ::testing::Test {
    ts::ScratchDir dir;
    updt::InDir here{dir.path};
    upd::Journal no_journal;  // the clearing called on its own, outside a run that keeps one
    void TearDown() override { plat::fault_clear(); }
};

TEST(DbDirTable, FiftyNamesParentsFirst) {
    std::vector<std::string> want = updt::db_dir_names();
    // Has to be fatal, since the loop indexes the table by the length of the expected list.
    ASSERT_EQ(upd::DB_DIR_TABLE.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        std::string name = upd::DB_DIR_TABLE[i].name;
        std::replace(name.begin(), name.end(), '\\', '/');
        EXPECT_EQ(name, want[i]) << i;
        // The list number follows from the position: 0 to 15 are the first level (1), 16 and 17
        // lie under FOLDERS (2), 18 to 33 under MAI (3) and 34 to 49 under ATT (4). Entry 17,
        // FOLDERS\PUB, thus expects 2 and entry 18, MAI\MA0, expects 3.
        EXPECT_EQ(upd::DB_DIR_TABLE[i].list, i < 16 ? 1 : i < 18 ? 2 : i < 34 ? 3 : 4) << i;
    }
}

TEST_F(Dirs, CreatesOnlyTheMissingOnesAndTakesAPlainFileForADirectory) {
    ts::make_dirs(dir / "MAI/MA3");
    ts::write_text(dir / "MAI/MA3/00000003.MAI", "mail");
    ts::write_text(dir / "GLB", "a plain file named GLB");
    updt::CaptureOut out;
    EXPECT_TRUE(upd::create_db_dirs());
    EXPECT_EQ(out.take(), "");
    for (const auto& name : updt::db_dir_names()) {
        // The name is taken by a plain file, which counts as present, so no directory appears
        // there and the call still succeeds.
        if (name == "GLB") continue;
        EXPECT_TRUE(ts::is_dir(dir / name)) << name;
    }
    EXPECT_EQ(ts::read_text(dir / "GLB"), "a plain file named GLB");
    EXPECT_EQ(ts::read_text(dir / "MAI/MA3/00000003.MAI"), "mail");
    EXPECT_TRUE(upd::create_db_dirs());  // all there: nothing to do
}

// In-process the current drive is C:, standing for "/", and no drive Q: is
// mapped.
TEST_F(Dirs, NormalizePathMakesTheAnswerAbsoluteAndMayTrimTheDataDirectory) {
    std::string cwd;
    ASSERT_TRUE(plat::drive_current_dir('C', cwd));
    // With an empty answer the two "c:" cases below would expect nothing more than the bare root.
    ASSERT_FALSE(cwd.empty());
    // Both strings are passed in and out. A relative path is joined to the data directory, which
    // loses its trailing backslash on the way: "EXE\" with "C:\" gives "C:\EXE" and leaves "C:". A
    // path that starts with a backslash only gains the drive, keeping its own trailing backslash
    // and the data directory as they were. An empty path changes nothing. A bare drive, with or
    // without a backslash, becomes that drive's current directory. The unmapped drive fails, yet
    // both strings have been trimmed by then.
    struct Case {
        std::string path, data_dir;
        bool usable;
        std::string path_after, data_dir_after, printed;
    } cases[] = {
        {"EXE", "C:\\PO", true, "C:\\PO\\EXE", "C:\\PO", ""},
        {"EXE\\", "C:\\", true, "C:\\EXE", "C:", ""},
        {"\\EXE\\", "C:\\", true, "C:\\EXE\\", "C:\\", ""},
        {"", "C:\\", true, "", "C:\\", ""},
        {"D:\\BIN\\", "C:\\PO", true, "D:\\BIN", "C:\\PO", ""},
        {"c:", "C:\\PO", true, "c:\\" + cwd, "C:\\PO", ""},
        {"c:\\", "C:\\PO", true, "c:\\" + cwd, "C:\\PO", ""},
        {"q:\\", "C:\\", false, "q:", "C:", "\r\nInvalid drive \"Q:\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " in " + c.data_dir);
        std::string path = c.path, data_dir = c.data_dir;
        updt::CaptureOut out;
        EXPECT_EQ(upd::normalize_path(path, data_dir), c.usable);
        EXPECT_EQ(out.take(), c.printed);
        EXPECT_EQ(path, c.path_after);
        EXPECT_EQ(data_dir, c.data_dir_after);
    }
}

// The first failure ends the walk; below the first level the message has a
// line break behind it as well.
TEST_F(Dirs, TheFirstFailureStopsTheWalkWithTheMessageOfItsList) {
    struct Case {
        const char* refused;  // a name the host refuses although no search reports it
        const char* message;
        const char* next;     // the name after it, not tried
    } cases[] = {
        {"KEY", "\r\nError in creating KEY subdirectory.", "LOG"},
        {"FOLDERS/PUB", "\r\nError in creating FOLDERS\\PUB subdirectory.\r\n", "MAI/MA0"},
        {"ATT/AT9", "\r\nError in creating ATT\\AT9 subdirectory.\r\n", "ATT/ATA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        ts::ScratchDir here_dir;
        updt::InDir in(here_dir.path);
        std::string refused = c.refused;
        // A link below the first level needs its parent to exist beforehand; the walk then finds
        // that parent already there and goes on.
        if (refused.find('/') != std::string::npos) ts::make_dirs(here_dir / refused.substr(0, refused.find('/')));
        // The link points at nothing, so a search does not see the name, but making a directory
        // over it fails.
        std::filesystem::create_symlink(here_dir / "nowhere", here_dir / refused);
        updt::CaptureOut out;
        EXPECT_FALSE(upd::create_db_dirs());
        EXPECT_EQ(out.take(), c.message);
        EXPECT_FALSE(ts::exists(here_dir / c.next));
        // GRP stands before all three refused names in the table, which shows that directories
        // made before the failure are not taken back.
        EXPECT_TRUE(ts::is_dir(here_dir / "GRP"));
    }
}

TEST_F(Dirs, HoldingDirectoryNames) {
    // The number is padded with zeros to four digits; 1 and 9999 show the padding and the full
    // width.
    EXPECT_EQ(upd::holding_dir_name(1), "KEPT0001");
    EXPECT_EQ(upd::holding_dir_name(9999), "KEPT9999");
}

// What is left in the data directory is kept, not destroyed.
TEST_F(Dirs, ClearingMovesEveryOrdinaryFileIntoOneHoldingDirectory) {
    ts::write_text(dir / "ACCESS2.MAI", "unconverted accounts");
    ts::write_bytes(dir / "0000001F.MAI", updt::pattern(5000));
    ts::write_text(dir / "STRAY.TXT", "read-only leftover");
    ::chmod((dir / "STRAY.TXT").c_str(), 0444);
    ts::write_text(dir / ".HIDDEN", "hidden stays");
    ts::make_dirs(dir / "GLB");
    ts::write_text(dir / "GLB/MASTER.GLB", "master");
    struct stat before{};
    ::stat((dir / "0000001F.MAI").c_str(), &before);

    updt::CaptureOut out;
    // The second argument only supplies the text of the message. The files are moved within the
    // current directory, which is the scratch directory here and not a drive F:.
    upd::ClearResult r = upd::clear_db_root(no_journal, "F:\\PO");
    EXPECT_EQ(out.take(), "\r\nKept 3 files from the database directory in F:\\PO\\KEPT0001");
    EXPECT_EQ(r.kept, 3);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.holding_dir, "KEPT0001");
    // The hidden file and the existing subdirectory with its content stay where they were; only
    // the three ordinary files have moved.
    EXPECT_EQ(ts::list_tree(dir.path),
              (std::vector<std::string>{".HIDDEN", "GLB/", "GLB/MASTER.GLB", "KEPT0001/",
                                        "KEPT0001/0000001F.MAI", "KEPT0001/ACCESS2.MAI",
                                        "KEPT0001/STRAY.TXT"}));
    EXPECT_EQ(ts::read_text(dir / "KEPT0001/ACCESS2.MAI"), "unconverted accounts");
    EXPECT_EQ(ts::read_bytes(dir / "KEPT0001/0000001F.MAI"), updt::pattern(5000));
    // The read-only mark has to travel with the file, and must not spread to the others.
    EXPECT_EQ(plat::get_read_only("KEPT0001\\STRAY.TXT"), 1);
    EXPECT_EQ(plat::get_read_only("KEPT0001\\ACCESS2.MAI"), 0);
    struct stat after{};
    ::stat((dir / "KEPT0001/0000001F.MAI").c_str(), &after);
    EXPECT_LE(std::abs(static_cast<long>(after.st_mtime - before.st_mtime)), 2);
}

TEST_F(Dirs, ATakenHoldingNameGetsTheNextOneAndNothingIsOverwritten) {
    ts::make_dirs(dir / "KEPT0001");
    ts::write_text(dir / "KEPT0001/A.MAI", "from an earlier run");
    ts::write_text(dir / "KEPT0002", "a plain file of that name");
    ts::write_text(dir / "A.MAI", "this run");
    updt::CaptureOut out;
    // A data directory that already ends in a backslash gets no second one in the message.
    upd::ClearResult r = upd::clear_db_root(no_journal, "F:\\");
    EXPECT_EQ(out.take(), "\r\nKept 2 files from the database directory in F:\\KEPT0003");
    // The plain file KEPT0002 blocks that name and is itself an ordinary file to be kept, so it
    // moves along with A.MAI into KEPT0003.
    EXPECT_EQ(r.kept, 2);
    EXPECT_EQ(ts::read_text(dir / "KEPT0001/A.MAI"), "from an earlier run");
    EXPECT_EQ(ts::read_text(dir / "KEPT0003/A.MAI"), "this run");
    EXPECT_EQ(ts::read_text(dir / "KEPT0003/KEPT0002"), "a plain file of that name");
}

TEST_F(Dirs, NamesTheHostRefusesAreSkippedAndTooManyRefusalsKeepTheFilesInPlace) {
    // Dangling links: no search reports them, yet nothing can be made there.
    std::filesystem::create_symlink(dir / "nowhere", dir / "KEPT0001");
    ts::write_text(dir / "A.MAI", "a");
    {
        updt::CaptureOut out;
        upd::ClearResult r = upd::clear_db_root(no_journal, "F:\\PO");
        EXPECT_EQ(out.take(), "\r\nKept 1 file from the database directory in F:\\PO\\KEPT0002");
        EXPECT_EQ(ts::read_text(dir / "KEPT0002/A.MAI"), "a");
    }
    // KEPT0001 is still a dangling link and KEPT0002 is now a real directory, so with these three
    // the second call meets four refused names. One refusal was passed over above; this many make
    // it give up.
    for (const char* name : {"KEPT0003", "KEPT0004", "KEPT0005"}) {
        std::filesystem::create_symlink(dir / "nowhere", dir / name);
    }
    ts::write_text(dir / "B.MAI", "b");
    updt::CaptureOut out;
    upd::ClearResult r = upd::clear_db_root(no_journal, "F:\\PO");
    EXPECT_EQ(out.take(), "\r\n1 file could not be moved and stay in the database directory");
    EXPECT_EQ(r.left, 1);
    // An empty name tells the caller that no holding directory was made.
    EXPECT_EQ(r.holding_dir, "");
    EXPECT_EQ(ts::read_text(dir / "B.MAI"), "b");
}

TEST_F(Dirs, NothingToKeepMakesNoHoldingDirectory) {
    ts::write_text(dir / ".HIDDEN", "x");
    ts::make_dirs(dir / "GLB");
    updt::CaptureOut out;
    upd::ClearResult r = upd::clear_db_root(no_journal, "F:\\PO");
    EXPECT_EQ(out.take(), "");
    // A hidden file and a directory count neither as kept nor as left.
    EXPECT_EQ(r.kept + r.left, 0);
    EXPECT_EQ(ts::list_tree(dir.path), (std::vector<std::string>{".HIDDEN", "GLB/"}));
}

// Each case refuses the rename and then breaks the copy that replaces it at a different point. The
// source must survive whole, no partial copy may remain, and the next file must still be moved.
TEST_F(Dirs, AFileThatCannotBeMovedStaysWhole) {
    ts::write_bytes(dir / "BUSY.MAI", updt::pattern(9000));
    ts::write_text(dir / "FREE.MAI", "free");
    struct Case {
        const char* what;
        plat::FaultOp op;
        // Counted from the moment of arming: 2 lets one write through, so the copy fails after it
        // has been started.
        long nth;
    } cases[] = {{"copy cannot be created", plat::FaultOp::Create, 1},
                 {"copy write fails", plat::FaultOp::Write, 2},
                 {"read fails", plat::FaultOp::Read, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The round before left KEPT0001 behind with FREE.MAI in it; if it stayed, this round
        // would take KEPT0002 and the expected message would not match.
        ts::remove_tree(dir / "KEPT0001");
        ts::write_bytes(dir / "BUSY.MAI", updt::pattern(9000));
        ts::write_text(dir / "FREE.MAI", "free");
        // The files are moved in the order the search reports them. The
        // first rename is refused, so that the file is copied instead.
        plat::fault_arm(plat::FaultOp::Rename, 1);
        plat::fault_arm(c.op, c.nth);
        updt::CaptureOut out;
        upd::ClearResult r = upd::clear_db_root(no_journal, "F:\\PO");
        plat::fault_clear();
        EXPECT_EQ(out.take(),
                  "\r\nKept 1 file from the database directory in F:\\PO\\KEPT0001"
                  "\r\n1 file could not be moved and stay in the database directory");
        EXPECT_EQ(r.kept, 1);
        EXPECT_EQ(r.left, 1);
        EXPECT_EQ(ts::read_bytes(dir / "BUSY.MAI"), updt::pattern(9000));
        EXPECT_FALSE(ts::exists(dir / "KEPT0001/BUSY.MAI"));
        // The refused rename was a single one, so the second file goes the ordinary way.
        EXPECT_EQ(ts::read_text(dir / "KEPT0001/FREE.MAI"), "free");
    }
}

}  // namespace
