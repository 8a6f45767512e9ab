// pogen end to end: the built program run in scratch trees with mapped
// drives, its exact console output, the files it generates and copies, and
// the tree that a failure leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "pty.h"
#include "session.h"
#include "testsupport.h"

namespace {

using pot::G_RAZEDEZ;
using pot::G_UTIL;
using pot::G_WATCHER;
using pot::G_XGATE;
using pot::G_ZOVUDO;

// A file server volume mapped to F: with the executables directory F:\EXE
// and the data directory F:\PO laid out as podirs leaves them, and the whole
// distribution in one folder mapped to A:.
struct Server {
    // dir must stay first: f and a are built from it, and members are initialised in the order of
    // their declaration.
    ts::ScratchDir dir;
    std::string f = dir / "F";
    std::string a = dir / "A";
    Server() {
        ts::make_dirs(f + "/EXE");
        pot::make_db_tree(f + "/PO");
        pot::lay_groups(a, {G_UTIL, G_RAZEDEZ, G_ZOVUDO, G_WATCHER, G_XGATE});
    }
    // A run without a fault gets no KORVANI_FAULT at all, since the variable counts as set even
    // when it is empty.
    ts::Env env(const std::string& fault = "") const {
        ts::Env e{{"KORVANI_DRIVE_A", a}, {"KORVANI_DRIVE_F", f}};
        if (!fault.empty()) e.emplace_back("KORVANI_FAULT", fault);
        return e;
    }
};

// Executables directory, data directory, network type letter, network, postoffice, source drive.
// The two names are in lower case on purpose: pogen stores and prints them as KORVNET and MAINPO.
// The letter n is network type 2.
const std::vector<std::string> kArgs = {"F:\\EXE", "F:\\PO", "n", "korvnet", "mainpo", "A:"};

// The whole distribution in one drive reads as combined disks: two prompts.
std::string combined_copying() {
    // Each insert_prompt in here needs a key, which is why the runs that go to the end are given
    // "\n\n" as input. RAZEDEZ gets no prompt, being found on the same disk as the group before
    // it.
    return pot::copying_output(G_UTIL) + pot::copying_output(G_RAZEDEZ) + pot::insert_prompt("ZOVUDO/WATCHER") +
           pot::copying_output(G_ZOVUDO) + pot::copying_output(G_WATCHER) + pot::insert_prompt("EXTGATE") +
           pot::copying_output(G_XGATE);
}

// The console output up to and including a failed generation step.
struct StepText {
    // What one generation step prints when it works and when it fails. creates lets
    // EachRefusedCreate work out which step the nth create of a run belongs to.
    const char* success;
    const char* failure;
    int creates;  // files the step creates
};
// The order is the order in which pogen works, and the tests depend on it. The creates add up to
// 23: the first eleven steps take 1 to 11, the mailbags 12 to 15, the next three steps 16 to 18,
// the network file 19 to 23. The copier's first create is therefore number 24.
const std::vector<StepText> kSteps = {
    {"  >>MODEM.GLB generated", "Error in generating MODEM.GLB", 1},
    {"  >>ACCESS.GLB generated", "Error in generating ACCESS.GLB", 1},
    {"  >>ACCESS2.GLB generated", "Error in generating ACCESS2.GLB", 1},
    {"  >>ACCESS3.GLB generated", "Error in generating ACCESS3.GLB", 1},
    {"  >>CONTROL.GLB generated", "Error in generating CONTROL.GLB", 1},
    {"  >>GLOBAL.GLB generated", "Error in generating GLOBAL.GLB", 1},
    {"  >>GROUP.GLB generated", "Error in generating GROUP.GLB", 1},
    {"  >>MASTER.GLB generated", "Error in generating MASTER.GLB", 1},
    {"  >>NETPO.GLB generated", "Error in generating NETPO.GLB", 1},
    {"  >>TID.GLB generated", "Error in generating TID.GLB", 1},
    {"  >>ADMIN.GRP generated", "Error in generating ADMIN.GRP", 1},
    {"  >>Administrator mailbag generated", "Error in generating Admin mailbag", 2},
    {"  >>Receive queue mailbag generated", "Error in generating Receive queue mailbag", 2},
    {"  >>Administrator alias file generated", "Error in generating Admin alias file", 1},
    {"  >>00000000.NME generated", "Error in generating 00000000.NME", 1},
    {"  >>00000000.GRP generated", "Error in generating Admin group file", 1},
    {"  >>Network file generated\r\n", "Error in generating Network file", 5},
};
// The index of MASTER.GLB in kSteps, counted from 0. It has to move with the row when a step is
// added before it.
constexpr size_t kMasterStep = 7;

// Builds the text from the steps before the failed one, then the error. failed_at(1) is the
// heading, the line for MODEM.GLB and "Error in generating ACCESS.GLB"; nothing may follow it,
// since pogen stops at the first failure.
std::string failed_at(size_t step) {
    std::string s = "\r\n\r\nGenerating new mail system\r\n";
    for (size_t i = 0; i < step; ++i) s += std::string("\r\n") + kSteps[i].success;
    // This line alone starts with a bare line feed and has no carriage return. It comes in
    // addition to the step's own error text.
    if (step == kMasterStep) s += "\nF:\\PO\\GLB\\MASTER.GLB specifies an existing read-only file";
    return s + "\r\n" + kSteps[step].failure + "\r\n";
}

// What a removed installation leaves on F: the two target directories.
const std::vector<std::string> kRemoved = {"EXE/", "PO/"};

// The complete run against which the others are measured. pogen's exit code is 1 when the
// installation is finished and 0 when it is not, the reverse of the usual custom, and the tests
// below rely on that.
TEST(Pogen, GeneratesCopiesAndSumsUp) {
    Server s;
    ts::RunResult r = ts::run(ts::bin("pogen"), kArgs, s.f, s.env(), "\n\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, pot::generation_output() + combined_copying() +
                         pot::summary_output("F:\\EXE", "F:\\PO", "MAINPO", "KORVNET", 2));
    // The tree is compared as a whole, so a file too many fails the test as much as a missing one.
    // The contents are checked after it, first the generated files and then the copies.
    EXPECT_EQ(ts::list_tree(s.f), pot::installed_tree("EXE", "PO"));
    pot::check_database(s.f + "/PO", "KORVNET", "MAINPO", 2);
    pot::check_copies(s.f + "/EXE", s.f + "/PO");
    ts::expect_kvcheck_clean(s.f + "/PO");
}

// Five arguments are the most that still count as too few. The usage goes to stderr with exit code
// 0, and the tree is still the bare one that Server laid out, so the arguments are counted before
// anything is created.
TEST(Pogen, FewerThanSixArgumentsPrintUsageAndCreateNothing) {
    for (size_t n : {0u, 5u}) {
        Server s;
        std::vector<std::string> args(kArgs.begin(), kArgs.begin() + static_cast<long>(n));
        ts::RunResult r = ts::run(ts::bin("pogen"), args, s.f, s.env(), "\n\n");
        EXPECT_EQ(r.exit_code, 0) << n;
        EXPECT_EQ(r.out, "") << n;
        EXPECT_EQ(r.err.rfind("\r\nUsage: pogen ", 0), 0u) << r.err;
        EXPECT_EQ(ts::list_tree(s.f), pot::bare_tree("EXE", "PO")) << n;
    }
}

struct NetworkCase {
    const char* letter;
    int network_type;
    const char* network;
    const char* postoffice;
};
void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.letter << " " << c.network << " " << c.postoffice; }

