// Object identifier texts, database paths, where distribution files go, the
// install file table and the clean-up of an installation.
#include <algorithm>
#include <string>
#include <vector>

#include "dbtest.h"
#include "platform/platform.h"

namespace {

// The value is unsigned and padded with zeros to eight digits: 31 is 1f and gives 0000001f. A
// value with the top bit set, such as 0xABCDEF12, still gives eight digits.
TEST(FormatObjectId, EightLowerCaseHexDigits) {
    EXPECT_EQ(db::format_object_id(0), "00000000");
    EXPECT_EQ(db::format_object_id(31), "0000001f");
    EXPECT_EQ(db::format_object_id(0xABCDEF12u), "abcdef12");
    EXPECT_EQ(db::format_object_id(0xFFFFFFFFu), "ffffffff");
}

TEST(BuildDbPath, Cases) {
    struct Case {
        const char* dir;
        const char* name;
        const char* ext;
        const char* path;
    };
    const Case cases[] = {
        {"F:\\PO", "0000001f", ".MAI", "F:\\PO\\MAI\\MAf\\0000001f.MAI"},
        {"F:\\PO", "00000010", ".MAI", "F:\\PO\\MAI\\MA0\\00000010.MAI"},
        {"F:\\PO", "0000001a", ".MAI", "F:\\PO\\MAI\\MAa\\0000001a.MAI"},
        {"F:\\PO", "0000001A", ".MAI", "F:\\PO\\MAI\\MAA\\0000001A.MAI"},
        {"F:\\PO", "0000003c", ".ATT", "F:\\PO\\ATT\\ATc\\0000003c.ATT"},
        // A one-character name gives the search pattern of its subdirectory.
        {"F:\\PO", "7", ".ATT", "F:\\PO\\ATT\\AT7\\*.ATT"},
        {"F:\\PO", "b", ".MAI", "F:\\PO\\MAI\\MAb\\*.MAI"},
        {"F:\\PO", "MODEM", ".GLB", "F:\\PO\\GLB\\MODEM.GLB"},
        {"F:\\PO", "00000001", ".MBG", "F:\\PO\\MBG\\00000001.MBG"},
        {"F:\\PO", "00000001", ".KEY", "F:\\PO\\KEY\\00000001.KEY"},
        {"F:\\PO", "ADMIN", ".NME", "F:\\PO\\NME\\ADMIN.NME"},
        {"F:\\PO", "ADMIN", ".GRP", "F:\\PO\\GRP\\ADMIN.GRP"},
        {"F:\\PO", "00000002", ".XTN", "F:\\PO\\XTN\\00000002.XTN"},
        {"F:\\PO", "00000001", ".USR", "F:\\PO\\USR\\00000001.USR"},
        {"F:\\PO", "0000000a", ".MEM", "F:\\PO\\MEM\\0000000a.MEM"},
        {"G:", "TID", ".GLB", "G:\\GLB\\TID.GLB"},
        // Without a directory, relative to the current one.
        {"", "0000001f", ".MAI", "MAI\\MAf\\0000001f.MAI"},
        {"", "5", ".MAI", "MAI\\MA5\\*.MAI"},
        {"", "CONTROL", ".GLB", "GLB\\CONTROL.GLB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db::build_db_path(c.dir, c.name, c.ext), c.path) << c.dir << " " << c.name << c.ext;
    }
}

// The directory is 3 + 200 + 1 + 150 = 354 characters, longer than the usual Windows limit of 260,
// so a path cut to a fixed length would show. Both layouts are tried, with the extra level and
// without.
TEST(BuildDbPath, LongDirectoryIsKeptWhole) {
    const std::string dir = "C:\\" + std::string(200, 'D') + "\\" + std::string(150, 'E');
    EXPECT_EQ(db::build_db_path(dir, "0000abcd", ".MAI"), dir + "\\MAI\\MAd\\0000abcd.MAI");
    EXPECT_EQ(db::build_db_path(dir, "MASTER", ".GLB"), dir + "\\GLB\\MASTER.GLB");
}

// The first argument is the program directory, the second the database. The name's last three
// characters choose: GLB, TPL, HLP and MBG go to the database, in a directory spelt as the name
// spells it, so errpoadm.glb lands in glb. A name of under three characters, P1, stays with the
// programs.
TEST(PlaceDistributionFile, Cases) {
    struct Case {
        const char* file;
        const char* path;
    };
    const Case cases[] = {
        {"ERRPOADM.GLB", "D:\\PO\\GLB\\ERRPOADM.GLB"},
        {"errpoadm.glb", "D:\\PO\\glb\\errpoadm.glb"},
        {"XFERTBL.GLB", "D:\\PO\\GLB\\XFERTBL.GLB"},
        {"KORVANI.TPL", "D:\\PO\\TPL\\KORVANI.TPL"},
        {"ZOVUDO.HLP", "D:\\PO\\HLP\\ZOVUDO.HLP"},
        {"kvver.ver", "E:\\KV\\kvver.ver"},
        {"ZOVUDO.EXE", "E:\\KV\\ZOVUDO.EXE"},
        {"UNLOADIT.COM", "E:\\KV\\UNLOADIT.COM"},
        // The last three characters of the whole name, not the extension.
        {"README.XMBG", "D:\\PO\\MBG\\README.XMBG"},
        {"FILE.P1", "E:\\KV\\FILE.P1"},
        {"P1", "E:\\KV\\P1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db::place_distribution_file("E:\\KV", "D:\\PO", c.file), c.path) << c.file;
    }
}

// A directory can be removed only when empty, so deleting from front to back needs each
// directory's contents ahead of it.
TEST(InstallFileTable, FilesBeforeTheirDirectoriesAndChildrenBeforeParents) {
    const auto& table = db::install_file_table;
    // Finds directory rows only. The -1 for a missing one is below any index, so a row whose
    // directory isn't in the table fails the comparison too.
    auto index_of_dir = [&](const std::string& name) {
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].kind == db::ENTRY_DATA_DIR && name == table[i].name) return static_cast<long>(i);
        }
        return -1L;
    };
    size_t dirs = 0, files = 0, dist = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string name = table[i].name;
        dirs += table[i].kind == db::ENTRY_DATA_DIR;
        files += table[i].kind == db::ENTRY_DATA_FILE;
        dist += table[i].kind == db::ENTRY_DIST_FILE;
        const size_t slash = name.rfind('\\');
        // GLB\ACCESS.GLB has the parent GLB; a name without a backslash has no parent row to look
        // for.
        if (slash == std::string::npos) continue;
        const long parent = index_of_dir(name.substr(0, slash));
        EXPECT_GT(parent, static_cast<long>(i)) << name << " must stand before its directory";
    }
    // The fifty directories of the tree, 16 first-level and 34 second-level.
    EXPECT_EQ(dirs, 50u);
    EXPECT_EQ(files, 25u);
    EXPECT_EQ(dist, 24u);
    EXPECT_STREQ(table.front().name, "GLB\\ACCESS.GLB");
    EXPECT_STREQ(table.back().name, "HLP");
}

