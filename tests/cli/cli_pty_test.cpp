// An answers file on a terminal: the questions it leaves open are asked on
// the terminal as always (a key raw, without echo), and the terminal is left
// as it was found.
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <fstream>

#include "fixture.h"
#include "pty.h"
#include "testsupport.h"

namespace {

bool reading_a_key(const termios& t) { return (t.c_lflag & ICANON) == 0; }
bool never(const termios&) { return false; }

// True while the process is blocked waiting for input.
bool waiting_for_input(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_ppoll;
}

// Waits until the program reads a key: the terminal raw, the program blocked
// in its wait for input, so that nothing typed is thrown away as type-ahead.
bool waiting_for_a_key(ts::PtyRun& run) {
    for (int tries = 0; tries < 2000; ++tries) {
        if (waiting_for_input(run.pid()) && reading_a_key(run.settings())) return true;
        run.wait_for_settings(never, 5);
    }
    return false;
}

}  // namespace

TEST(AnswersFileOnATerminal, TheQuestionTheFileLeavesOpenIsAskedOnTheTerminal) {
    ts::ScratchDir dir;
    const std::string s = dir / "S";
    ts::make_dirs(s);
    ts::write_text(dir / "answers.txt",
                   "continue = y\npostoffice = MAINPO\nnetwork = KORVNET\nexecutables = S:\\EXE\ndata = S:\\PO\n"
                   "start = y\ndisk-zovudo =\ndisk-extgate =\n");
    ts::PtyRun run(ts::bin("install"), {"-DA", "--answers", dir / "answers.txt"}, s,
                   {{"KORVANI_DRIVE_A", ts::dist_dir()}, {"KORVANI_DRIVE_S", s}});
    const std::string network_prompt = "\r\n\r\n\r\n\r\n\r\nEnter network type (i = IBM compatible, n = Novell):  ";
    ASSERT_TRUE(run.wait_for("Continue with install (y/n)?:  \by" + network_prompt)) << run.output();
    ASSERT_TRUE(waiting_for_a_key(run)) << run.output();
    run.send("i");
    EXPECT_EQ(run.wait_exit(), 1) << run.output();
    // The key shows only as the dialogue echoes it, the file's line answers
    // not at all.
    EXPECT_NE(run.output().find(network_prompt + "\bi\r\n\r\nEnter name for the postoffice (max. 10 chars):  "
                                                 "\r\nEnter name for the network (max. 10 chars):  "),
              std::string::npos)
        << run.output();
    EXPECT_NE(run.output().find("Network Type:                  IBM Compatible\r\n\r\nMAIL SYSTEM GENERATED"),
              std::string::npos)
        << run.output();
    EXPECT_TRUE(ts::same_settings(run.settings(), run.initial_settings()));
    pot::check_database(s + "/PO", "KORVNET", "MAINPO", 1);
}
