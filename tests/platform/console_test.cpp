// The console on a pseudo-terminal and through a pipe, and child programs.

#include "fixture.h"
#include "pty.h"

#include <fcntl.h>
#include <signal.h>

namespace {

using ConsoleTest = PlatformTest;

bool raw_key_mode(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }

TEST_F(ConsoleTest, PipeGivesOneInputLinePerKeyAndPerLine) {
    ts::RunResult r = ts::run(probe(), {"startup", "3", "key", "key", "line", "key", "line", "key", "line"}, root, {},
                              "yes\n\nhello world\r\nabc\nlast");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "KEY?KEY:79\r\n"         // first character of "yes"
              "KEY?KEY:0d\r\n"         // an empty line is Enter
              "LINE?LINE:hello world|\r\n"
              "KEY?KEY:61\r\n"
              "LINE?LINE:last|\r\n"    // a last line without its newline
              "KEY?KEY:END\r\n"
              "LINE?LINE:END\r\n");
}

TEST_F(ConsoleTest, PipeIsNotReadAheadSoAChildReadsTheRest) {
    ts::RunResult r = ts::run(probe(), {"startup", "3", "line", "key", "child", "startup", "3", "line", "key"},
                              root, {}, "first\nsecond\nthird\nfourth\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "LINE?LINE:first|\r\n"
              "KEY?KEY:73\r\n"
              "LINE?LINE:third|\r\n"
              "KEY?KEY:66\r\n"
              "CHILD:0\r\n");
}

TEST_F(ConsoleTest, KeyOnTerminalIsRawWithoutEchoAndDropsTypeAhead) {
    ts::PtyRun pty(probe(), {"startup", "3", "line", "key", "key"}, root);
    ASSERT_TRUE(pty.wait_for("LINE?"));
    // The rest after the line is typed ahead of the key read and must go.
    pty.send("first\rzzz");
    ASSERT_TRUE(pty.wait_for("LINE:first|\r\n"));
    ASSERT_TRUE(pty.wait_for("KEY?"));
    ASSERT_TRUE(pty.wait_for_settings(raw_key_mode));
    pty.send("k");
    ASSERT_TRUE(pty.wait_for("KEY:6b\r\n")) << pty.output();
    ASSERT_TRUE(pty.wait_for("KEY?"));
    ASSERT_TRUE(pty.wait_for_settings(raw_key_mode));
    pty.send("\r");
    ASSERT_TRUE(pty.wait_for("KEY:0d\r\n")) << pty.output();
    EXPECT_EQ(pty.wait_exit(), 0);
    // The line was echoed by the terminal; the keys were not.
    EXPECT_EQ(pty.output(), "LINE?first\nzzzLINE:first|\r\nKEY?KEY:6b\r\nKEY?KEY:0d\r\n");
    EXPECT_TRUE(ts::same_settings(pty.settings(), pty.initial_settings()));
}

TEST_F(ConsoleTest, LineOnTerminalUsesItsOwnEditing) {
    ts::PtyRun pty(probe(), {"startup", "3", "line"}, root);
    ASSERT_TRUE(pty.wait_for("LINE?"));
    pty.send("abx\x7f" "c\r");
    ASSERT_TRUE(pty.wait_for("LINE:abc|\r\n")) << pty.output();
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_TRUE(ts::same_settings(pty.settings(), pty.initial_settings()));
}

TEST_F(ConsoleTest, InterruptDuringAReadRestoresTheTerminal) {
    for (const char* read : {"key", "line"}) {
        SCOPED_TRACE(read);
        ts::PtyRun pty(probe(), {"startup", "3", read, "interrupted", read}, root);
        ASSERT_TRUE(pty.wait_for("?"));
        if (std::string(read) == "key") {
            ASSERT_TRUE(pty.wait_for_settings(raw_key_mode));
        }
        pty.interrupt();
        ASSERT_TRUE(pty.wait_for(":INT\r\n")) << pty.output();
        EXPECT_TRUE(ts::same_settings(pty.settings(), pty.initial_settings()));
        // It stays reported, and a later read does not wait.
        ASSERT_TRUE(pty.wait_for("INTERRUPTED:1\r\n"));
        ASSERT_TRUE(pty.wait_for(":INT\r\n"));
        EXPECT_EQ(pty.wait_exit(), 0);
        EXPECT_TRUE(ts::same_settings(pty.settings(), pty.initial_settings()));
    }
}

TEST_F(ConsoleTest, TerminatingSignalDuringAKeyReadRestoresTheTerminal) {
    ts::PtyRun pty(probe(), {"startup", "3", "key"}, root);
    ASSERT_TRUE(pty.wait_for("KEY?"));
    ASSERT_TRUE(pty.wait_for_settings(raw_key_mode));
    pty.send("\x1c");  // the quit key: SIGQUIT to the program
    EXPECT_EQ(pty.wait_exit(), -1);
    EXPECT_EQ(pty.signal(), SIGQUIT);
    EXPECT_TRUE(ts::same_settings(pty.settings(), pty.initial_settings()));
}

