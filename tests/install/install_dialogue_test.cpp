// install end to end through a pipe: the dialogue's exact bytes, its checks,
// the children it starts and what it makes of their outcome.
#include <gtest/gtest.h>

#include <filesystem>

#include "install_fixture.h"

using namespace installtest;

namespace {

// The log line of the fake podirs when the paths are D:\EXE and D:\DATA; tests with other paths
// cannot use it.
const std::string OK_PODIRS = "podirs|D:\\EXE|D:\\DATA\n";

// Answers a whole dialogue in the order of its questions: continue, network type, postoffice,
// network, the two paths, start. The fixed "i" is why the expected output of its users begins with
// through_names('i').
std::string answers_with_paths(const std::string& exe, const std::string& data, const std::string& start = "y") {
    return lines({"y", "i", "MAINPO", "NET", exe, data, start});
}

}  // namespace

TEST(InstallDialogue, WholeRunPrintsExactTextsAndHandsTheAnswersToTheChildren) {
    World w;
    // The keys after the last answer are for pogen, which must find them
    // unread.
    std::string input = lines({"y", "i", "MainPo", "Net_1", "D:\\EXE", "D:/DATA", "y", "k1", "k2"});
    // The fake pogen logs whatever input is left. Had the installer read ahead of its last answer,
    // k1 and k2 would be missing from the log.
    ts::RunResult r = w.run(input, {}, {{"FAKE_POGEN", "stdin"}});
    // For the installer, as for its children, 1 means success; most ways of stopping early give 0.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, through_names('i') + EXE_PATH + DATA_PATH + START + "\by" + GENERATED);
    // The data path typed with a forward slash arrives with a backslash, while the names keep
    // their case. pogen gets the network name before the postoffice name, the reverse of the order
    // they are asked in. The last of the two newlines at the end is the fake's own, the other
    // belongs to k2.
    EXPECT_EQ(w.children(), OK_PODIRS + "pogen|D:\\EXE|D:\\DATA|i|Net_1|MainPo|A:\nstdin:k1\nk2\n\n");
}

