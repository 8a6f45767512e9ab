// The programs' command lines and answers files: --help, --version and
// refused options before anything starts; an install and an upgrade answered
// by name, also where a question is asked only in some states; refused
// answers files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "platform/cli.h"
#include "testsupport.h"

namespace {

struct Program {
    const char* name;
    int failure_code;  // for a refused option
};
// The first three report success with 1, so a refusal has to be 0 for them; the others refuse with
// 2.
const Program PROGRAMS[] = {{"install", 0}, {"podirs", 0}, {"pogen", 0}, {"update", 2}, {"kvver", 2}, {"kvcheck", 2}};

// A file server volume mapped to S:, the current drive, and the sample
// distribution in A:.
struct Volume {
    // Has to stay declared before s, whose initial value is built from it.
    ts::ScratchDir dir;
    std::string s = dir / "S";
    Volume() { ts::make_dirs(s); }
    ts::Env env() const { return {{"KORVANI_DRIVE_A", ts::dist_dir()}, {"KORVANI_DRIVE_S", s}}; }
    // The file lies beside S and not in it, so tests can still expect an empty volume after a
    // refusal. Each call overwrites the same answers.txt: a program has to be finished with the
    // earlier text before the next call.
    std::string answers(const std::string& text) const {
        std::string path = dir / "answers.txt";
        ts::write_text(path, text);
        return path;
    }
    // An empty cwd stands for the root of S:, from which install is run; the upgrades pass the
    // postoffice directory instead.
    ts::RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      const std::string& cwd = "") const {
        return ts::run(ts::bin(program), args, cwd.empty() ? s : cwd, env(), input, 60);
    }
};

// Besides answering the questions, the text tries what the reader has to accept: a comment, empty
// lines, extra blanks around the equals sign, a line ending in CR LF, "yes" and "Y" for y, and
// empty disk answers. The names are in small letters, while the finished database is checked for
// capitals.
const char* const FULL_INSTALL_ANSWERS =
    "# a scripted install\n"
    "continue = y\n"
    "network-type = n\n"
    "postoffice = mainpo\n"
    "network   =   korvnet  \r\n"
    "executables = S:\\EXE\n"
    "executables-not-empty = y\n"
    "\n"
    "data = S:\\PO\n"
    "data-not-empty = yes\n"
    "start = Y\n"
    "disk-zovudo =\n"
    "disk-watcher = x\n"
    "disk-extgate = \n";

}  // namespace

TEST(CommandLine, HelpAndVersionComeBeforeAnythingElse) {
    // The working directory lies under no drive: a program that went on to
    // its start-up would stop there, or print its dialogue.
    for (const Program& p : PROGRAMS) {
        // The third set puts --help behind other arguments, to show that it is found there too.
        // The option under test is always the last element, which the checks below rely on.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--help"}, {"-h"}, {"-DB", "x", "--help"}, {"--version"}}) {
            ts::ScratchDir cwd;
            SCOPED_TRACE(std::string(p.name) + " " + args.back());
            ts::RunResult r = ts::run(ts::bin(p.name), args, cwd.path, {{"KORVANI_DRIVE_C", cwd / "none"}}, "y\n", 30);
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.err, "");
            if (args.back() == "--version") {
                EXPECT_EQ(r.out, std::string(p.name) + " (Korvani set-up and upgrade tools) release 2.00\n");
            } else {
                // Searching backwards from position 0 can match only at the very start, so the
                // result is 0 or npos.
                EXPECT_EQ(r.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << r.out;
                EXPECT_NE(r.out.find("Exit codes:"), std::string::npos) << r.out;
            }
            EXPECT_EQ(ts::list_tree(cwd.path), std::vector<std::string>{});
        }
    }
}

TEST(CommandLine, AnUnknownOptionIsRefusedOnOneLineOfStandardError) {
    for (const Program& p : PROGRAMS) {
        // "--answer" is one letter short of a real option: abbreviations are refused as well.
        for (const char* option : {"--bogus", "-x", "--answer"}) {
            Volume v;
            SCOPED_TRACE(std::string(p.name) + " " + option);
            // The input would answer the first questions, so a dialogue started by mistake would
            // show up in the output or on the volume.
            ts::RunResult r = v.run(p.name, {option}, "y\nn\n");
            EXPECT_EQ(r.exit_code, p.failure_code);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string(p.name) + ": unknown option " + option + "; see " + p.name + " --help\n");
            EXPECT_EQ(ts::list_tree(v.s), std::vector<std::string>{});
        }
    }
}

TEST(CommandLine, TheArgumentsInstallPassesAreNeverOptions) {
    // podirs takes two paths and pogen six arguments as they stand, whatever
    // they look like: a directory may be called -h.
    Volume v;
    // Has to run first: it makes the two directory trees that pogen fills below.
    ts::RunResult r = v.run("podirs", {"-h", "--version"}, "");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(ts::is_dir(v.s + "/-h"));
    EXPECT_TRUE(ts::is_dir(v.s + "/--version/MAI/MAF"));

    // The order is executables, data, network type, network, postoffice, source. The letter n
    // selects Novell, which the database check expects as type 2; the blank lines answer the disk
    // prompts.
    r = v.run("pogen", {"-h", "--version", "n", "NET", "PO", "A:"}, "\n\n");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    pot::check_database(v.s + "/--version", "NET", "PO", 2);
    EXPECT_TRUE(ts::exists(v.s + "/-h/KVVER.EXE"));
}