class PogenNetwork : public ::testing::TestWithParam<NetworkCase> {};

// Follows the letter and the two names to both places they end up in, the generated database and
// the printed summary. Either could be wrong while the other is right.
TEST_P(PogenNetwork, TypeLetterAndNamesReachMasterAndSummary) {
    const NetworkCase& c = GetParam();
    Server s;
    ts::RunResult r =
        ts::run(ts::bin("pogen"), {"F:\\EXE", "F:\\PO", c.letter, c.network, c.postoffice, "A:"}, s.f, s.env(), "\n\n");
    EXPECT_EQ(r.exit_code, 1);
    std::string po = c.postoffice, net = c.network;
    // The expected names are put in upper case here, so a case can be written in any spelling.
    // Digits and underscores stay as they are: z9_ becomes Z9_.
    for (char& ch : po) ch = static_cast<char>(std::toupper(ch));
    for (char& ch : net) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(r.out, pot::generation_output() + combined_copying() +
                         pot::summary_output("F:\\EXE", "F:\\PO", po, net, c.network_type));
    pot::check_database(s.f + "/PO", net, po, c.network_type);
    ts::expect_kvcheck_clean(s.f + "/PO");
}

INSTANTIATE_TEST_SUITE_P(Letters, PogenNetwork,
                         ::testing::Values(NetworkCase{"I", 1, "korvnet", "mainpo"},
                                           NetworkCase{"i", 1, "Net_2", "branch1"},
                                           NetworkCase{"N", 2, "ABCDEFGHIJ", "PO"},
                                           NetworkCase{"x", 2, "n", "z9_"}));

