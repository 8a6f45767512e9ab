// kvver end to end: where it looks for KVVER.VER, the bytes it copies, and its
// error lines.
#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

// The whole standard output of a run that finds no file. Such a run still exits with 0, so the
// tests tell it from a good one by this text alone.
const std::string NOT_FOUND =
    "Korvani Version Program  v1.01\r\n"
    "========================================\r\n"
    "Error: Could not find version data file!\r\n";

// A release text with line ends, a zero byte and a byte above 127, all of
// which must come out as stored.
const std::string RELEASE("Korvani 2.00\r\nline two\n\0\xFF end", 29);

// Cycles through the 23 letters A to W. 512 leaves 6 when divided by 23, so the second 512-byte
// block starts with G, and a block shown twice, left out or out of order changes the text.
std::string sized(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('A' + i % 23);
    return text;
}

// One scratch tree with a folder for each drive. scratch must stay declared before cwd, m and f,
// whose initialisers use it: members are initialised in order of declaration.
struct World {
    ts::ScratchDir scratch;
    std::string cwd = scratch / "c";  // drive C:, the working directory
    std::string m = scratch / "m";
    std::string f = scratch / "f";
    World() {
        ts::make_dirs(cwd);
        ts::make_dirs(m + "/EXE");
        ts::make_dirs(f + "/MAILEXE");
    }
    // Maps drives C and F for every run. Drive M stays unmapped unless the caller passes with_m(),
    // which is how the tests get a system without that drive.
    ts::RunResult run(const std::vector<std::string>& args, ts::Env env = {}) {
        env.push_back({"KORVANI_DRIVE_C", cwd});
        env.push_back({"KORVANI_DRIVE_F", f});
        return ts::run(ts::bin("kvver"), args, cwd, env, "", 30);
    }
    // Gives M the current directory \EXE, so that M:KVVER.VER, which names no directory, means
    // m/EXE/KVVER.VER.
    ts::Env with_m() const { return {{"KORVANI_DRIVE_M", m}, {"KORVANI_CWD_M", "\\EXE"}}; }
};

}  // namespace