// Refusing the first question ends with 2 and refusing the last with 3, so a caller can tell them
// apart. Both take either case and echo the key as it was typed.
TEST(InstallDialogue, NoToEitherQuestionEndsWithItsCodeAndStartsNothing) {
    struct Case {
        std::string input;
        int exit_code;
        std::string out;
    } cases[] = {
        {lines({"n"}), 2, BANNER + CONTINUE + "\bn"},
        {lines({"N"}), 2, BANNER + CONTINUE + "\bN"},
        {answers_with_paths("D:\\EXE", "D:\\DATA", "n"), 3, through_names('i') + EXE_PATH + DATA_PATH + START + "\bn"},
        {answers_with_paths("D:\\EXE", "D:\\DATA", "N"), 3, through_names('i') + EXE_PATH + DATA_PATH + START + "\bN"},
    };
    for (const Case& c : cases) {
        World w;
        ts::RunResult r = w.run(c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.input;
        EXPECT_EQ(r.out, c.out) << c.input;
        EXPECT_EQ(w.children(), "") << c.input;
    }
}

TEST(InstallDialogue, YesNoQuestionsEchoEveryKeyAndRepeatTheirPrompt) {
    World w;
    // Enter is a key like any other here: it is echoed and refused.
    std::string input = lines({"x", "", "Y", "I", "MAINPO", "NET", "D:\\EXE", "D:\\DATA", "q", "Y"});
    // The newline behind a key is consumed with it: "x" and its newline are one answer, and only
    // the empty line after it counts as Enter, which is echoed as a carriage return.
    ts::RunResult r = w.run(input);
    EXPECT_EQ(r.exit_code, 1);
    // A repeated question uses its own shorter constant, CONTINUE_AGAIN or START_AGAIN, so neither
    // the banner nor the first form of the prompt may appear twice.
    std::string expected = BANNER + CONTINUE + "\bx" + CONTINUE_AGAIN + "\b\r" + CONTINUE_AGAIN + "\bY" +
                           NETWORK_TYPE + "\bI" + PO_NAME + NET_NAME + EXE_PATH + DATA_PATH + START + "\bq" +
                           START_AGAIN + "\bY" + GENERATED;
    EXPECT_EQ(r.out, expected);
}

TEST(InstallDialogue, NetworkTypeTakesTheFirstOfIAndNSilently) {
    World w;
    // The keys x, Enter and 5 are dropped without an echo or a new prompt, so the output is that
    // of a run where N came first. The upper case N is handed to pogen as typed.
    std::string input = lines({"y", "x", "", "5", "N", "MAINPO", "NET", "D:\\EXE", "D:\\DATA", "y"});
    ts::RunResult r = w.run(input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, through_names('N') + EXE_PATH + DATA_PATH + START + "\by" + GENERATED);
    EXPECT_NE(w.children().find("pogen|D:\\EXE|D:\\DATA|N|NET|MAINPO|A:\n"), std::string::npos);
}

TEST(InstallDialogue, IllegalNamesAreRefusedAndAskedAgain) {
    // One name for each reason: empty, eleven characters, a space, a hyphen, a dot, only a space,
    // and bytes outside ASCII. The accepted AbCdE_1234 shows the other side: ten characters with
    // letters of both cases, digits and the underscore.
    const char* illegal[] = {"", "ABCDEFGHIJK", "MAIN PO", "MAIN-PO", "MAIN.PO", " ", "\xE9t\xE9"};
    for (const char* name : illegal) {
        World w;
        // The postoffice name once wrong, then ten characters; the network
        // name once wrong, then in lower case, as typed.
        std::string input = lines({"y", "i", name, "AbCdE_1234", name, "branch", "D:\\EXE", "D:\\DATA", "y"});
        ts::RunResult r = w.run(input);
        EXPECT_EQ(r.exit_code, 1) << name;
        // Each error is followed by the same full prompt again, and a wrong network name does not
        // lead back to the postoffice question.
        std::string expected = BANNER + CONTINUE + "\by" + NETWORK_TYPE + "\bi" + PO_NAME + PO_NAME_ERROR + PO_NAME +
                               NET_NAME + NET_NAME_ERROR + NET_NAME + EXE_PATH + DATA_PATH + START + "\by" +
                               GENERATED;
        EXPECT_EQ(r.out, expected) << name;
        EXPECT_NE(w.children().find("pogen|D:\\EXE|D:\\DATA|i|branch|AbCdE_1234|A:\n"), std::string::npos) << name;
    }
}

TEST(InstallDialogue, EmptyOrOverlongPathEndsTheRun) {
    std::string path100 = "D:\\" + std::string(97, 'P');
    std::string path101 = path100 + "Q";
    struct Case {
        std::string exe, data;
        int exit_code;
        std::string tail;
    } cases[] = {
        {"", "D:\\DATA", 0, EXE_PATH + ILLEGAL_PATH},
        {path101, "D:\\DATA", 0, EXE_PATH + ILLEGAL_PATH},
        {"D:\\EXE", "", 0, EXE_PATH + DATA_PATH + ILLEGAL_PATH},
        {"D:\\EXE", path101, 0, EXE_PATH + DATA_PATH + ILLEGAL_PATH},
        // A hundred characters fill the field and are taken.
        {"D:\\EXE", path100, 1, EXE_PATH + DATA_PATH + START + "\by" + GENERATED},
    };
    // Unlike a wrong name, a wrong path is not asked for again: the run ends with 0 at once. The
    // accepted path of 100 also has to fit the children's argument text: D:\EXE, a space and the
    // path are 107 characters, and pogen's further 16 make 123, under the limit of 126.
    for (const Case& c : cases) {
        World w;
        ts::RunResult r = w.run(answers_with_paths(c.exe, c.data));
        EXPECT_EQ(r.exit_code, c.exit_code) << c.exe << " " << c.data;
        EXPECT_EQ(r.out, through_names('i') + c.tail) << c.exe << " " << c.data;
        if (c.exit_code == 0) {
            EXPECT_EQ(w.children(), "");
        }
    }
}

// A directory with something in it is not refused, only asked about: y goes on to the next
// question, n ends the run with 0, and any other key brings the same NOT_EMPTY text again.
TEST(InstallDialogue, NonEmptyTargetIsAskedAbout) {
    struct Case {
        std::vector<std::string> keys;
        int exit_code;
        std::string after_question;
    } cases[] = {
        {{"n"}, 0, "\bn"},
        {{"N"}, 0, "\bN"},
        {{"y"}, 1, "\by" + DATA_PATH + START + "\by" + GENERATED},
        {{"x", "Y"}, 1, "\bx" + NOT_EMPTY + "\bY" + DATA_PATH + START + "\by" + GENERATED},
    };
    for (const Case& c : cases) {
        World w;
        ts::make_dirs(w.d + "/EXE");
        ts::write_text(w.d + "/EXE/OLD.EXE", "x");
        // The keys of the case go between the program path and the data path, where the question
        // comes up. After a no, the two answers behind them are left unread.
        std::vector<std::string> answers = {"y", "i", "MAINPO", "NET", "D:\\EXE"};
        answers.insert(answers.end(), c.keys.begin(), c.keys.end());
        answers.insert(answers.end(), {"D:\\DATA", "y"});
        ts::RunResult r = w.run(lines(answers));
        EXPECT_EQ(r.exit_code, c.exit_code) << c.keys[0];
        EXPECT_EQ(r.out, through_names('i') + EXE_PATH + NOT_EMPTY + c.after_question) << c.keys[0];
        EXPECT_EQ(w.children().empty(), c.exit_code == 0) << c.keys[0];
    }
}

// The look into a directory is a convenience, not a guard: several forms of a path pass without
// it. The table fixes which ones do, so a change to path handling that widens or narrows the check
// shows up here.
TEST(InstallDialogue, WhichAnswersAreLookedIntoAndWhatCountsAsEmpty) {
    struct Case {
        std::string answer;
        bool asked;
    } cases[] = {
        {"D:", false},         // a bare drive is taken on trust
        {"D:\\DATA\\", false}, // so is a directory named with its backslash
        {"D:\\", true},        // the root holds DATA
        {"D:\\DATA", true},
        {"d:\\data", true},    // names match without regard to case
        {"\\DATA", true},
        {"D:\\ONEDIR", true},  // a single subdirectory
        {"D:\\DOTS", false},   // only its entries for itself and its parent
        {"D:\\HIDDEN", false}, // hidden entries are not looked for
        {"D:\\MISSING", false},
        {"D:\\DATA\\FILE.TXT", false},  // a plain file is no directory with entries
    };
    for (const Case& c : cases) {
        World w;
        ts::make_dirs(w.d + "/DATA");
        ts::write_text(w.d + "/DATA/FILE.TXT", "x");
        ts::make_dirs(w.d + "/ONEDIR/SUB");
        ts::make_dirs(w.d + "/DOTS");
        ts::make_dirs(w.d + "/HIDDEN");
        ts::write_text(w.d + "/HIDDEN/.profile", "x");
        // The question, when it comes, is answered no; else the data path
        // is left empty, which ends the run as well.
        ts::RunResult r = w.run(lines({"y", "i", "MAINPO", "NET", c.answer, c.asked ? "n" : ""}));
        // Both endings exit with 0, so only the output tells whether the question was asked:
        // either NOT_EMPTY with its n, or the data path prompt with its error.
        std::string next = c.asked ? NOT_EMPTY + "\bn" : DATA_PATH + ILLEGAL_PATH;
        EXPECT_EQ(r.out, through_names('i') + EXE_PATH + next) << c.answer;
        EXPECT_EQ(r.exit_code, 0) << c.answer;
    }
}

TEST(InstallDialogue, MissingDistributionIsADifferentDrive) {
    struct Case {
        const char* what;
        bool map_a;
        bool lay_children;
    } cases[] = {
        {"drive A: not available", false, true},
        {"no INSTALL folder on A:", true, false},
    };
    for (const Case& c : cases) {
        World w;
        // With the folder gone drive A: is still mapped, so this case fails at finding the child,
        // the other one at finding the drive. Both must look the same to the user.
        if (!c.lay_children) ts::remove_tree(w.dist + "/INSTALL");
        // The environment is built by hand because drive A: must be absent in one of the cases.
        ts::Env env = {{"KORVANI_DRIVE_D", w.d}, {"FAKE_CHILD_LOG", w.log}};
        if (c.map_a) env.push_back({"KORVANI_DRIVE_A", w.dist});
        ts::RunResult r = ts::run(ts::bin("install"), {}, w.d, env, answers_with_paths("D:\\EXE", "D:\\DATA"), 30);
        EXPECT_EQ(r.exit_code, 0) << c.what;
        // The distribution is first needed after the last yes, so the whole dialogue is printed
        // before DIFFERENT_DRIVE. The general GENERATION_ERROR follows it.
        EXPECT_EQ(r.out, through_names('i') + EXE_PATH + DATA_PATH + START + "\by" + DIFFERENT_DRIVE + GENERATION_ERROR)
            << c.what;
        EXPECT_EQ(w.children(), "") << c.what;
    }
}

// A child's status counts as success when it is above 0; 0 and death by a signal are failures. The
// installer reduces this to its own 1 or 0, so a 7 or 255 from a child is not passed on.
TEST(InstallDialogue, ChildOutcomes) {
    struct Case {
        const char* podirs;
        const char* pogen;
        int exit_code;
        bool pogen_runs;
    } cases[] = {
        {"exit:0", "exit:1", 0, false},
        {"kill", "exit:1", 0, false},  // a child ended by a signal has failed
        {"exit:7", "exit:1", 1, true}, // anything above 0 is success
        {"exit:1", "exit:0", 0, true},
        {"exit:1", "kill", 0, true},
        {"exit:1", "exit:255", 1, true},
    };
    for (const Case& c : cases) {
        World w;
        ts::RunResult r = w.run(answers_with_paths("D:\\EXE", "D:\\DATA"), {},
                                {{"FAKE_PODIRS", c.podirs}, {"FAKE_POGEN", c.pogen}});
        std::string label = std::string(c.podirs) + " " + c.pogen;
        EXPECT_EQ(r.exit_code, c.exit_code) << label;
        // A child that started and failed gives GENERATION_ERROR alone, without the
        // DIFFERENT_DRIVE text of a child that could not be started. Which of the two failed is
        // not told.
        EXPECT_EQ(r.out, through_names('i') + EXE_PATH + DATA_PATH + START + "\by" +
                             (c.exit_code == 1 ? GENERATED : GENERATION_ERROR))
            << label;
        std::string pogen_line = "pogen|D:\\EXE|D:\\DATA|i|NET|MAINPO|A:\n";
        // podirs is started in every case, and pogen only after podirs has succeeded. The exact
        // comparison also catches a child started twice.
        EXPECT_EQ(w.children(), OK_PODIRS + (c.pogen_runs ? pogen_line : "")) << label;
    }
}

// The option letter is taken in either case, and the drive letter goes to pogen in the case it was
// typed, so -Db gives "b:" and still finds the drive mapped as B. Arguments that are not the
// option, such as /x, are passed over.
TEST(InstallDialogue, SourceDriveOption) {
    struct Case {
        std::vector<std::string> args;
        std::string source;
    } cases[] = {
        {{"-DB"}, "B:"},
        {{"-Db"}, "b:"},
        {{"-dB"}, "B:"},
        {{"-DQ", "/x", "-DB:\\ignored"}, "B:"},  // the last wins; only its third character counts
        {{"-D", "-DB"}, "B:"},                   // a -D without its letter that a later one overrides
    };
    for (const Case& c : cases) {
        World w;
        // Only drive B holds the distribution: a child started from A: would
        // not run at all.
        ts::Env env = {{"KORVANI_DRIVE_B", w.dist}, {"KORVANI_DRIVE_D", w.d}, {"FAKE_CHILD_LOG", w.log}};
        ts::RunResult r = ts::run(ts::bin("install"), c.args, w.d, env, answers_with_paths("D:\\EXE", "D:\\DATA"), 30);
        // Success here proves that both children were found on drive B, since no other drive holds
        // them.
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_EQ(w.children(), OK_PODIRS + "pogen|D:\\EXE|D:\\DATA|i|NET|MAINPO|" + c.source + "\n") << c.args[0];
    }
}

TEST(InstallDialogue, SourceDriveOptionWithoutALetterIsRefused) {
    // Refused when it is the -D that wins.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-D"}, {"-DB", "-d"}}) {
        World w;
        // All answers are supplied, so the run cannot be ending for want of input.
        ts::RunResult r = w.run(answers_with_paths("D:\\EXE", "D:\\DATA"), args);
        EXPECT_EQ(r.exit_code, 0) << args.back();
        // The arguments are checked before the banner, so standard output stays empty and the
        // message goes to standard error. The exit code is 0, as for other failures.
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_EQ(r.err, "install: -D must be followed by the letter of the source drive\n") << args.back();
        EXPECT_EQ(w.children(), "") << args.back();
    }
}