// A complete installation as pogen and the copier leave it: the fifty
// directories, every data file, and every distribution file read-only.
void make_installation(const ts::ScratchDir& s) {
    ts::make_dirs(s / "KV");
    // Directories need a pass of their own: files stand before their directories in the table, so
    // a single pass would write into directories not yet made.
    for (const auto& row : db::install_file_table) {
        if (row.kind == db::ENTRY_DATA_DIR) {
            std::string rel = row.name;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            ts::make_dirs(s / ("PO/" + rel));
        }
    }
    for (const auto& row : db::install_file_table) {
        std::string rel = row.name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (row.kind == db::ENTRY_DATA_FILE) {
            ts::write_text(s / ("PO/" + rel), "data");
        } else if (row.kind == db::ENTRY_DIST_FILE) {
            // The library's own function chooses between KV and PO. It works on text paths, so the
            // result is turned into a host path for writing.
            const std::string text = db::place_distribution_file(dbt::text_path(s / "KV"), dbt::text_path(s / "PO"), rel);
            std::string host;
            ASSERT_TRUE(plat::host_path(text, host)) << text;
            ts::write_text(host, "program");
            // Set after the write, since a read-only file couldn't be written.
            ASSERT_TRUE(plat::set_read_only(text, true));
        }
    }
}

