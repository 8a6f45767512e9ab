// update on a real terminal: keys read raw, the interrupt key at a question,
// at a line answer and at the copier's disk prompt, and the terminal put back
// each time.
#include <gtest/gtest.h>

#include "helpers.h"
#include "pty.h"

using updt::Bytes;

namespace {

const char* const INTERRUPTED = "\r\nInterrupted, update stopped\r\n";

// A key typed before update reads it is thrown away as type-ahead, so a key
// is sent only once the terminal is in raw mode.
bool reading_a_key(const termios& t) { return (t.c_lflag & ICANON) == 0; }

void press(ts::PtyRun& run, const char* key) {
    ASSERT_TRUE(run.wait_for_settings(reading_a_key));
    run.send(key);
}

// The interrupt key too: sent while the line is still cooked, the terminal
// would echo it as ^C before update reads a key.
void interrupt_at_a_key(ts::PtyRun& run) {
    ASSERT_TRUE(run.wait_for_settings(reading_a_key));
    run.interrupt();
}

struct OnATerminal : ::testing::Test {
    updt::Volume v;
    void SetUp() override {
        for (const auto& d : updt::db_dir_names()) ts::make_dirs(v.po() + "/" + d);
        Bytes master(176, 0);
        master[150] = 1;
        ts::write_bytes(v.po() + "/GLB/MASTER.GLB", master);
        ts::make_dirs(v.exe());
    }
    void expect_ended(ts::PtyRun& run, const std::string& tail) {
        EXPECT_EQ(run.wait_exit(), 2) << run.output();
        EXPECT_FALSE(run.timed_out());
        const std::string& out = run.output();
        EXPECT_TRUE(out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
            << out;
        EXPECT_TRUE(ts::same_settings(run.settings(), run.initial_settings()));
    }
};

TEST_F(OnATerminal, KeysAreReadRawAndTheInterruptEndsAQuestion) {
    ts::PtyRun run(ts::bin("update"), {"-DA"}, v.po(), v.env());
    ASSERT_TRUE(run.wait_for("Continue with update (y/n)?:  "));
    // One key, no Enter: a raw read takes it at once, without echo.
    press(run, "y");
    ASSERT_TRUE(run.wait_for("\by\n\n\n\n\rEnter network type (i = IBM compatible, n = Novell):  "));
    interrupt_at_a_key(run);
    expect_ended(run, std::string("(i = IBM compatible, n = Novell):  ") + INTERRUPTED);
    EXPECT_EQ(ts::read_bytes(v.po() + "/GLB/MASTER.GLB")[150], 1);
}

TEST_F(OnATerminal, TheInterruptEndsALineAnswer) {
    ts::PtyRun run(ts::bin("update"), {"-DA"}, v.po(), v.env());
    ASSERT_TRUE(run.wait_for("Continue with update (y/n)?:  "));
    press(run, "y");
    ASSERT_TRUE(run.wait_for("Novell):  "));
    press(run, "n");
    ASSERT_TRUE(run.wait_for("Enter drive, path for executables:  "));
    run.send("F:\\EX");
    ASSERT_TRUE(run.wait_for("F:\\EX"));  // the terminal's own echo
    run.interrupt();
    EXPECT_EQ(run.wait_exit(), 2) << run.output();
    EXPECT_NE(run.output().find(INTERRUPTED), std::string::npos) << run.output();
    EXPECT_TRUE(ts::same_settings(run.settings(), run.initial_settings()));
}

TEST_F(OnATerminal, TheInterruptAtADiskPromptEndsWithTwo) {
    ts::PtyRun run(ts::bin("update"), {"-DA"}, v.po(), v.env());
    ASSERT_TRUE(run.wait_for("Continue with update (y/n)?:  "));
    press(run, "y");
    ASSERT_TRUE(run.wait_for("Novell):  "));
    press(run, "n");
    ASSERT_TRUE(run.wait_for("Enter drive, path for executables:  "));
    run.send("F:\\EXE\r");
    ASSERT_TRUE(run.wait_for("Start update process (y/n)?:  "));
    press(run, "y");
    ASSERT_TRUE(run.wait_for("Insert ZOVUDO/WATCHER DISK in drive, press any key to continue\r\n"));
    interrupt_at_a_key(run);
    expect_ended(run, "press any key to continue\r\n\r\nInterrupted\r\n");
    // The steps before the copier are done; the run can simply be repeated.
    EXPECT_EQ(ts::read_bytes(v.po() + "/GLB/MASTER.GLB")[150], 2);
}

}  // namespace