TEST_F(ConsoleTest, InterruptWhileAChildRunsGoesToTheChildOnly) {
    // The child has no handler of its own and dies of the interrupt; the
    // parent ignores it, reports the child as ended by a signal, goes on.
    ts::PtyRun pty(probe(), {"startup", "3", "child", "key"}, root);
    ASSERT_TRUE(pty.wait_for("KEY?"));
    ASSERT_TRUE(pty.wait_for_settings(raw_key_mode));
    pty.interrupt();
    ASSERT_TRUE(pty.wait_for("CHILD:0\r\n")) << pty.output();
    EXPECT_EQ(pty.wait_exit(), 0);

    ts::PtyRun second(probe(), {"startup", "3", "child", "startup", "4", "key", "exit", "9"}, root);
    ASSERT_TRUE(second.wait_for("KEY?"));
    ASSERT_TRUE(second.wait_for_settings(raw_key_mode));
    second.interrupt();
    ASSERT_TRUE(second.wait_for("KEY:INT\r\nCHILD:9\r\n")) << second.output();
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(ts::same_settings(second.settings(), second.initial_settings()));
}

// Standard output gathered while a guard is held goes out, in order, before
// anything that may let another reader see the console: a child program, a
// key read, the end of the process in every way.
TEST_F(ConsoleTest, GatheredOutputGoesOutBeforeAnythingElseCanShowTheConsole) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        int exit_code;
        int signal;
    } cases[] = {
        {"exit", {"startup", "3", "gather", "interrupted", "exit", "4"}, "INTERRUPTED:0\r\n", 4, 0},
        {"child", {"startup", "3", "gather", "interrupted", "child", "startup", "3", "line"},
         "INTERRUPTED:0\r\nLINE?LINE:END\r\nCHILD:0\r\n", 0, 0},
        {"the fault seam's crash", {"startup", "3", "gather", "interrupted", "crash", "mkdir", "X"},
         "INTERRUPTED:0\r\n", -1, SIGKILL},
        {"a terminating signal", {"startup", "3", "gather", "interrupted", "term", "interrupted"},
         "INTERRUPTED:0\r\n", -1, SIGTERM},
    };
    for (const Case& c : cases) {
        ts::RunResult r = ts::run(probe(), c.args, root, {}, "");
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(r.signal, c.signal) << c.what;
    }

    // A key read shows the prompt gathered before it.
    ts::PtyRun pty(probe(), {"startup", "3", "gather", "key"}, root);
    ASSERT_TRUE(pty.wait_for("KEY?"));
    ASSERT_TRUE(pty.wait_for_settings(raw_key_mode));
    pty.send("k");
    ASSERT_TRUE(pty.wait_for("KEY:6b\r\n")) << pty.output();
    EXPECT_EQ(pty.wait_exit(), 0);
}

// The same bytes in the same order as written one at a time, standard error
// included; nothing reaches the file before it must.
TEST_F(ConsoleTest, GatheredOutputKeepsItsBytesAndTheirOrder) {
    if (layer::memory()) GTEST_SKIP() << "standard output is the host's";
    std::string file = host("console.txt");
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::fflush(nullptr);
    int saved_out = ::dup(1), saved_err = ::dup(2);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
    std::vector<std::string> seen;  // the file after each step
    auto look = [&] { seen.push_back(ts::read_text(file)); };
    const std::string big(5000, 'B'), large(3000, 'L');
    {
        plat::OutGather outer;
        plat::write_out("a");
        look();  // "": gathered
        plat::write_err("E");
        look();  // "aE": standard error waits for what was gathered
        plat::write_out("b");
        {
            plat::OutGather inner;
            plat::write_out("c");
        }
        look();  // "aE": only the last guard writes
        plat::flush_out();
        look();  // "aEbc"
        plat::write_out(large);
        plat::write_out(large);
        look();  // the first large text, written when the second did not fit
        plat::write_out(big);
        look();  // both, then the text larger than the gathering
        plat::write_out("d");
    }
    look();
    plat::write_out("e");
    look();
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    const std::vector<std::string> want = {"",
                                           "aE",
                                           "aE",
                                           "aEbc",
                                           "aEbc" + large,
                                           "aEbc" + large + large + big,
                                           "aEbc" + large + large + big + "d",
                                           "aEbc" + large + large + big + "de"};
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(seen[i], want[i]) << "step " << i;
}

TEST_F(ConsoleTest, ChildResults) {
    ts::write_text(host("fail.sh"), "#!/bin/sh\nexit 5\n");
    chmod(host("fail.sh").c_str(), 0755);
    ts::write_text(host("noexec.sh"), "#!/bin/sh\nexit 5\n");
    EXPECT_EQ(plat::run_child("fail.sh", {}), 5);
    EXPECT_EQ(plat::run_child(text("fail.sh"), {}), 5);
    EXPECT_EQ(plat::run_child("FAIL.SH", {"a", "b"}), 5);
    EXPECT_EQ(plat::run_child("missing.exe", {}), -1);
    EXPECT_EQ(plat::run_child("noexec.sh", {}), -1);
    ts::write_text(host("args.sh"), "#!/bin/sh\n[ \"$1\" = 'a b' ] && [ \"$2\" = '*' ] && exit 7\nexit 1\n");
    chmod(host("args.sh").c_str(), 0755);
    // Arguments reach the child as they are, with no shell in between.
    EXPECT_EQ(plat::run_child("args.sh", {"a b", "*"}), 7);
    ts::write_text(host("killed.sh"), "#!/bin/sh\nkill -9 $$\n");
    chmod(host("killed.sh").c_str(), 0755);
    EXPECT_EQ(plat::run_child("killed.sh", {}), 0);
}

}  // namespace