TEST(AnswersFile, AnInstallRunsFromTheFileAloneAndPrintsWhatATypedOneDoes) {
    // The data directory holds a file, so the question about a non-empty
    // directory comes up for it and not for the executables directory; the
    // answers by position have to know that, the file does not.
    const std::string typed = "y\nn\nmainpo\nkorvnet\nS:\\EXE\nS:\\PO\ny\nY\n\n\n";
    std::string transcript;
    // The typed run has to come first, since its output is the transcript that the run by name is
    // compared with.
    for (bool by_name : {false, true}) {
        Volume v;
        ts::make_dirs(v.s + "/PO");
        ts::write_text(v.s + "/PO/README", "left by the administrator");
        std::vector<std::string> args{"-DA"};
        if (by_name) args.insert(args.end(), {"--answers", v.answers(FULL_INSTALL_ANSWERS)});
        ts::RunResult r = v.run("install", args, by_name ? "" : typed);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        if (by_name) EXPECT_EQ(r.out, transcript);
        else transcript = r.out;
        EXPECT_NE(r.out.find("\r\nDirectory not empty, continue to install?  \by"), std::string::npos) << r.out;
        // "MAIL SYSTEM GENERATED" is 21 characters long, so this holds only when it is the very
        // end of the output, with no line break behind it.
        EXPECT_EQ(r.out.size() - r.out.rfind("MAIL SYSTEM GENERATED"), 21u) << r.out;
        pot::check_database(v.s + "/PO", "KORVNET", "MAINPO", 2);
        EXPECT_EQ(ts::read_text(v.s + "/EXE/KVVER.VER"), ts::read_text(ts::dist_dir() + "/UTIL/KVVER.VER"));
    }
}