TEST(CleanUpInstallation, RemovesACompleteTree) {
    ts::ScratchDir s;
    make_installation(s);
    // 50 directories, 25 data files, 11 distribution files in GLB, TPL and HLP.
    ASSERT_EQ(ts::list_tree(s / "PO").size(), 86u);
    ASSERT_EQ(ts::list_tree(s / "KV").size(), 13u);
    db::clean_up_installation(dbt::text_path(s / "KV"), dbt::text_path(s / "PO"));
    // The two top directories stay, though empty; the read-only distribution files are gone, so
    // their attribute doesn't stop the clean-up.
    EXPECT_EQ(ts::list_tree(s.path), (std::vector<std::string>{"KV/", "PO/"}));
}

TEST(CleanUpInstallation, KeepsForeignFilesAndReadOnlyDataFiles) {
    ts::ScratchDir s;
    make_installation(s);
    // Not in the table, so it must stay, and with it MA3 and MAI, since neither is empty.
    ts::write_text(s / "PO/MAI/MA3/0000abc3.MAI", "someone's letter");
    ts::write_text(s / "KV/OTHER.EXE", "another program");
    // A data file is deleted without touching its attribute, so a read-only
    // one stays.
    ASSERT_TRUE(plat::set_read_only(dbt::text_path(s / "PO/GLB/MASTER.GLB"), true));

    db::clean_up_installation(dbt::text_path(s / "KV"), dbt::text_path(s / "PO"));
    // A refused deletion doesn't end the clean-up: MASTER.GLB stays and keeps GLB, yet the last
    // row of the table, HLP, is gone. Directories are listed with a slash at the end.
    EXPECT_EQ(ts::list_tree(s.path), (std::vector<std::string>{
                                         "KV/",
                                         "KV/OTHER.EXE",
                                         "PO/",
                                         "PO/GLB/",
                                         "PO/GLB/MASTER.GLB",
                                         "PO/MAI/",
                                         "PO/MAI/MA3/",
                                         "PO/MAI/MA3/0000abc3.MAI",
                                     }));
    EXPECT_EQ(ts::read_text(s / "PO/MAI/MA3/0000abc3.MAI"), "someone's letter");
}

// The tree above is made from the table itself; these names are spelt here on
// their own, for the two files that only the mail programs create (no
// generation run makes them) and the directories that only the preparer makes.
TEST(CleanUpInstallation, RemovesWhatTheMailProgramsAndThePreparerAdd) {
    ts::ScratchDir s;
    // KV isn't made here, so the clean-up must also bear a missing program directory. FOLDERS
    // comes into being with LOC, and can go only after LOC and PUB.
    for (const char* dir : {"PO/GLB", "PO/FOLDERS/LOC", "PO/FOLDERS/PUB", "PO/INF", "PO/P1", "PO/LOG", "PO/MEM"}) {
        ts::make_dirs(s / dir);
    }
    ts::write_text(s / "PO/GLB/MCI.GLB", "mci");
    ts::write_text(s / "PO/GLB/X400.GLB", "x400");
    db::clean_up_installation(dbt::text_path(s / "KV"), dbt::text_path(s / "PO"));
    EXPECT_EQ(ts::list_tree(s.path), (std::vector<std::string>{"PO/"}));
}

TEST(CleanUpInstallation, NothingThereIsNoHarm) {
    ts::ScratchDir s;
    ts::make_dirs(s / "PO");
    // Neither KV nor anything inside PO exists, so every deletion finds nothing. PO itself is left
    // in place.
    db::clean_up_installation(dbt::text_path(s / "KV"), dbt::text_path(s / "PO"));
    EXPECT_EQ(ts::list_tree(s.path), (std::vector<std::string>{"PO/"}));
}

}  // namespace
