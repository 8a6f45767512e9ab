// The copier in the form update uses, and how it tells its caller why it
// stopped: the test-only copier_driver runs it alone over scratch trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "session.h"
#include "testsupport.h"

namespace {

// F:\EXE and the data directory F:\PO with the subdirectories the copier
// fills; the whole distribution in A:.
struct Target {
    // dir has to stay above f: members are initialised in the order of their declaration, and f is
    // built from dir.
    ts::ScratchDir dir;
    std::string f = dir / "F";
    Target() {
        ts::make_dirs(f + "/EXE");
        for (const char* d : {"GLB", "TPL", "HLP"}) ts::make_dirs(f + "/PO/" + d);
        pot::lay_groups(dir / "A", {pot::G_UTIL, pot::G_RAZEDEZ, pot::G_ZOVUDO, pot::G_WATCHER, pot::G_XGATE});
    }
    // The variable is added only for a real fault. Set to an empty text it would still count as
    // set and change how the platform layer works, so a plain run must not have it at all.
    ts::Env env(const std::string& fault = "") {
        ts::Env e{{"KORVANI_DRIVE_A", dir / "A"}, {"KORVANI_DRIVE_F", f}};
        if (!fault.empty()) e.emplace_back("KORVANI_FAULT", fault);
        return e;
    }
    // The four arguments the driver insists on: program, source, executables directory, data
    // directory. With any other number it ends with 9.
    std::vector<std::string> args(const char* program) { return {program, "A:", "F:\\EXE", "F:\\PO"}; }
};

// The lines update prints for one group, one for each file in the group's order. The last three
// letters choose the target: a file x.glb goes to F:\PO\glb\x.glb, one ending in exe to F:\EXE.
// The comparison is with lower-case endings, and a name needs at least three characters or substr
// would throw.
std::string update_progress(int group) {
    const pot::DistGroup& g = pot::dist_groups()[static_cast<size_t>(group)];
    std::string s;
    for (const auto& f : g.files) {
        std::string tail = f.substr(f.size() - 3);
        std::string dest = (tail == "glb" || tail == "tpl" || tail == "hlp") ? "F:\\PO\\" + tail + "\\" + f
                                                                           : "F:\\EXE\\" + f;
        s += "\r\nA:\\" + g.directory + "\\" + f + " -> " + dest;
    }
    return s;
}

// The old files are read-only, so the copier must get past the attribute to replace them. Their
// text is longer than the new contents, so a copy that did not cut the file to its new length
// would show in check_copies.
TEST(CopierUpdate, ReplacesTheReadOnlyFilesOfAnEarlierInstallation) {
    Target t;
    for (const auto& g : pot::dist_groups()) {
        for (const auto& f : g.files) {
            std::string path = pot::placed(t.f + "/EXE", t.f + "/PO", f);
            ts::write_text(path, "from the earlier installation, and longer than the stand-in for it");
            chmod(path.c_str(), 0444);
        }
    }
    // One newline for each of the two disk prompts, ZOVUDO/WATCHER and EXTGATE; all five groups
    // lie in one drive.
    ts::RunResult r = ts::run(COPIER_DRIVER, t.args("update"), t.f, t.env(), "\n\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, update_progress(pot::G_UTIL) + update_progress(pot::G_RAZEDEZ) +
                         pot::insert_prompt("ZOVUDO/WATCHER") + update_progress(pot::G_ZOVUDO) +
                         update_progress(pot::G_WATCHER) + pot::insert_prompt("EXTGATE") +
                         update_progress(pot::G_XGATE) + "\r\n[Done true]");
    pot::check_copies(t.f + "/EXE", t.f + "/PO");
}

// One way for the copier to stop. The same stop is run for both programs, because they differ in
// kept: update leaves what it has copied, pogen removes it.
struct StopCase {
    const char* name;
    const char* program;
    const char* fault;
    bool interrupt;  // at the first disk prompt; otherwise the input ends there
    int outcome;     // copier::Outcome as the driver's exit code
    std::string tail;
    bool kept;  // whether the files copied so far stay
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class CopierStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(CopierStops, TellsWhyAndCleansUpOnlyInPogen) {
    const StopCase& c = GetParam();
    Target t;
    pot::Session p(COPIER_DRIVER, t.args(c.program), t.f, t.env(c.fault));
    // With a fault armed the copier stops by itself before the first prompt, so there is nothing
    // to wait for. Without one the test has to bring it to the prompt first.
    if (*c.fault == 0) {
        ASSERT_TRUE(p.wait_for("Insert ZOVUDO/WATCHER DISK in drive, press any key to continue\r\n")) << p.out;
        if (c.interrupt) {
            p.interrupt();
            // The input stays open until the interrupt has shown.
            EXPECT_TRUE(p.wait_for("\r\nInterrupted\r\n")) << p.out;
        }
    }
    // In the InputEnded cases nothing has been sent, so the prompt meets the end of the input
    // here.
    EXPECT_EQ(p.finish(), c.outcome);
    // Checked first because the subtraction below is unsigned: with output shorter than the tail
    // it would wrap and substr would throw.
    ASSERT_GE(p.out.size(), c.tail.size());
    EXPECT_EQ(p.out.substr(p.out.size() - c.tail.size()), c.tail);

    std::vector<std::string> tree = ts::list_tree(t.f);
    if (!c.kept) {
        // pogen's clean-up: every distribution file and the emptied
        // subdirectories gone.
        EXPECT_EQ(tree, (std::vector<std::string>{"EXE/", "PO/"}));
    } else if (*c.fault) {
        // Two copies made read-only; the third left as the failed write
        // left it.
        for (const char* f : {"EXE/POPKEY.EXE", "EXE/KVVER.EXE"}) {
            // write:3 lets the first two files through whole, and each is made read-only before
            // the next is begun. MAILFLAG.EXE comes fourth, so its absence shows that nothing was
            // tried after the failure.
            struct stat st {};
            ASSERT_EQ(stat((t.f + "/" + f).c_str(), &st), 0) << f;
            EXPECT_EQ(st.st_mode & S_IWUSR, 0u) << f;
        }
        EXPECT_TRUE(ts::exists(t.f + "/EXE/KVVER.VER"));
        EXPECT_FALSE(ts::exists(t.f + "/EXE/MAILFLAG.EXE"));
    } else {
        // Groups 1 and 2 copied.
        for (int g : {pot::G_UTIL, pot::G_RAZEDEZ})
            for (const auto& f : pot::dist_groups()[static_cast<size_t>(g)].files)
                EXPECT_TRUE(ts::exists(pot::placed(t.f + "/EXE", t.f + "/PO", f))) << f;
        // ZOVUDO.EXE lies behind the prompt that was never answered, so it must not be there.
        EXPECT_FALSE(ts::exists(t.f + "/EXE/ZOVUDO.EXE"));
    }
}

const std::string kEnded = "\r\nEnd of input while waiting for a disk\r\n";
const std::string kInterrupted = "\r\nInterrupted\r\n";

// The outcomes 1, 2 and 3 are the driver's exit codes and also the places of WriteFailure,
// InputEnded and Interrupted in its list of names; a change of that order has to be followed here.
// The tails show the two styles of progress: only pogen's has a "Copying:" line directly before
// the error.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopierStops,
    ::testing::Values(
        StopCase{"UpdateWriteFailure", "update", "write:3", false, 1,
                 "\r\nError in writing kvver.ver\r\n[WriteFailure false]", true},
        StopCase{"PogenWriteFailure", "pogen", "write:3", false, 1,
                 "\r\nCopying: kvver.ver\r\nError in writing kvver.ver\r\n[WriteFailure false]", false},
        StopCase{"UpdateInputEnded", "update", "", false, 2, kEnded + "\r\n[InputEnded false]", true},
        StopCase{"PogenInputEnded", "pogen", "", false, 2, kEnded + "\r\n[InputEnded false]", false},
        StopCase{"UpdateInterrupted", "update", "", true, 3, kInterrupted + "\r\n[Interrupted false]", true},
        StopCase{"PogenInterrupted", "pogen", "", true, 3, kInterrupted + "\r\n[Interrupted false]", false}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
