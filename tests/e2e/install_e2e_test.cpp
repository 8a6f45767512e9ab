// Whole installations from the sample distribution: install runs podirs and
// pogen from the distribution's INSTALL folder, and kvver then shows the
// release text from the executables directory. Through pipes the console
// output is compared byte for byte; on a pseudo-terminal the terminal's
// settings are compared before and after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "pty.h"
#include "testsupport.h"

namespace {

// A file server volume mapped to S:, the current drive, and the sample
// distribution in A:.
struct Volume {
    ts::ScratchDir dir;
    std::string s = dir / "S";
    Volume() { ts::make_dirs(s); }
    ts::Env env(const std::string& fault = "") const {
        ts::Env e{{"KORVANI_DRIVE_A", ts::dist_dir()}, {"KORVANI_DRIVE_S", s}};
        if (!fault.empty()) e.emplace_back("KORVANI_FAULT", fault);
        return e;
    }
};

// The answers: continue, Novell, the two names, the two paths, start.
const std::string kAnswers = "y\nn\nmainpo\nkorvnet\nS:\\EXE\nS:\\PO\ny\n";
// The sample distribution lies in one drive and so reads as combined disks:
// a key for the ZOVUDO/WATCHER prompt and one for the EXTGATE prompt.
const std::string kDiskKeys = "\n\n";

std::string dialogue() {
    std::string s = "\r\n\r\n\r\nThis program will prompt you for:";
    s += "\r\n\r\n 1) network type you are installing on (IBM compatible or Novell)";
    s += "\r\n\r\n 2) a name for the postoffice you are installing (1 to 10 characters)";
    s += "\r\n\r\n 3) a name for the network (organization) this postoffice resides at";
    s += "\r\n    (1 to 10 characters)";
    s += "\r\n\r\n 4) a drive, path to install the Korvani executables in";
    s += "\r\n\r\n 5) a drive, path to install the Korvani database in (NOTE:";
    s += "\r\n    this must be a different drive, path than for the executables)";
    s += "\r\n\r\nYou should have prepared empty subdirectories for 4) and 5) on the";
    s += "\r\nfile server prior to running Install.";
    s += "\r\n\r\nContinue with install (y/n)?:  \by";
    s += "\r\n\r\n\r\n\r\n\r\nEnter network type (i = IBM compatible, n = Novell):  \bn";
    s += "\r\n\r\nEnter name for the postoffice (max. 10 chars):  ";
    s += "\r\nEnter name for the network (max. 10 chars):  ";
    s += "\r\nEnter drive, path for executables:  ";
    s += "\r\n\r\nEnter drive, path for data files:  ";
    s += "\r\n\r\n\r\nStart installation process (y/n)?:  \by";
    return s;
}

std::string combined_copying() {
    return pot::copying_output(pot::G_UTIL) + pot::copying_output(pot::G_RAZEDEZ) +
           pot::insert_prompt("ZOVUDO/WATCHER") + pot::copying_output(pot::G_ZOVUDO) +
           pot::copying_output(pot::G_WATCHER) + pot::insert_prompt("EXTGATE") + pot::copying_output(pot::G_XGATE);
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Every file copied with the distribution's bytes, its time (in the old
// system's two-second steps) and the read-only attribute.
void check_copies_of_sample(const std::string& root) {
    for (const auto& g : pot::dist_groups()) {
        for (const auto& f : g.files) {
            std::string from = ts::dist_dir() + "/" + g.directory + "/" + upper(f);
            std::string to = root + "/" + pot::placed("EXE", "PO", f);
            struct stat src {}, dst {};
            ASSERT_EQ(stat(from.c_str(), &src), 0) << from;
            ASSERT_EQ(stat(to.c_str(), &dst), 0) << to;
            EXPECT_EQ(ts::read_bytes(to), ts::read_bytes(from)) << to;
            EXPECT_EQ(dst.st_mtime, src.st_mtime - src.st_mtime % 2) << to;
            EXPECT_EQ(dst.st_mode & S_IWUSR, 0u) << to << " is not read-only";
        }
    }
}

TEST(Installation, FromTheSampleDistribution) {
    Volume v;
    ts::RunResult r = ts::run(ts::bin("install"), {"-DA"}, v.s, v.env(), kAnswers + kDiskKeys);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, dialogue() + pot::generation_output() + combined_copying() +
                         pot::summary_output("S:\\EXE", "S:\\PO", "MAINPO", "KORVNET", 2) +
                         "\r\n\r\nMAIL SYSTEM GENERATED");
    EXPECT_EQ(ts::list_tree(v.s), pot::installed_tree("EXE", "PO"));
    pot::check_database(v.s + "/PO", "KORVNET", "MAINPO", 2);
    check_copies_of_sample(v.s);
    ts::expect_kvcheck_clean(v.s + "/PO");

    // The release text, from the executables directory.
    ts::RunResult ver = ts::run(ts::bin("kvver"), {"-DS:\\EXE\\"}, v.s, v.env());
    EXPECT_EQ(ver.exit_code, 0);
    EXPECT_EQ(ver.out, ts::read_text(ts::dist_dir() + "/UTIL/KVVER.VER"));
}

struct FailureCase {
    const char* name;
    const char* fault;
    std::string input;
    std::string pogen_output;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InstallationFails : public ::testing::TestWithParam<FailureCase> {};

// pogen fails, removes what it made and ends with 0; install says so and
// ends with 0. The target directories that podirs made stay.
TEST_P(InstallationFails, RemovesTheInstallation) {
    const FailureCase& c = GetParam();
    Volume v;
    ts::RunResult r = ts::run(ts::bin("install"), {"-DA"}, v.s, v.env(c.fault), c.input);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, dialogue() + c.pogen_output + "\r\nError in generating MAIL SYSTEM");
    EXPECT_EQ(ts::list_tree(v.s), (std::vector<std::string>{"EXE/", "PO/"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationFails,
    ::testing::Values(
        FailureCase{"RefusedCreate", "create:1", kAnswers + kDiskKeys,
                    "\r\n\r\nGenerating new mail system\r\n\r\nError in generating MODEM.GLB\r\n"},
        FailureCase{"EndOfInputAtADiskPrompt", "", kAnswers,
                    pot::generation_output() + pot::copying_output(pot::G_UTIL) +
                        pot::copying_output(pot::G_RAZEDEZ) + pot::insert_prompt("ZOVUDO/WATCHER") +
                        "\r\nEnd of input while waiting for a disk\r\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// On a terminal: the same dialogue typed, then a key at each disk prompt or
// the interrupt key at the first one. Either way the terminal ends exactly
// as it was.
bool reads_a_key(const termios& t) { return (t.c_lflag & ICANON) == 0; }

// A key read throws away what was typed before it: a key is sent only once
// the terminal has been switched for the read.
void press_key(ts::PtyRun& p, const char* key) {
    ASSERT_TRUE(p.wait_for_settings(reads_a_key)) << p.output();
    p.send(key);
}

void type_dialogue(ts::PtyRun& p) {
    struct Step {
        const char* prompt;
        const char* keys;
        bool key;
    };
    for (const Step& step : {Step{"Continue with install (y/n)?:  ", "y", true},
                             Step{"(i = IBM compatible, n = Novell):  ", "n", true},
                             Step{"Enter name for the postoffice (max. 10 chars):  ", "mainpo\r", false},
                             Step{"Enter name for the network (max. 10 chars):  ", "korvnet\r", false},
                             Step{"Enter drive, path for executables:  ", "S:\\EXE\r", false},
                             Step{"Enter drive, path for data files:  ", "S:\\PO\r", false},
                             Step{"Start installation process (y/n)?:  ", "y", true}}) {
        ASSERT_TRUE(p.wait_for(step.prompt)) << "waiting for " << step.prompt << " in:\n" << p.output();
        if (step.key) {
            ASSERT_NO_FATAL_FAILURE(press_key(p, step.keys));
        } else {
            p.send(step.keys);
        }
    }
}

TEST(InstallationOnATerminal, FullRunLeavesTheTerminalAsItWas) {
    Volume v;
    ts::PtyRun p(ts::bin("install"), {"-DA"}, v.s, v.env());
    ASSERT_NO_FATAL_FAILURE(type_dialogue(p));
    for (const char* prompt : {"Insert ZOVUDO/WATCHER DISK in drive, press any key to continue\r\n",
                               "Insert EXTGATE DISK in drive, press any key to continue\r\n"}) {
        ASSERT_TRUE(p.wait_for(prompt)) << p.output();
        ASSERT_NO_FATAL_FAILURE(press_key(p, " "));
    }
    EXPECT_EQ(p.wait_exit(), 1) << p.output();
    EXPECT_NE(p.output().find("\r\n\r\nMAIL SYSTEM GENERATED"), std::string::npos) << p.output();
    EXPECT_TRUE(ts::same_settings(p.settings(), p.initial_settings()));
    EXPECT_EQ(ts::list_tree(v.s), pot::installed_tree("EXE", "PO"));
    ts::expect_kvcheck_clean(v.s + "/PO");
}

TEST(InstallationOnATerminal, InterruptAtADiskPromptRemovesTheInstallation) {
    Volume v;
    ts::PtyRun p(ts::bin("install"), {"-DA"}, v.s, v.env());
    ASSERT_NO_FATAL_FAILURE(type_dialogue(p));
    ASSERT_TRUE(p.wait_for("Insert ZOVUDO/WATCHER DISK in drive, press any key to continue\r\n")) << p.output();
    p.interrupt();
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
    EXPECT_NE(p.output().find("\r\nInterrupted\r\n\r\nError in generating MAIL SYSTEM"), std::string::npos)
        << p.output();
    EXPECT_TRUE(ts::same_settings(p.settings(), p.initial_settings()));
    EXPECT_EQ(ts::list_tree(v.s), (std::vector<std::string>{"EXE/", "PO/"}));
}

}  // namespace
