// podirs end to end: the tree it leaves, where a typed path puts it, and its
// failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "testsupport.h"

namespace {

// Runs podirs on scratch folders that stand for drives D: and G:, then compares what it left on
// disk, its exit code and its output with what is expected. TREE lists the directories of a data
// path, tree_under puts them below a prefix and sorts them, and with adds the extra entries a case
// expects. Drives makes fresh folders for each case and passes them to podirs through the
// environment. In these tests an exit code of 1 means success and 0 means failure.
const std::vector<std::string> TREE = [] {
    std::vector<std::string> dirs = {"GLB/", "MBG/", "KEY/", "GRP/", "NME/", "XTN/", "USR/", "MEM/", "MAI/",
                                     "ATT/", "FOLDERS/", "FOLDERS/LOC/", "FOLDERS/PUB/", "TPL/", "HLP/", "INF/",
                                     "LOG/", "P1/"};
    // Sixteen digits with two directories each give 32 entries, which with the 18 above make the
    // 50 that the first test counts.
    for (char digit : std::string("0123456789ABCDEF")) {
        dirs.push_back(std::string("MAI/MA") + digit + "/");
        dirs.push_back(std::string("ATT/AT") + digit + "/");
    }
    return dirs;
}();

// The tree below prefix ("" or "PO/"), sorted like ts::list_tree.
std::vector<std::string> tree_under(const std::string& prefix) {
    std::vector<std::string> out;
    // An empty prefix stands for a drive's root, which has no entry of its own in a listing.
    if (!prefix.empty()) out.push_back(prefix);
    for (const std::string& d : TREE) out.push_back(prefix + d);
    // TREE is not in sorted order, so without this sort the vector comparison with ts::list_tree
    // would fail.
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the list by value, so the caller's copy stays as it was, and sorts again because the
// additions land at the end.
std::vector<std::string> with(std::vector<std::string> list, const std::vector<std::string>& more) {
    list.insert(list.end(), more.begin(), more.end());
    std::sort(list.begin(), list.end());
    return list;
}

struct Drives {
    // Must stay the first member: members are initialised in the order they are declared, and d
    // and g are built from it.
    ts::ScratchDir scratch;
    std::string d = scratch / "d";
    std::string g = scratch / "g";
    Drives() {
        ts::make_dirs(d);
        ts::make_dirs(g);
    }
    ts::RunResult run(const std::vector<std::string>& args, const std::string& cwd, const ts::Env& more = {}) {
        ts::Env env = {{"KORVANI_DRIVE_D", d}, {"KORVANI_DRIVE_G", g}};
        env.insert(env.end(), more.begin(), more.end());
        return ts::run(ts::bin("podirs"), args, cwd, env, "", 30);
    }
};

}  // namespace

TEST(Podirs, MakesBothTargetsInTheirTypedCaseAndTheFiftyDirectories) {
    Drives w;
    ts::RunResult r = w.run({"D:\\Exe", "D:\\PoData"}, w.d);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(TREE.size(), 50u);
    // The comparison is exact, so a missing directory, an additional one or a changed letter case
    // fails the test.
    EXPECT_EQ(ts::list_tree(w.d), with(tree_under("PoData/"), {"Exe/"}));
}

TEST(Podirs, LeavesWhatExistsAndAddsWhatIsMissing) {
    Drives w;
    ts::make_dirs(w.d + "/EXE");
    ts::write_text(w.d + "/EXE/KEEP.EXE", "keep");
    ts::make_dirs(w.d + "/PO/MAI/MA3");
    ts::write_text(w.d + "/PO/MAI/MA3/00000013.MAI", "mail");
    ts::RunResult r = w.run({"D:\\EXE", "D:\\PO"}, w.d);
    EXPECT_EQ(r.exit_code, 1);
    // MAI/MA3 existed beforehand and still appears once, from tree_under; only the two files and
    // EXE have to be added.
    EXPECT_EQ(ts::list_tree(w.d), with(tree_under("PO/"), {"EXE/", "EXE/KEEP.EXE", "PO/MAI/MA3/00000013.MAI"}));
    EXPECT_EQ(ts::read_text(w.d + "/EXE/KEEP.EXE"), "keep");
}

TEST(Podirs, TypedPathsResolveLikePogenResolvesThem) {
    struct Case {
        std::string data;
        std::string cwd;  // below drive D's folder
        std::string g_cwd;
        std::string where;  // the data directory below the scratch folder
    } cases[] = {
        {"PO", "", "", "d/PO"},            // relative, at the drive's root
        {"PO", "SUB", "", "d/SUB/PO"},     // relative, below the root
        {"\\PO\\", "SUB", "", "d/PO"},     // leading backslash: the current drive
        {"/PO/", "SUB", "", "d/PO"},       // slashes stand for backslashes
        {"G:", "", "", "g"},               // bare drive at its root
        {"G:", "", "\\WORK", "g/WORK"},    // bare drive: its current directory
        {"G:\\", "", "WORK", "g"},         // a drive's root is the root, whatever its current directory
        {"g:\\PO", "", "WORK", "g/PO"},
    };
    for (const Case& c : cases) {
        Drives w;
        ts::make_dirs(w.d + "/SUB");
        ts::make_dirs(w.g + "/WORK");
        ts::Env env;
        // An empty g_cwd leaves the variable unset, which is the case of a drive that stands at
        // its root.
        if (!c.g_cwd.empty()) env.push_back({"KORVANI_CWD_G", c.g_cwd});
        std::string cwd = c.cwd.empty() ? w.d : w.d + "/" + c.cwd;
        ts::RunResult r = w.run({"D:\\EXE", c.data}, cwd, env);
        EXPECT_EQ(r.exit_code, 1) << c.data << " " << r.out;
        // One directory two levels down shows where the tree went: for "PO" typed in SUB it is
        // d/SUB/PO/MAI/MAF.
        EXPECT_TRUE(ts::is_dir(w.scratch / (c.where + "/MAI/MAF"))) << c.data;
        EXPECT_TRUE(ts::is_dir(w.d + "/EXE")) << c.data;
    }
}

TEST(Podirs, FailuresAreToldAndEndWithZero) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"D:\\EXE", "D:\\PO"}, "\r\nD:\\PO\\GLB is a file, not a directory\r\n"},
        {{"D:\\FILE", "D:\\PO"}, "\r\nD:\\FILE is a file, not a directory\r\n"},
        {{"D:\\EXE", "D:\\NO\\PO"}, "\r\nError in creating D:\\NO\\PO\r\n"},
        {{"D:\\EXE", "Q:\\PO"}, "\r\nDrive of Q:\\PO is not available\r\n"},
        {{"D:\\EXE", "Q:"}, "\r\nDrive of Q: is not available\r\n"},
        {{"D:\\EXE", "D:\\P*"}, "\r\nD:\\P*: a directory name cannot hold * or ?\r\n"},
        {{"D:\\EXE"}, "\r\nUsage: podirs <executables path> <data path>\r\n"},
        {{"D:\\EXE", "D:\\PO", "more"}, "\r\nUsage: podirs <executables path> <data path>\r\n"},
    };
    for (const Case& c : cases) {
        Drives w;
        ts::make_dirs(w.d + "/PO");
        // This file blocks the first case and FILE the second. D:\NO is deliberately not made, so
        // the third case shows that podirs does not create a missing parent, and no folder is set
        // for drive Q.
        ts::write_text(w.d + "/PO/GLB", "a plain file where a directory must go");
        ts::write_text(w.d + "/FILE", "x");
        ts::RunResult r = w.run(c.args, w.d);
        EXPECT_EQ(r.exit_code, 0) << c.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.out);
    }
}
