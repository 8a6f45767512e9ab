// install on a pseudo-terminal: what a key shows, the discarded type-ahead,
// the interrupt key, and the terminal's settings afterwards.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include "install_fixture.h"
#include "pty.h"

using namespace installtest;

namespace {

// A key read has the terminal in raw mode.
bool reading_a_key(const termios& t) { return (t.c_lflag & ICANON) == 0; }
bool never(const termios&) { return false; }

// The read calls the process has made so far.
long reads_made(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value = -1;
    while (in >> key >> value) {
        if (key == "syscr:") return value;
    }
    return -1;
}

// True while the process is blocked waiting for input.
bool waiting_for_input(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_ppoll;
}

struct PtyInstall {
    World w;
    ts::PtyRun run;
    int pid;

    explicit PtyInstall(const ts::Env& more = {})
        : run(ts::bin("install"), {}, w.d, w.env(more)), pid(run.pid()) {}

    // Presses a key once install waits for one with the type-ahead already
    // discarded: in raw mode, blocked in a wait for input, and past the key
    // pressed before (whose taking shows nowhere when it is ignored).
    void key(char k) {
        ASSERT_TRUE(waiting_for_a_key()) << run.output();
        reads_before = reads_made(pid) + 1;
        run.send(std::string(1, k));
    }
    bool waiting_for_a_key() { return waiting(true); }
    // Types a line once install waits for one. A line typed while a key is
    // still awaited would reach the terminal in raw mode, where its Enter
    // does not end a line.
    void typed_line(const std::string& text) {
        ASSERT_TRUE(waiting(false)) << run.output();
        // The line is read a byte at a time, its Enter included.
        reads_before = reads_made(pid) + static_cast<long>(text.size()) + 1;
        run.send(text + "\r");
    }
    void line(const std::string& text, const std::string& prompt) {
        ASSERT_TRUE(run.wait_for(prompt)) << run.output();
        run.send(text + "\r");
    }
    // What install wrote after the first appearance of a text.
    std::string after(const std::string& text) const {
        size_t at = run.output().find(text);
        return at == std::string::npos ? "<" + text + " not shown>" : run.output().substr(at + text.size());
    }

  private:
    long reads_before = 0;
    bool waiting(bool for_key) {
        for (int tries = 0; tries < 2000; ++tries) {
            if (reads_made(pid) >= reads_before && waiting_for_input(pid) &&
                reading_a_key(run.settings()) == for_key) {
                return true;
            }
            run.wait_for_settings(never, 5);
        }
        return false;
    }
};

}  // namespace

TEST(InstallTerminal, WholeRunShowsOnlyWhatTheDialogueEchoesAndLeavesTheTerminalAsItWas) {
    PtyInstall p;
    ASSERT_TRUE(p.run.wait_for(BANNER + CONTINUE));
    p.key('x');  // refused: echoed over the prompt, and the prompt again
    p.key('y');
    ASSERT_TRUE(p.run.wait_for(NETWORK_TYPE));
    p.key('\r');  // ignored without any output
    p.key('q');
    p.key('I');
    p.line("MAINPO", PO_NAME);
    p.line("NET", NET_NAME);
    p.line("D:\\EXE", EXE_PATH);
    p.line("D:\\DATA", DATA_PATH);
    ASSERT_TRUE(p.run.wait_for(START));
    p.key('y');
    EXPECT_EQ(p.run.wait_exit(), 1);

    EXPECT_EQ(p.after(BANNER), CONTINUE + "\bx" + CONTINUE_AGAIN + "\by" + NETWORK_TYPE + "\bI" + PO_NAME +
                                   "MAINPO\n" + NET_NAME + "NET\n" + EXE_PATH + "D:\\EXE\n" + DATA_PATH +
                                   "D:\\DATA\n" + START + "\by" + GENERATED);
    EXPECT_TRUE(ts::same_settings(p.run.settings(), p.run.initial_settings()));
    EXPECT_EQ(p.w.children(), "podirs|D:\\EXE|D:\\DATA\npogen|D:\\EXE|D:\\DATA|I|NET|MAINPO|A:\n");
}