// Each directory is given three times: as typed, as the summary shows it, and as the host
// directory where the files must be. The last two are checked separately, so a right text over a
// wrong place is noticed.
struct ResolveCase {
    const char* name;
    const char* cwd;          // below the scratch root: F, F/WORK
    const char* cwd_g;        // KORVANI_CWD_G, or ""
    const char* exe_arg;
    const char* data_arg;
    const char* exe_shown;    // the resolved texts
    const char* data_shown;
    const char* exe_host;     // where they are, below the scratch root
    const char* data_host;
};
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class PogenResolve : public ::testing::TestWithParam<ResolveCase> {};

// F:'s current directory is the one the program is started in, below the mapped folder. G: has no
// such directory of its own in the process, so its current directory comes from KORVANI_CWD_G.
TEST_P(PogenResolve, TargetDirectories) {
    const ResolveCase& c = GetParam();
    ts::ScratchDir dir;
    ts::make_dirs(dir / "F/WORK");
    ts::make_dirs(dir / "G/WORK");
    // Both targets are made beforehand, the data directory with its whole tree, because pogen is
    // run on directories that are already laid out.
    ts::make_dirs(dir / c.exe_host);
    pot::make_db_tree(dir / c.data_host);
    pot::lay_groups(dir / "A", {G_UTIL, G_RAZEDEZ, G_ZOVUDO, G_WATCHER, G_XGATE});
    ts::Env env{{"KORVANI_DRIVE_A", dir / "A"}, {"KORVANI_DRIVE_F", dir / "F"}, {"KORVANI_DRIVE_G", dir / "G"}};
    // Left unset for an empty text, so that those cases run with G: at its root by default.
    if (*c.cwd_g) env.emplace_back("KORVANI_CWD_G", c.cwd_g);

    ts::RunResult r =
        ts::run(ts::bin("pogen"), {c.exe_arg, c.data_arg, "n", "net", "po", "A:"}, dir / c.cwd, env, "\n\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, pot::generation_output() + combined_copying() +
                         pot::summary_output(c.exe_shown, c.data_shown, "PO", "NET", 2));
    // One generated file and one copied file are enough to show that each of the two directories
    // was resolved to the right place.
    EXPECT_TRUE(ts::exists(dir / (std::string(c.data_host) + "/GLB/MASTER.GLB")));
    EXPECT_TRUE(ts::exists(dir / (std::string(c.exe_host) + "/POPKEY.EXE")));
    // A data directory at G:'s root shares it with the WORK directory of the
    // test, which the check lists as not part of the postoffice.
    std::vector<std::string> foreign;
    if (std::string(c.data_host) == "G") foreign.push_back("WORK: directory that is not part of a postoffice");
    ts::expect_kvcheck_finds(dir / c.data_host, {}, foreign);
}