TEST(InstallDialogue, ArgumentTextOfAChildIsLimitedTo126Characters) {
    // podirs is handed "exe data"; pogen "exe data i NET MAINPO A:", 16
    // characters more.
    auto path = [](size_t length) { return "D:\\" + std::string(length - 3, 'P'); };
    // The space between the paths counts too: 62 + 1 + 63 = 126 just fits podirs, and 55 + 1 + 54
    // + 16 = 126 just fits pogen. A text too long for podirs is reported like a missing child,
    // with DIFFERENT_DRIVE; one too long for pogen gives only GENERATION_ERROR, with podirs
    // already run.
    struct Case {
        size_t exe, data;
        std::string outcome;
        bool podirs_runs, pogen_runs;
    } cases[] = {
        {62, 63, GENERATION_ERROR, true, false},                    // 126 for podirs, 142 for pogen
        {62, 64, DIFFERENT_DRIVE + GENERATION_ERROR, false, false}, // 127 for podirs
        {55, 54, GENERATED, true, true},                            // 126 for pogen
        {55, 55, GENERATION_ERROR, true, false},                    // 127 for pogen
    };
    for (const Case& c : cases) {
        World w;
        ts::RunResult r = w.run(answers_with_paths(path(c.exe), path(c.data)));
        std::string label = std::to_string(c.exe) + "+" + std::to_string(c.data);
        // The fake pogen exits with 1 by default, so the run succeeds exactly when pogen could be
        // started.
        EXPECT_EQ(r.exit_code, c.pogen_runs ? 1 : 0) << label;
        EXPECT_EQ(r.out, through_names('i') + EXE_PATH + DATA_PATH + START + "\by" + c.outcome) << label;
        std::string log = w.children();
        EXPECT_EQ(log.find("podirs|") != std::string::npos, c.podirs_runs) << label;
        EXPECT_EQ(log.find("pogen|") != std::string::npos, c.pogen_runs) << label;
    }
}