TEST(InstallTerminal, KeysTypedBeforeAQuestionAreDiscarded) {
    PtyInstall p;
    ASSERT_TRUE(p.run.wait_for(CONTINUE));
    ASSERT_TRUE(p.run.wait_for_settings(reading_a_key));
    // The i arrives with the y, before the network type is asked: it must
    // not be taken as the answer.
    p.run.send("yi");
    ASSERT_TRUE(p.run.wait_for(NETWORK_TYPE));
    p.key('n');
    ASSERT_TRUE(p.run.wait_for(PO_NAME));
    EXPECT_EQ(p.after(CONTINUE), "\by" + NETWORK_TYPE + "\bn" + PO_NAME);
    p.run.interrupt();
    EXPECT_EQ(p.run.wait_exit(), 0);
}

TEST(InstallTerminal, InterruptAtAQuestionPutsTheTerminalBackAndEndsWithZero) {
    // Each case answers up to a question (one character: a key; longer: a
    // line), then presses the interrupt key there.
    struct Case {
        const char* where;
        std::vector<std::string> answers;
        std::string prompt;
        bool at_key;
    } cases[] = {
        {"continue", {}, CONTINUE, true},
        {"network type", {"y"}, NETWORK_TYPE, true},
        {"postoffice name", {"y", "n"}, PO_NAME, false},
        {"executables path", {"y", "n", "MAINPO", "NET"}, EXE_PATH, false},
        {"not empty", {"y", "n", "MAINPO", "NET", "D:\\"}, NOT_EMPTY, true},
        {"start", {"y", "n", "MAINPO", "NET", "D:\\EXE", "D:\\DATA"}, START, true},
    };
    for (const Case& c : cases) {
        PtyInstall p;
        ts::make_dirs(p.w.d + "/SOMETHING");
        for (const std::string& answer : c.answers) {
            if (answer.size() == 1) {
                p.key(answer[0]);
            } else {
                p.typed_line(answer);
            }
        }
        ASSERT_TRUE(p.run.wait_for(c.prompt)) << c.where << p.run.output();
        if (c.at_key) {
            ASSERT_TRUE(p.waiting_for_a_key()) << c.where;
        }
        p.run.interrupt();
        EXPECT_EQ(p.run.wait_exit(), 0) << c.where;
        EXPECT_TRUE(p.after(c.prompt).ends_with(INTERRUPTED)) << c.where << p.run.output();
        EXPECT_TRUE(ts::same_settings(p.run.settings(), p.run.initial_settings())) << c.where;
        EXPECT_EQ(p.w.children(), "") << c.where;
    }
}

TEST(InstallTerminal, InterruptWhileAChildRunsEndsTheChildButNotInstall) {
    PtyInstall p(ts::Env{{"FAKE_POGEN", "wait"}});
    p.key('y');
    p.key('n');
    p.typed_line("MAINPO");
    p.typed_line("NET");
    p.typed_line("D:\\EXE");
    p.typed_line("D:\\DATA");
    p.key('y');
    bool pogen_runs = false;
    for (int tries = 0; tries < 2000 && !pogen_runs; ++tries) {
        pogen_runs = p.w.children().find("pogen|") != std::string::npos;
        if (!pogen_runs) p.run.wait_for_settings(never, 5);
    }
    ASSERT_TRUE(pogen_runs) << p.run.output();
    p.run.interrupt();
    EXPECT_EQ(p.run.wait_exit(), 0);
    EXPECT_EQ(p.run.signal(), 0);
    // The ^C is the terminal's own echo of the key, in its ordinary mode.
    EXPECT_EQ(p.after(START), "\by^C" + GENERATION_ERROR);
    EXPECT_TRUE(ts::same_settings(p.run.settings(), p.run.initial_settings()));
}