// Without a -D option kvver tries drive M and then the current directory; with one it tries just
// the place named. The text shown tells which file was opened: "current" for one below c/, RELEASE
// for one elsewhere.
TEST(Kvver, WhereTheFileIsLookedFor) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool map_m;
        std::vector<std::string> files;  // below the scratch folder
        std::string out;
    } cases[] = {
        {"drive M's current directory", {}, true, {"m/EXE/KVVER.VER", "c/KVVER.VER"}, RELEASE},
        {"M lacks it: the current directory", {}, true, {"c/kvver.ver"}, "current"},
        {"no drive M: the current directory", {}, false, {"c/KVVER.VER"}, "current"},
        {"nowhere", {}, true, {}, NOT_FOUND},
        {"-Dc: no second attempt", {"-Dc"}, true, {"c/SUB/KVVER.VER"}, NOT_FOUND},
        {"-Dc finds C's current directory", {"-Dc"}, false, {"c/KVVER.VER"}, "current"},
        {"-Dm is drive M", {"-Dm"}, true, {"m/EXE/KVVER.VER"}, RELEASE},
        {"-DM lacking: no second attempt", {"-DM"}, true, {"c/KVVER.VER"}, NOT_FOUND},
        {"directory with its backslash", {"-DF:\\MAILEXE\\"}, false, {"f/MAILEXE/KVVER.VER"}, RELEASE},
        {"slashes for backslashes", {"-dF:/MAILEXE/"}, false, {"f/MAILEXE/KVVER.VER"}, RELEASE},
        {"no separator is added", {"-DF:\\MAILEXE"}, false, {"f/MAILEXEKVVER.VER"}, RELEASE},
        {"no separator: the directory's file is not it", {"-DF:\\MAILEXE"}, false, {"f/MAILEXE/KVVER.VER"}, NOT_FOUND},
        {"empty prefix: the current directory, once", {"-D"}, true, {"c/KVVER.VER"}, "current"},
        {"empty prefix does not fall back to M", {"-D"}, true, {"m/EXE/KVVER.VER"}, NOT_FOUND},
        {"the last option wins", {"-DQ", "other", "-DF:\\MAILEXE\\"}, false, {"f/MAILEXE/KVVER.VER"}, RELEASE},
        {"other arguments are ignored", {"x", "/D"}, true, {"m/EXE/KVVER.VER"}, RELEASE},
    };
    // A new World for each case, so that no file of an earlier case can be found by a later one.
    for (const Case& c : cases) {
        World w;
        for (const std::string& file : c.files) {
            // rfind with position 0 can match only at the start, so this asks whether the path
            // begins with "c/".
            bool current = file.rfind("c/", 0) == 0;
            std::string host = w.scratch / file;
            // Cuts the path at its last slash: f/MAILEXEKVVER.VER needs just f, while
            // c/SUB/KVVER.VER needs a new folder SUB.
            ts::make_dirs(host.substr(0, host.find_last_of('/')));
            ts::write_text(host, current ? "current" : RELEASE);
        }
        ts::RunResult r = w.run(c.args, c.map_m ? w.with_m() : ts::Env{});
        EXPECT_EQ(r.exit_code, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

TEST(Kvver, CopiesTheFileExactlyWhateverItsSize) {
    // The sizes lie on both sides of the 512-byte block: nothing, part of a block, one block less
    // and plus a byte, two whole blocks, and 1500, which is two blocks and 476 bytes.
    for (size_t size : {0u, 1u, 511u, 512u, 513u, 1024u, 1500u}) {
        World w;
        ts::write_text(w.cwd + "/KVVER.VER", sized(size));
        ts::RunResult r = w.run({});
        EXPECT_EQ(r.exit_code, 0) << size;
        // An empty file is shown as nothing at all: no heading, no error.
        EXPECT_EQ(r.out, sized(size)) << size;
    }
}

TEST(Kvver, AReadErrorEndsTheCopyWithWhatWasShown) {
    struct Case {
        const char* fault;
        // Bounds for the number of bytes shown. A failure at read n leaves the n - 1 blocks before
        // it, so read:3 gives exactly 2 * 512 = 1024.
        size_t fewest, most;
    } cases[] = {
        {"read:1", 0, 0},  // the file was found: no error lines either
        {"read:2", 512, 512},
        {"read:3", 1024, 1024},
        {"read:2:short", 512, 1023},  // a short block is the last one
    };
    for (const Case& c : cases) {
        World w;
        ts::write_text(w.cwd + "/KVVER.VER", sized(1500));
        ts::RunResult r = w.run({"-Dc"}, {{"KORVANI_FAULT", c.fault}});
        EXPECT_EQ(r.exit_code, 0) << c.fault;
        EXPECT_GE(r.out.size(), c.fewest) << c.fault;
        EXPECT_LE(r.out.size(), c.most) << c.fault;
        // Whatever the length, the output must be the beginning of the file, with nothing added
        // after the failure.
        EXPECT_EQ(r.out, sized(1500).substr(0, r.out.size())) << c.fault;
    }
}

TEST(Kvver, TheSampleReleaseTextHasCrLfLineEnds) {
    std::string text = ts::read_text(ts::dist_dir() + "/UTIL/KVVER.VER");
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    for (size_t i = 0; i < text.size(); ++i) {
        // The test for i > 0 comes first, so that a line feed at the very start fails the check
        // instead of reading before the text.
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << i;
        }
    }
    World w;
    // Calls ts::run directly, without the drives that World::run maps. The option ends in a slash
    // because kvver puts the file name straight after the prefix.
    ts::RunResult r = ts::run(ts::dist_dir() + "/UTIL/KVVER.EXE", {"-D" + (ts::dist_dir() + "/UTIL/")}, w.cwd, {}, "", 30);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, text);
}

// One World serves all the cases, since none of them writes a file. It comes before the table
// because the expected messages contain its host paths.
TEST(Kvver, NamesThePlacesItLookedInOnStandardError) {
    World w;
    struct Case {
        std::vector<std::string> args;
        bool map_m;
        std::string err;
    } cases[] = {
        {{}, true,
         "kvver: could not open M:KVVER.VER (" + w.m + "/EXE/KVVER.VER) nor KVVER.VER (" + w.cwd + "/KVVER.VER)\n"},
        {{}, false, "kvver: could not open M:KVVER.VER (its drive is not available) nor KVVER.VER (" + w.cwd +
                        "/KVVER.VER)\n"},
        {{"-Dc"}, true, "kvver: could not open C:KVVER.VER (" + w.cwd + "/KVVER.VER)\n"},
        {{"-DF:\\MAILEXE"}, false, "kvver: could not open F:\\MAILEXEKVVER.VER (" + w.f + "/MAILEXEKVVER.VER)\n"},
    };
    for (const Case& c : cases) {
        ts::RunResult r = w.run(c.args, c.map_m ? w.with_m() : ts::Env{});
        EXPECT_EQ(r.exit_code, 0) << c.err;
        EXPECT_EQ(r.out, NOT_FOUND) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    // Found: nothing on standard error.
    ts::write_text(w.cwd + "/KVVER.VER", "current");
    // M is mapped but lacks the file, so the first attempt fails and the second succeeds. The
    // failed one must leave no message.
    ts::RunResult r = w.run({}, w.with_m());
    EXPECT_EQ(r.out, "current");
    EXPECT_EQ(r.err, "");
}