TEST(InstallDialogue, EndOfInputAtAnyQuestionStopsWithAMessage) {
    // through_names ends with the prompt for the network name, which is why it alone is the
    // expected output when input stops after the postoffice name.
    std::string before_start = through_names('i') + EXE_PATH + DATA_PATH + START;
    struct Case {
        std::string input;
        std::string out;
    } cases[] = {
        {"", BANNER + CONTINUE},
        {lines({"x"}), BANNER + CONTINUE + "\bx" + CONTINUE_AGAIN},
        {lines({"y"}), BANNER + CONTINUE + "\by" + NETWORK_TYPE},
        {lines({"y", "x"}), BANNER + CONTINUE + "\by" + NETWORK_TYPE},
        {lines({"y", "i"}), BANNER + CONTINUE + "\by" + NETWORK_TYPE + "\bi" + PO_NAME},
        {lines({"y", "i", "BAD NAME"}), BANNER + CONTINUE + "\by" + NETWORK_TYPE + "\bi" + PO_NAME + PO_NAME_ERROR + PO_NAME},
        {lines({"y", "i", "PO"}), through_names('i')},
        {lines({"y", "i", "PO", "NET"}), through_names('i') + EXE_PATH},
        {lines({"y", "i", "PO", "NET", "D:\\EXE"}), through_names('i') + EXE_PATH + DATA_PATH},
        {lines({"y", "i", "PO", "NET", "D:\\EXE", "D:\\DATA"}), before_start},
        {lines({"y", "i", "PO", "NET", "D:\\EXE", "D:\\DATA", "x"}), before_start + "\bx" + START_AGAIN},
        {lines({"y", "i", "PO", "NET", "D:\\"}), through_names('i') + EXE_PATH + NOT_EMPTY},
        // A last line without its newline is still an answer.
        {lines({"y", "i", "PO"}) + "NET", through_names('i') + EXE_PATH},
    };
    for (const Case& c : cases) {
        World w;
        ts::make_dirs(w.d + "/SOMETHING");
        ts::RunResult r = w.run(c.input);
        // A prompt that kept repeating at the end of input would run into the time limit; this
        // names that failure before the output is compared.
        EXPECT_FALSE(r.timed_out) << c.input;
        EXPECT_EQ(r.exit_code, 0) << c.input;
        // Whatever the question, the message comes straight after the last prompt, and the run
        // ends with 0 and no child started.
        EXPECT_EQ(r.out, c.out + INPUT_ENDED) << c.input;
        EXPECT_EQ(w.children(), "") << c.input;
    }
}

TEST(InstallDialogue, RealPodirsPreparesTheTreeFromTheDistribution) {
    World w;
    // Only podirs is replaced by the real program; pogen stays the fake, whose default exit of 1
    // lets the run succeed.
    std::filesystem::copy_file(ts::bin("podirs"), w.dist + "/INSTALL/PODIRS.EXE",
                               std::filesystem::copy_options::overwrite_existing);
    // The data path has no drive or root, so it is taken relative to the directory the run starts
    // in, which is D:'s.
    ts::RunResult r = w.run(lines({"y", "n", "MAINPO", "NET", "D:\\Exe", "PoData", "y"}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, through_names('n') + EXE_PATH + DATA_PATH + START + "\by" + GENERATED);
    EXPECT_TRUE(ts::is_dir(w.d + "/Exe"));
    EXPECT_TRUE(ts::is_dir(w.d + "/PoData/MAI/MAF"));
    EXPECT_TRUE(ts::is_dir(w.d + "/PoData/FOLDERS/PUB"));
    // The real podirs writes no log line, so pogen's is the only one. It shows the relative path
    // handed on as typed, not expanded.
    EXPECT_EQ(w.children(), "pogen|D:\\Exe|PoData|n|NET|MAINPO|A:\n");
}
