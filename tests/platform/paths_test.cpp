// Drives, current directories and the translation of path texts.

#include "fixture.h"

#include <cctype>
#include <filesystem>
#include <functional>

namespace {

using PathsTest = PlatformTest;

TEST_F(PathsTest, LookupIgnoresCaseAtEveryComponent) {
    layer::make_dirs(host("Data/MixedCase"));
    layer::write_text(host("Data/MixedCase/File.Txt"), "x");

    std::string h;
    for (const char* spelling : {"data\\mixedcase\\file.txt", "DATA\\MIXEDCASE\\FILE.TXT", "dAtA/mIxEdCaSe/FiLe.TxT"}) {
        SCOPED_TRACE(spelling);
        ASSERT_TRUE(plat::host_path(spelling, h));
        EXPECT_EQ(h, host("Data/MixedCase/File.Txt"));
        int handle = plat::open_file(spelling, plat::ACCESS_READ | plat::SHARE_DENY_NONE);
        EXPECT_GT(handle, 0);
        plat::close_file(handle);
    }
    // A missing last component is kept as given; a missing directory on the
    // way fails.
    ASSERT_TRUE(plat::host_path("DATA\\mixedcase\\New.Txt", h));
    EXPECT_EQ(h, host("Data/MixedCase/New.Txt"));
    EXPECT_FALSE(plat::host_path("DATA\\nowhere\\File.Txt", h));
    EXPECT_EQ(plat::open_file("DATA\\nowhere\\File.Txt", plat::ACCESS_READ), -1);
    // A NUL byte would cut the host path short: refused.
    EXPECT_FALSE(plat::host_path(std::string_view("Data\0x", 6), h));
}

TEST_F(PathsTest, CreatedNamesAreUpperCaseExceptKeepCase) {
    int h = plat::create_file("new.txt");
    ASSERT_GT(h, 0);
    plat::close_file(h);
    EXPECT_TRUE(plat::make_dir("sub"));
    EXPECT_TRUE(plat::make_dir_keep_case("Target"));
    EXPECT_TRUE(plat::make_dir("Target\\inner"));
    // An existing name in another case is the same file, not a second one.
    layer::write_text(host("lower.txt"), "old");
    h = plat::create_file("LOWER.TXT");
    ASSERT_GT(h, 0);
    plat::close_file(h);
    EXPECT_FALSE(plat::make_dir("SUB"));

    EXPECT_EQ(layer::list_tree(root), (std::vector<std::string>{"NEW.TXT", "SUB/", "Target/", "Target/INNER/", "lower.txt"}));
    EXPECT_EQ(layer::read_text(host("lower.txt")), "");
}

TEST_F(PathsTest, CurrentDriveIsTheLongestMappedPrefix) {
    layer::make_dirs(host("f/PO/GLB"));
    set_env("KORVANI_DRIVE_F", host("f"));
    ASSERT_TRUE(layer::chdir(host("f/PO/GLB")));

    EXPECT_EQ(plat::current_drive(), 'F');
    std::string dir;
    ASSERT_TRUE(plat::drive_current_dir('f', dir));
    EXPECT_EQ(dir, "PO\\GLB");
    // C: is still the host root, and remembers no directory of its own.
    ASSERT_TRUE(plat::drive_current_dir('C', dir));
    EXPECT_EQ(dir, "");

    set_env("KORVANI_DRIVE_G", host("f/PO"));
    EXPECT_EQ(plat::current_drive(), 'G');
    ASSERT_TRUE(plat::drive_current_dir('G', dir));
    EXPECT_EQ(dir, "GLB");

    ASSERT_TRUE(layer::chdir(host("f")));
    EXPECT_EQ(plat::current_drive(), 'F');
    ASSERT_TRUE(plat::drive_current_dir('F', dir));
    EXPECT_EQ(dir, "");
}

TEST_F(PathsTest, OtherDrivesKeepTheirOwnCurrentDirectory) {
    layer::make_dirs(host("h/WORK/DEEP"));
    layer::make_dirs(host("h/OTHER"));
    layer::write_text(host("h/WORK/NOTE.TXT"), "note");
    set_env("KORVANI_DRIVE_H", host("h"));
    set_env("KORVANI_CWD_H", "\\work");

    std::string dir;
    ASSERT_TRUE(plat::drive_current_dir('h', dir));
    EXPECT_EQ(dir, "work");
    std::string h;
    ASSERT_TRUE(plat::host_path("H:note.txt", h));
    EXPECT_EQ(h, host("h/WORK/NOTE.TXT"));
    ASSERT_TRUE(plat::host_path("h:deep\\..\\note.txt", h));
    EXPECT_EQ(h, host("h/WORK/NOTE.TXT"));

    // Changing another drive's directory leaves the current drive and the
    // host working directory alone.
    ASSERT_TRUE(plat::change_dir("H:\\other"));
    EXPECT_EQ(plat::current_drive(), 'C');
    ASSERT_TRUE(plat::drive_current_dir('H', dir));
    EXPECT_EQ(dir, "OTHER");
    EXPECT_EQ(layer::getcwd(), root);
    EXPECT_FALSE(plat::change_dir("H:\\missing"));
    EXPECT_FALSE(plat::change_dir("H:\\work\\note.txt"));

    // The remembered directory may also be given with its drive letter.
    set_env("KORVANI_CWD_H", "h:WORK\\DEEP");
    ASSERT_TRUE(plat::drive_current_dir('H', dir));
    EXPECT_EQ(dir, "WORK\\DEEP");

    // On the current drive it is the host working directory that changes.
    ASSERT_TRUE(plat::change_dir("h"));
    EXPECT_EQ(layer::getcwd(), host("h"));
    EXPECT_EQ(plat::current_drive(), 'H');
}

TEST_F(PathsTest, TheWorkingDirectoryFollowsTheLayersOwnChanges) {
    layer::make_dirs(host("w/A/SUB"));
    layer::write_text(host("w/A/SUB/NOTE.TXT"), "note");
    set_env("KORVANI_DRIVE_W", host("w"));
    ASSERT_TRUE(layer::chdir(host("w")));
    ASSERT_TRUE(plat::change_dir("a\\sub"));
    EXPECT_EQ(plat::current_directory_text(), "W:\\A\\SUB");
    std::string h;
    ASSERT_TRUE(plat::host_path("note.txt", h));
    EXPECT_EQ(h, host("w/A/SUB/NOTE.TXT"));

    // Renaming a directory above the working directory moves it: the next
    // paths start from its new place.
    ASSERT_TRUE(plat::rename_file("W:\\A", "W:\\B"));
    EXPECT_EQ(plat::current_directory_text(), "W:\\B\\SUB");
    int file = plat::open_file("note.txt", plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    EXPECT_GT(file, 0);
    if (file > 0) {
        EXPECT_TRUE(plat::close_file(file));
    }

    // A change of directory behind the layer is seen once it is told so.
    ASSERT_TRUE(layer::chdir(host("w/B")));
    EXPECT_EQ(plat::current_directory_text(), "W:\\B");
    ASSERT_TRUE(plat::change_dir("sub"));
    EXPECT_EQ(layer::getcwd(), host("w/B/SUB"));
}

TEST_F(PathsTest, DotDotNeverClimbsAboveADrivesRoot) {
    layer::make_dirs(host("f/PO"));
    set_env("KORVANI_DRIVE_F", host("f"));
    std::string h;
    ASSERT_TRUE(plat::host_path("F:\\..\\..\\PO\\..\\..\\x.txt", h));
    EXPECT_EQ(h, host("f/x.txt"));
    ASSERT_TRUE(plat::change_dir("F:\\PO\\..\\.."));
    std::string dir;
    ASSERT_TRUE(plat::drive_current_dir('F', dir));
    EXPECT_EQ(dir, "");
}

TEST_F(PathsTest, UnavailableDriveFailsEverything) {
    set_env("KORVANI_DRIVE_Q", host("not-there"));
    std::string dir;
    EXPECT_FALSE(plat::drive_current_dir('Q', dir));
    EXPECT_FALSE(plat::drive_current_dir('R', dir));
    EXPECT_FALSE(plat::host_path("R:\\X", dir));
    EXPECT_EQ(plat::open_file("Q:\\X", plat::ACCESS_READ), -1);
    EXPECT_EQ(plat::create_file("Q:\\X"), -1);
    EXPECT_FALSE(plat::make_dir("Q:\\X"));
    EXPECT_FALSE(plat::change_dir("Q:\\"));
    plat::FindState st;
    EXPECT_FALSE(plat::find_first("Q:\\*.*", plat::ATTR_DIRECTORY, st));
    EXPECT_EQ(plat::run_child("Q:\\PROG.EXE", {}), -1);
}

TEST_F(PathsTest, PathsHaveNoLengthLimit) {
    std::string rel;
    for (int i = 0; i < 12; ++i) {
        rel += (rel.empty() ? "" : "\\") + std::string(40, static_cast<char>('a' + i));
        ASSERT_TRUE(plat::make_dir(rel));
    }
    std::string file = rel + "\\" + std::string(60, 'z') + ".dat";
    ASSERT_GT(file.size(), 500u);
    int h = plat::create_file(file);
    ASSERT_GT(h, 0);
    EXPECT_EQ(plat::write_file(h, "long", 4), 4);
    plat::close_file(h);
    std::string found;
    ASSERT_TRUE(plat::host_path(file, found));
    EXPECT_EQ(layer::read_text(found), "long");
    EXPECT_EQ(found.substr(found.size() - 64), std::string(60, 'Z') + ".DAT");
}

TEST_F(PathsTest, WorkingDirectoryUnderNoDriveStopsTheProgram) {
    ts::make_dirs(host("c"));
    ts::make_dirs(host("elsewhere"));
    ts::RunResult r = ts::run(probe(), {"startup", "7", "drive"}, host("elsewhere"),
                              {{"KORVANI_DRIVE_C", host("c")}});
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_NE(r.err.find("is not on any available drive"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("DRIVE:"), std::string::npos);

    r = ts::run(probe(), {"startup", "7", "drive"}, host("c"), {{"KORVANI_DRIVE_C", host("c")}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "DRIVE:C:\r\n");
}

TEST_F(PathsTest, BackslashesTurnsEverySlash) {
    EXPECT_EQ(plat::backslashes("/srv/po\\x/"), "\\srv\\po\\x\\");
}

}  // namespace

namespace {

// Lookups without regard to case keep an index of the names that are not
// upper case; every change to the directory, by another program (here the
// host calls of the test) or by the layer itself, must show in the next
// lookup, whatever was looked up before.
TEST_F(PathsTest, NameLookupsSeeEveryChangeOfTheDirectory) {
    layer::make_dirs(host("D"));
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* lookup;  // the spelling looked up in D
        const char* found;   // the host name found in D, "" when none
    };
    const Step steps[] = {
        {"nothing yet", [] {}, "abc.txt", ""},
        {"another program creates it", [&] { layer::write_text(host("D/Abc.txt"), "1"); }, "ABC.TXT", "Abc.txt"},
        {"another program renames it", [&] { layer::rename(host("D/Abc.txt"), host("D/aBc.txt")); }, "abc.TXT", "aBc.txt"},
        {"another program deletes it", [&] { layer::remove_tree(host("D/aBc.txt")); }, "Abc.Txt", ""},
        {"the layer makes a directory keeping its case", [] { ASSERT_TRUE(plat::make_dir_keep_case("D\\Kept")); },
         "KEPT", "Kept"},
        {"the layer removes it", [] { ASSERT_TRUE(plat::remove_dir("d\\KEPT")); }, "kept", ""},
        {"another program creates a target", [&] { layer::write_text(host("D/Two.Txt"), "2"); }, "two.txt", "Two.Txt"},
        {"the layer renames over it", [] {
             int h = plat::create_file("D\\one.txt");
             ASSERT_GT(h, 0);
             plat::close_file(h);
             ASSERT_TRUE(plat::rename_file("D\\one.txt", "D\\TWO.TXT"));
         }, "TWO.TXT", "Two.Txt"},
        {"the renamed file's old name is gone", [] {}, "One.Txt", ""},
        {"the layer deletes it", [] { ASSERT_TRUE(plat::delete_file("d\\two.TXT")); }, "two.txt", ""},
        {"another program makes a lower-case directory", [&] { layer::make_dirs(host("D/sub")); }, "SUB", "sub"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        std::string pattern = std::string("D\\") + s.lookup;
        std::string h;
        ASSERT_TRUE(plat::host_path(pattern, h));
        plat::FindState search;
        bool found = plat::find_first(pattern, plat::ATTR_DIRECTORY, search);
        if (*s.found == '\0') {
            EXPECT_FALSE(found);
            EXPECT_EQ(h, host("D/") + s.lookup);
        } else {
            ASSERT_TRUE(found);
            std::string upper = s.found;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(search.entry.name, upper);
            EXPECT_EQ(h, host("D/") + s.found);
        }
    }
}

// A plain name finds every entry that matches it without regard to case, as
// a search with wildcards does, each reported in upper case.
TEST_F(PathsTest, PlainNameSearchFindsEverySpelling) {
    layer::make_dirs(host("D"));
    for (const char* name : {"abc.txt", "ABC.TXT", "Abc.Txt", "other.txt"}) layer::write_text(host("D/") + name, name);
    for (const char* pattern : {"D\\abc.txt", "D\\ABC.TXT", "D\\aBC.txt", "D\\a?c.txt"}) {
        SCOPED_TRACE(pattern);
        plat::FindState search;
        std::vector<std::string> names;
        for (bool more = plat::find_first(pattern, 0, search); more; more = plat::find_next(search)) {
            names.push_back(search.entry.name);
            EXPECT_EQ(search.entry.size, 7u);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"ABC.TXT", "ABC.TXT", "ABC.TXT"}));
    }
    // A path names the spelling given first, whatever the index holds.
    for (const char* name : {"abc.txt", "Abc.Txt", "ABC.TXT"}) {
        std::string h;
        ASSERT_TRUE(plat::host_path(std::string("D\\") + name, h));
        EXPECT_EQ(h, host("D/") + name);
    }
}

}  // namespace

namespace {

// The directories on the way to a name are remembered from one lookup to the
// next; another program replacing or removing one must still be seen.
TEST_F(PathsTest, DirectoriesOnTheWayFollowOtherProgramsChanges) {
    layer::make_dirs(host("D/Inner"));
    layer::write_text(host("D/Inner/F.TXT"), "first");
    std::string h;
    ASSERT_TRUE(plat::host_path("D\\INNER\\F.TXT", h));
    EXPECT_EQ(h, host("D/Inner/F.TXT"));

    layer::rename(host("D/Inner"), host("D/Old"));
    layer::make_dirs(host("D/inner"));
    layer::write_text(host("D/inner/F.TXT"), "second");
    ASSERT_TRUE(plat::host_path("D\\INNER\\F.TXT", h));
    EXPECT_EQ(h, host("D/inner/F.TXT"));
    ASSERT_TRUE(plat::host_path("D\\INNER\\NEW.TXT", h));
    EXPECT_EQ(h, host("D/inner/NEW.TXT"));
    plat::FindState search;
    ASSERT_TRUE(plat::find_first("D\\INNER\\*.TXT", 0, search));
    EXPECT_EQ(search.entry.size, 6u);

    layer::remove_tree(host("D/inner"));
    EXPECT_FALSE(plat::host_path("D\\INNER\\F.TXT", h));
    EXPECT_FALSE(plat::find_first("D\\INNER\\*.TXT", 0, search));
    int handle = plat::create_file("D\\INNER\\F.TXT");
    EXPECT_EQ(handle, -1);
    EXPECT_FALSE(layer::exists(host("D/Inner")));
}

}  // namespace