// A bare drive means its current directory: "g:" with \WORK gives g:\WORK, keeping the letter as
// typed, while "F:" started in F/WORK gives F:\WORK. With a backslash after it the drive means its
// root: "G:\" is shown as G: even when the current directory is \WORK. Relative names are joined
// to the current directory, so EXE from F/WORK is F:\WORK\EXE.
INSTANTIATE_TEST_SUITE_P(
    Cases, PogenResolve,
    ::testing::Values(
        ResolveCase{"RelativeAtDriveRoot", "F", "", "EXE", "DATA", "F:\\EXE", "F:\\DATA", "F/EXE", "F/DATA"},
        ResolveCase{"RelativeBelowRoot", "F/WORK", "", "EXE", "DATA", "F:\\WORK\\EXE", "F:\\WORK\\DATA",
                    "F/WORK/EXE", "F/WORK/DATA"},
        ResolveCase{"LeadingBackslash", "F/WORK", "", "\\EXE\\", "\\PO\\", "F:\\EXE", "F:\\PO", "F/EXE", "F/PO"},
        ResolveCase{"SlashesAsBackslashes", "F/WORK", "", "/EXE/", "F:/PO/", "F:\\EXE", "F:\\PO", "F/EXE", "F/PO"},
        ResolveCase{"TrailingBackslash", "F", "", "F:\\EXE\\", "G:\\PO\\", "F:\\EXE", "G:\\PO", "F/EXE", "G/PO"},
        ResolveCase{"BareDriveAtItsRoot", "F", "", "F:\\EXE", "G:", "F:\\EXE", "G:", "F/EXE", "G"},
        ResolveCase{"BareDriveBelowItsRoot", "F", "\\WORK", "F:\\EXE", "g:", "F:\\EXE", "g:\\WORK", "F/EXE",
                    "G/WORK"},
        ResolveCase{"BareCurrentDrive", "F/WORK", "", "F:", "G:\\PO", "F:\\WORK", "G:\\PO", "F/WORK", "G/PO"},
        // A drive's root stays the root whatever the drive's current
        // directory is.
        ResolveCase{"DriveRoot", "F", "\\WORK", "F:\\EXE", "G:\\", "F:\\EXE", "G:", "F/EXE", "G"}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

// Every create of the generation refused in turn: the step that owns it
// fails, and the installation is removed. Creates of the copier make single
// files fail to copy, and the run still succeeds.
TEST(PogenFailure, EachRefusedCreate) {
    // n is not reset between the two loops. The first uses up 1 to 23 for the generation, and the
    // second goes on from 24 with one create for each file.
    int n = 1;
    for (size_t step = 0; step < kSteps.size(); ++step) {
        // A step that creates several files must fail in the same way whichever of them is
        // refused: creates 12 and 13 both have to end in "Error in generating Admin mailbag".
        for (int k = 0; k < kSteps[step].creates; ++k, ++n) {
            Server s;
            ts::RunResult r = ts::run(ts::bin("pogen"), kArgs, s.f, s.env("create:" + std::to_string(n)), "\n\n");
            EXPECT_EQ(r.exit_code, 0) << "create " << n;
            std::string want = failed_at(step);
            // The read-only text belongs to a MASTER.GLB that cannot be
            // created; a refused create says it too.
            EXPECT_EQ(r.out, want) << "create " << n;
            EXPECT_EQ(ts::list_tree(s.f), kRemoved) << "create " << n;
        }
    }
    // Pairs the next create with the next file, so the groups and their files must be listed in
    // the order in which pogen copies them.
    for (const auto& group : pot::dist_groups()) {
        for (const auto& file : group.files) {
            Server s;
            ts::RunResult r = ts::run(ts::bin("pogen"), kArgs, s.f, s.env("create:" + std::to_string(n++)), "\n\n");
            // Still 1: a file that cannot be created is reported and passed over. A failed write,
            // in contrast, ends the run and removes the installation.
            EXPECT_EQ(r.exit_code, 1) << file;
            std::string breaks = group.directory == "RAZEDEZ" ? "\r\n\r\n" : "\r\n";
            std::string copying = combined_copying();
            std::string line = "\r\nCopying: " + file;
            // The error belongs directly after the file's own "Copying:" line, and the lines after
            // it stay as they were. In the RAZEDEZ group it is set off by one more line break.
            copying.insert(copying.find(line) + line.size(), breaks + "Error in copying " + file);
            EXPECT_EQ(r.out, pot::generation_output() + copying +
                                 pot::summary_output("F:\\EXE", "F:\\PO", "MAINPO", "KORVNET", 2));
            std::vector<std::string> tree = pot::installed_tree("EXE", "PO");
            // placed is given the relative roots here, so its result has the form of the tree's
            // entries and can be taken out of the list.
            std::erase(tree, pot::placed("EXE", "PO", file));
            EXPECT_EQ(ts::list_tree(s.f), tree) << file;
        }
    }
}

// Here the read-only file is real and not a refused create, and the output must be the same for
// both. The clean-up cannot delete the file, so GLB is not empty and stays as well, while the rest
// of the data tree goes.
TEST(PogenFailure, ReadOnlyMasterStaysWithItsDirectory) {
    Server s;
    std::string master = s.f + "/PO/GLB/MASTER.GLB";
    ts::write_text(master, "an earlier master record");
    chmod(master.c_str(), 0444);
    ts::RunResult r = ts::run(ts::bin("pogen"), kArgs, s.f, s.env(), "\n\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, failed_at(kMasterStep));
    // The clean-up deletes data files without clearing their attribute.
    EXPECT_EQ(ts::list_tree(s.f), (std::vector<std::string>{"EXE/", "PO/", "PO/GLB/", "PO/GLB/MASTER.GLB"}));
    EXPECT_EQ(ts::read_text(master), "an earlier master record");
}

// Every write failing in turn, through the generation and into the copier:
// each one removes the installation; in the copier it is "Error in writing".
TEST(PogenFailure, EachFailedWriteUpToTheCopier) {
    // The number of the copier's first write is found by running and not written down, since it
    // depends on how many writes the generation makes.
    int first_copy_write = 0;
    // The limit of 100 only ends the search when no run ever reaches the copier; the assertion
    // after the loop then fails.
    for (int n = 1; n <= 100 && first_copy_write == 0; ++n) {
        Server s;
        ts::RunResult r = ts::run(ts::bin("pogen"), kArgs, s.f, s.env("write:" + std::to_string(n)), "\n\n");
        EXPECT_EQ(r.exit_code, 0) << "write " << n;
        EXPECT_EQ(ts::list_tree(s.f), kRemoved) << "write " << n;
        if (r.out.find("Error in writing") != std::string::npos) {
            first_copy_write = n;
            // popkey.exe is the first file copied, so the first write beyond the generation is its
            // own. The output ends without a line break, unlike that of a failed generation step.
            EXPECT_EQ(r.out, pot::generation_output() + "\r\nCopying: popkey.exe\r\nError in writing popkey.exe");
        } else {
            // kSteps tells how many files a step creates but not how many writes it makes, so the
            // failed step is not known here. Only the heading, some generation error and the final
            // line break are asked for.
            ASSERT_EQ(r.out.rfind("\r\n\r\nGenerating new mail system\r\n", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("\r\nError in generating "), std::string::npos) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
        }
    }
    ASSERT_GT(first_copy_write, 0);

    // A short write of the fourth file, after three read-only copies.
    Server s;
    // The first three files take one write each, so the fourth file's write is three after the
    // first: were the first number 50, this would be 53. A short write must end the run just as a
    // failed one does.
    ts::RunResult r = ts::run(ts::bin("pogen"), kArgs, s.f,
                              s.env("write:" + std::to_string(first_copy_write + 3) + ":short"), "\n\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, pot::generation_output() +
                         "\r\nCopying: popkey.exe\r\nCopying: kvver.exe\r\nCopying: kvver.ver\r\nCopying: mailflag.exe"
                         "\r\nError in writing mailflag.exe");
    // The three finished copies are read-only and still have to go. Unlike the data files, they
    // have the attribute cleared before they are deleted.
    EXPECT_EQ(ts::list_tree(s.f), kRemoved);
}

// MASTER.GLB spoilt while pogen waits at its last disk prompt: the read-back
// fails, nothing more is printed and nothing is removed.
TEST(PogenFailure, MasterThatCannotBeReadBackEndsWithoutSummary) {
    // Two ways to spoil the file, a record that is too short and no file at all, which must end
    // alike.
    for (bool truncate : {true, false}) {
        Server s;
        pot::Session p(ts::bin("pogen"), kArgs, s.f, s.env());
        ASSERT_TRUE(p.wait_for("Insert ZOVUDO/WATCHER DISK in drive, press any key to continue\r\n")) << p.out;
        p.send("\n");
        // Once the last prompt shows, MASTER.GLB has been written and its read-back still lies
        // ahead, since the copier is waiting for a key. Changing the file at this point cannot
        // collide with pogen.
        ASSERT_TRUE(p.wait_for("Insert EXTGATE DISK in drive, press any key to continue\r\n")) << p.out;
        std::string master = s.f + "/PO/GLB/MASTER.GLB";
        ts::Bytes bytes = ts::read_bytes(master);
        ASSERT_EQ(bytes.size(), 176u);
        if (truncate) {
            // The record is 176 bytes; with one byte missing it must already count as unreadable.
            bytes.resize(175);
            ts::write_bytes(master, bytes);
        } else {
            ASSERT_EQ(unlink(master.c_str()), 0);
        }
        p.send("\n");
        // The exit code is 0 although all the files were copied, because the summary could not be
        // printed. The installation stays, and a deleted MASTER.GLB is not made again.
        EXPECT_EQ(p.finish(), 0);
        EXPECT_EQ(p.out, pot::generation_output() + combined_copying());
        std::vector<std::string> tree = pot::installed_tree("EXE", "PO");
        if (!truncate) std::erase(tree, "PO/GLB/MASTER.GLB");
        EXPECT_EQ(ts::list_tree(s.f), tree);
    }
}

// One step of the person at the drive: wait for the text, change the disk, press a key.
struct Scene {
    const char* expect;  // output that must show before the action
    int insert;          // the disk put into the drive then (-1 empty, -2 unchanged)
    bool key;            // a key pressed after that
};

// disks lists the groups on each disk; first_disk and Scene::insert are indexes into it. The
// output has to agree with the scenes, with one prompt or wrong-disk text for each key pressed.
struct DiskCase {
    const char* name;
    std::vector<std::vector<int>> disks;
    int first_disk;
    std::vector<std::string> output;  // the copier's output, in pieces
    std::vector<Scene> scenes;
};
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

// Each case's scenes are filled in through cases.back(), so they must come before the next
// push_back or they would land in the wrong case.
std::vector<DiskCase> disk_cases() {
    using pot::copying_output;
    using pot::insert_prompt;
    using pot::wrong_disk;
    std::vector<DiskCase> cases;
    cases.push_back({"Combined",
                     {{G_UTIL, G_RAZEDEZ}, {G_ZOVUDO, G_WATCHER}, {G_XGATE}},
                     0,
                     {copying_output(G_UTIL), copying_output(G_RAZEDEZ), insert_prompt("ZOVUDO/WATCHER"),
                      copying_output(G_ZOVUDO), copying_output(G_WATCHER), insert_prompt("EXTGATE"),
                      copying_output(G_XGATE)},
                     {}});
    // Disk 1 carries both ZOVUDO and WATCHER, so one change serves two groups and the prompt names
    // both.
    cases.back().scenes = {{"Insert ZOVUDO/WATCHER DISK in drive, press any key to continue\r\n", 1, true},
                           {"Insert EXTGATE DISK in drive, press any key to continue\r\n", 2, true}};
    cases.push_back({"Separate",
                     {{G_UTIL}, {G_RAZEDEZ}, {G_ZOVUDO}, {G_WATCHER}, {G_XGATE}},
                     0,
                     {copying_output(G_UTIL), insert_prompt("RAZEDEZ"), copying_output(G_RAZEDEZ),
                      insert_prompt("ZOVUDO"), copying_output(G_ZOVUDO), insert_prompt("WATCHER"),
                      copying_output(G_WATCHER), insert_prompt("EXTGATE"), copying_output(G_XGATE)},
                     {}});
    // With one group on each disk the prompts name single groups, and four changes are needed
    // instead of two.
    cases.back().scenes = {{"Insert RAZEDEZ DISK in drive, press any key to continue\r\n", 1, true},
                           {"Insert ZOVUDO DISK in drive, press any key to continue\r\n", 2, true},
                           {"Insert WATCHER DISK in drive, press any key to continue\r\n", 3, true},
                           {"Insert EXTGATE DISK in drive, press any key to continue\r\n", 4, true}};
    // Wrong disks everywhere: an empty drive at the start, the old disk
    // left in at a prompt, twice at the EXTGATE prompt.
    cases.push_back({"WrongDisks",
                     {{G_UTIL}, {G_RAZEDEZ}, {G_ZOVUDO}, {G_WATCHER}, {G_XGATE}},
                     -1,
                     {wrong_disk("UTILITIES"), copying_output(G_UTIL), insert_prompt("RAZEDEZ"),
                      wrong_disk("RAZEDEZ"), copying_output(G_RAZEDEZ), insert_prompt("ZOVUDO"),
                      copying_output(G_ZOVUDO), insert_prompt("WATCHER"), copying_output(G_WATCHER),
                      insert_prompt("EXTGATE"), wrong_disk("EXTGATE"), wrong_disk("EXTGATE"),
                      copying_output(G_XGATE)},
                     {}});
    // The drive starts empty, so the first text is already a complaint, and disk 0 answers it. At
    // the RAZEDEZ prompt disk 0 is left in, which brings a second complaint before disk 1. At the
    // EXTGATE prompt disk 3 is left in and then the drive is emptied, so the same complaint comes
    // twice before disk 4 ends it.
    cases.back().scenes = {{"insert UTILITIES disk and press any key to continue", 0, true},
                           {"Insert RAZEDEZ DISK in drive, press any key to continue\r\n", -2, true},
                           {"insert RAZEDEZ disk and press any key to continue", 1, true},
                           {"Insert ZOVUDO DISK in drive, press any key to continue\r\n", 2, true},
                           {"Insert WATCHER DISK in drive, press any key to continue\r\n", 3, true},
                           {"Insert EXTGATE DISK in drive, press any key to continue\r\n", -2, true},
                           {"insert EXTGATE disk and press any key to continue", -1, true},
                           {"insert EXTGATE disk and press any key to continue", 4, true}};
    return cases;
}

class PogenDisks : public ::testing::TestWithParam<DiskCase> {};

// Drives pogen through the scenes while it runs. However many wrong disks come first, the
// installation must end the same as one made from a single folder, with exit code 1.
TEST_P(PogenDisks, AsksForEachDiskUntilItIsThere) {
    const DiskCase& c = GetParam();
    ts::ScratchDir dir;
    ts::make_dirs(dir / "F/EXE");
    pot::make_db_tree(dir / "F/PO");
    pot::DiskDrive drive(dir.path, c.disks);
    drive.insert(c.first_disk);
    pot::Session p(ts::bin("pogen"), kArgs, dir / "F",
                   {{"KORVANI_DRIVE_A", drive.drive}, {"KORVANI_DRIVE_F", dir / "F"}});
    for (const Scene& scene : c.scenes) {
        ASSERT_TRUE(p.wait_for(scene.expect)) << "waiting for " << scene.expect << " in:\n" << p.out;
        // The disk is changed before the key is sent. The other way round the copier could look
        // into the drive while the old disk was still in it.
        if (scene.insert != -2) drive.insert(scene.insert);
        if (scene.key) p.send("\n");
    }
    EXPECT_EQ(p.finish(), 1);
    std::string copier;
    for (const auto& piece : c.output) copier += piece;
    EXPECT_EQ(p.out, pot::generation_output() + copier +
                         pot::summary_output("F:\\EXE", "F:\\PO", "MAINPO", "KORVNET", 2));
    EXPECT_EQ(ts::list_tree(dir / "F"), pot::installed_tree("EXE", "PO"));
    pot::check_copies(dir / "F/EXE", dir / "F/PO");
}

INSTANTIATE_TEST_SUITE_P(Cases, PogenDisks, ::testing::ValuesIn(disk_cases()),
                         [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

// An end of input is no key: pogen must give up instead of asking for ever, say so, and clean up.
// The two parts cover the prompt for the next disk and the one for a wrong disk.
TEST(PogenInput, EndOfInputAtADiskPromptRemovesTheInstallation) {
    {
        Server s;
        ts::RunResult r = ts::run(ts::bin("pogen"), kArgs, s.f, s.env(), "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, pot::generation_output() + pot::copying_output(G_UTIL) + pot::copying_output(G_RAZEDEZ) +
                             pot::insert_prompt("ZOVUDO/WATCHER") + "\r\nEnd of input while waiting for a disk\r\n");
        EXPECT_EQ(ts::list_tree(s.f), kRemoved);
    }
    {
        // No disk in the drive at the start.
        Server s;
        // B: is not mapped, so the very first group is not found. The database has already been
        // generated by then and has to be removed too.
        ts::RunResult r = ts::run(ts::bin("pogen"), {"F:\\EXE", "F:\\PO", "n", "korvnet", "mainpo", "B:"}, s.f,
                                  s.env(), "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, pot::generation_output() + pot::wrong_disk("UTILITIES") +
                             "\r\nEnd of input while waiting for a disk\r\n");
        EXPECT_EQ(ts::list_tree(s.f), kRemoved);
    }
}

// Like the end of input, an interrupt at the prompt is caught and leads to the clean-up and exit
// code 0; it does not simply kill the process.
TEST(PogenInput, InterruptAtADiskPromptRemovesTheInstallation) {
    Server s;
    pot::Session p(ts::bin("pogen"), kArgs, s.f, s.env());
    ASSERT_TRUE(p.wait_for("Insert ZOVUDO/WATCHER DISK in drive, press any key to continue\r\n")) << p.out;
    p.interrupt();
    // The input stays open until the interrupt has shown.
    EXPECT_TRUE(p.wait_for("\r\nInterrupted\r\n")) << p.out;
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(p.out, pot::generation_output() + pot::copying_output(G_UTIL) + pot::copying_output(G_RAZEDEZ) +
                         pot::insert_prompt("ZOVUDO/WATCHER") + "\r\nInterrupted\r\n");
    EXPECT_EQ(ts::list_tree(s.f), kRemoved);
}

// The same interrupt with a real terminal in place of a pipe. Here the terminal's settings matter
// as well, since they outlive the program and would stay changed in the user's shell.
TEST(PogenOnATerminal, InterruptAtADiskPromptRestoresTheTerminal) {
    Server s;
    ts::PtyRun p(ts::bin("pogen"), kArgs, s.f, s.env());
    ASSERT_TRUE(p.wait_for("Insert ZOVUDO/WATCHER DISK in drive, press any key to continue\r\n")) << p.output();
    p.interrupt();
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
    // The text is searched for and not compared as a whole, because what a terminal shows may also
    // hold its own echo and line-end changes.
    EXPECT_NE(p.output().find("\r\nInterrupted\r\n"), std::string::npos) << p.output();
    // Compared after the program has ended, against the settings taken at the beginning.
    EXPECT_TRUE(ts::same_settings(p.settings(), p.initial_settings()));
    EXPECT_EQ(ts::list_tree(s.f), kRemoved);
}

}  // namespace