// The exit codes tell the endings apart: 1 installed, 2 declined at the first question, 3 declined
// at the start question, 0 when standard input runs out before the questions do.
TEST(AnswersFile, QuestionsTheFileLeavesOpenAreAskedAsAlways) {
    struct Case {
        const char* what;
        // The byte-order mark below is a literal of its own because the "e" of "executables" is a
        // hexadecimal digit and would be read as part of the \xBF escape.
        const char* file;
        const char* input;  // what standard input answers, in order
        int exit_code;
    } cases[] = {
        {"the paths by name, the rest typed", "executables = S:\\EXE\ndata = S:/PO\n", "y\ni\nMAINPO\nNET\ny\n\n\n", 1},
        {"a byte-order mark in front", "\xEF\xBB\xBF" "executables = S:\\EXE\ndata = S:\\PO\n",
         "y\ni\nMAINPO\nNET\ny\n\n\n", 1},
        {"the keys by name, the names typed", "continue=y\nnetwork-type=i\nstart=y\ndisk-zovudo=\ndisk-extgate=\n",
         "MAINPO\nNET\nS:\\EXE\nS:\\PO\n", 1},
        {"declined by name", "continue = n\n", "", 2},
        {"start declined by name", "start = no\n", "y\ni\nMAINPO\nNET\nS:\\EXE\nS:\\PO\n", 3},
        {"nothing left on standard input", "continue = y\n", "", 0},
    };
    for (const Case& c : cases) {
        Volume v;
        SCOPED_TRACE(c.what);
        // Uses the joined form --answers=path; the other tests pass the path as a separate
        // argument.
        ts::RunResult r = v.run("install", {"-DA", "--answers=" + v.answers(c.file)}, c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        // Only a finished install leaves a database to check. Every such case answers i, hence
        // network type 1.
        if (c.exit_code == 1) pot::check_database(v.s + "/PO", "NET", "MAINPO", 1);
    }
}

TEST(AnswersFile, AnUpgradeRunsFromTheFileAlone) {
    // A version 2.0 postoffice is not asked for its names: the file's
    // postoffice and network answers stay unused and shift nothing.
    Volume v;
    ts::RunResult r = v.run("install", {"-DA", "--answers", v.answers(FULL_INSTALL_ANSWERS)}, "");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::string po = v.s + "/PO";
    // Leaves a reference transcript. The input goes from the network type straight to the
    // executables path, as no names are asked for. The run by name below then upgrades the same
    // postoffice again and has to print the same.
    ts::RunResult typed = v.run("update", {"-DA"}, "y\ni\nS:\\EXE\ny\n\n\n", po);
    ASSERT_EQ(typed.exit_code, 10) << typed.out << typed.err;
    const std::string file = v.answers(
        "continue = y\npostoffice = OTHER\nnetwork = OTHERNET\nnetwork-type = i\nexecutables = S:\\EXE\n"
        "start = y\ndisk-zovudo = \ndisk-extgate = \n");
    ts::RunResult named = v.run("update", {"-DA", "--answers", file}, "", po);
    EXPECT_EQ(named.exit_code, 10) << named.out << named.err;
    EXPECT_EQ(named.out, typed.out);
    // The names are still those of the install and not OTHER and OTHERNET, while the type has gone
    // from 2 (Novell) to 1.
    pot::check_database(po, "KORVNET", "MAINPO", 1);
}

// Each case breaks one rule. Question names are case-sensitive, so "Continue" is unknown;
// ABCDEFGHIJK has 11 letters, one over the limit; and update knows neither the data question nor
// the one about a non-empty executables directory, though install has both.
TEST(AnswersFile, AFileThatCannotBeUsedIsRefusedBeforeAnythingStarts) {
    struct Case {
        const char* program;
        const char* file;     // nullptr: no such file
        const char* message;  // what standard error says after the file's name
    } cases[] = {
        {"install", nullptr, ": No such file or directory"},
        {"install", "continue = y\nbogus = 1\n", " line 2: no question is named \"bogus\""},
        {"install", "Continue = y\n", " line 1: no question is named \"Continue\""},
        {"install", "continue y\n", " line 1: expected name = value"},
        {"install", "start = y\nstart = n\n", " line 2: \"start\" is answered twice"},
        {"install", "continue = sure\n", " line 1: continue: the answer must be y or n"},
        {"install", "network-type = x\n", " line 1: network-type: the answer must be i (IBM compatible) or n (Novell)"},
        {"install", "postoffice = MAIN PO\n", " line 1: postoffice: the answer must be 1 to 10 letters, digits or _"},
        {"install", "network = ABCDEFGHIJK\n", " line 1: network: the answer must be 1 to 10 letters, digits or _"},
        {"install", "data =\n", " line 1: data: the answer must not be empty"},
        {"update", "data = S:\\PO\n", " line 1: no question is named \"data\""},
        {"update", "executables-not-empty = y\n", " line 1: no question is named \"executables-not-empty\""},
    };
    for (const Case& c : cases) {
        Volume v;
        std::string path = c.file ? v.answers(c.file) : v.dir / "missing.txt";
        SCOPED_TRACE(std::string(c.program) + " " + (c.file ? c.file : "(missing)"));
        ts::RunResult r = v.run(c.program, {"--answers", path}, "y\nn\n");
        // The same codes as for a refused option in PROGRAMS.
        EXPECT_EQ(r.exit_code, std::string(c.program) == "update" ? 2 : 0);
        EXPECT_EQ(r.out, "");
        std::string prefix = std::string(c.program) + ": " + (c.file ? "" : "cannot read the answers file ");
        EXPECT_EQ(r.err, prefix + path + c.message + "\n");
        EXPECT_EQ(ts::list_tree(v.s), std::vector<std::string>{});
    }
}

TEST(AnswersFile, AnAnswerTheDialogueRefusesIsAskedAgainOnStandardInput) {
    // The file's answer is used once: a bare drive that is not available is
    // refused and the path asked again, from standard input.
    Volume v;
    ts::RunResult r = v.run("install", {"-DA", "--answers", v.answers(FULL_INSTALL_ANSWERS)}, "");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
    // The environment maps only A: and S:, so Q: is a drive that does not exist.
    const std::string file = v.answers("continue = y\nnetwork-type = n\nexecutables = Q:\nstart = y\n");
    // The first input line is the path for the repeated question, and the blank lines are for the
    // disk prompts. The start question takes nothing from here, as the file still answers it.
    ts::RunResult named = v.run("update", {"-DA", "--answers", file}, "S:\\EXE\n\n\n", v.s + "/PO");
    EXPECT_EQ(named.exit_code, 10) << named.out << named.err;
    const std::string prompt = "\r\n\r\n\r\nEnter drive, path for executables:  ";
    // The prompt appears twice with the refusal between, and the start question follows directly,
    // so no other question was repeated.
    EXPECT_NE(named.out.find(prompt + "\r\nInvalid drive \"Q:\"" + prompt + "\r\n\r\n\r\nStart update process"),
              std::string::npos)
        << named.out;
}

TEST(AnswersFile, EveryNameIsInTheHelpAndTheManualPage) {
    for (auto [program, which] : {std::pair{"install", plat::AnswersFor::Install}, {"update", plat::AnswersFor::Update}}) {
        ts::RunResult help = ts::run(ts::bin(program), {"--help"}, ts::dist_dir(), {}, "", 30);
        std::string page = ts::read_text(std::string(KV_SOURCE_DIR) + "/docs/man/" + program + ".1");
        // The names come from the table the programs themselves use, so a newly added question
        // fails here until both texts mention it.
        for (const std::string& name : plat::answer_names(which)) {
            std::string in_roff;
            // A manual page may write a hyphen as \-, so disk-zovudo is also looked for as
            // disk\-zovudo.
            for (char c : name) in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(help.out.find(name), std::string::npos) << program << " --help lacks " << name;
            EXPECT_TRUE(page.find(name) != std::string::npos || page.find(in_roff) != std::string::npos)
                << program << ".1 lacks " << name;
        }
    }
}
