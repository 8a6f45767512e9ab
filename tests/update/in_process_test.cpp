// update's main run more than once in one process, as update_powercut may run
// it: every run starts from nothing and does what the program does when it is
// started on its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "update/driver.h"
#include "update/report.h"
#include "v1fixture.h"

namespace v1t {
namespace {

Database single_postoffice_db() {
    Database db;
    db.network = "net";
    db.postoffice = "po";
    db.users = {{"ADMIN", "00000000", "", 255}, {"amy", "00000001", "", 1}};
    db.groups = {{"ALL", {"ADMIN", "amy"}}};
    Letter a{"00000011", 0, "amy", {"ADMIN"}};
    a.subject = "with a file";
    a.text = {"here"};
    a.attachments = {{"F.TXT", 0x21, Bytes(40, 0x61)}};
    db.letters = {a};
    db.mailbags = {{"00000000", {{"00000011", "amy", "with a file", false, 1}}},
                   {"00000001", {{"00000011", "amy", "with a file", false, 2}}}};
    return db;
}

// Run after a single postoffice, what that run held must not carry over:
// another kind, names of its own, a blank full name, a group passed over, a
// letter left for the holding directory, external postoffice files.
Database inter_network_db() {
    Database db;
    db.inter_network = true;
    db.network = "NET";
    db.postoffice = "PO";
    db.users = {{"ADMIN", "00000000", "Admin", 255}, {"amy", "00000001", " ", 1}};
    db.groups = {{"ALL", {"ADMIN", "amy"}}, {"LOOPY", {"amy"}, false, true}};
    db.aliases["00000001"] = {{"Far", "00000030", "FARNET", "HQ", "JIM"}};
    Letter a{"00000011", 1, "amy", {"Admin"}};
    a.subject = "hello";
    a.text = {"x"};
    Letter gone{"00000013"};
    gone.file = LetterFile::Missing;
    db.letters = {a, gone};
    db.mailbags = {{"00000000", {{"00000011", "amy", "hello", false, 1}, {"00000013", "amy", "gone", false, 2}}}};
    Bytes xtn(698, 0);
    xtn[0] = 1;
    db.xtn_files["00000030"] = xtn;
    db.usr_files = {{"00000030", {{"jim", "Jim"}}, {}}};
    return db;
}

// The database with its file times fixed, so that every run's attachment
// records agree.
void write_fixture(const Volume& v, const Database& db) {
    write_database(db, v.po());
    for (const auto& e : std::filesystem::directory_iterator(v.po())) {
        if (!e.is_regular_file()) continue;
        struct timeval times[2] = {{1577880000, 0}, {1577880000, 0}};
        ::utimes(e.path().c_str(), times);
    }
}

// Every file of the volume with its bytes.
std::map<std::string, Bytes> tree_of(const Volume& v) {
    std::map<std::string, Bytes> tree;
    for (const std::string& rel : ts::list_tree(v.root.path)) {
        tree[rel] = rel.back() == '/' ? Bytes{} : ts::read_bytes(v.root / rel);
    }
    return tree;
}

// update's main in this process, as the program's own main runs it, in the
// volume's data directory with its settings and the input on standard input;
// the nth write fails when write_fault is given.
ts::RunResult run_in_process(const Volume& v, const std::string& input, long write_fault = 0) {
    for (const auto& [name, value] : v.env()) ::setenv(name.c_str(), value.c_str(), 1);
    plat::reload_settings();
    const ts::ScratchDir input_dir;
    const std::string input_path = input_dir / "input.txt";
    ts::write_text(input_path, input);
    const int saved_in = ::dup(0);
    const int in = ::open(input_path.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::close(in);
    char here[4096];
    const bool had_cwd = ::getcwd(here, sizeof here) != nullptr;
    EXPECT_EQ(::chdir(v.po().c_str()), 0);
    plat::working_dir_changed();

    ts::RunResult r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    upd::report::follow();
    if (write_fault > 0) plat::fault_arm(plat::FaultOp::Write, write_fault);
    r.exit_code = upd::update_main({"-DA"});
    plat::fault_clear();
    upd::report::end(r.exit_code);
    std::fflush(nullptr);
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();

    if (had_cwd && ::chdir(here) != 0) ADD_FAILURE() << "cannot go back to " << here;
    plat::working_dir_changed();
    ::dup2(saved_in, 0);
    ::close(saved_in);
    for (const auto& entry : v.env()) ::unsetenv(entry.first.c_str());
    plat::reload_settings();
    return r;
}

// The first write at which a run of the database goes on to its end with the
// conversion left unfinished (found by counting); 0 when there is none.
long first_unfinishing_write(const Database& db) {
    for (long n = 1; n < 300; ++n) {
        Volume v;
        write_fixture(v, db);
        ts::RunResult r = run_update(v, answers(db), {{"KORVANI_FAULT", "write:" + std::to_string(n)}});
        if (r.exit_code == 10 && r.err.find("the conversion is unfinished") != std::string::npos) return n;
    }
    return 0;
}

TEST(InProcess, EachRunOfUpdateMainDoesWhatARunOfItsOwnProcessDoes) {
    const long fault = first_unfinishing_write(single_postoffice_db());
    ASSERT_GT(fault, 0);
    // The same runs one after the other in this process, and each in a
    // process of its own: a conversion, one of another kind, one left
    // unfinished by a failed write and its repeat, which completes it.
    struct Run {
        Database db;
        size_t volume;
        long write_fault;
    };
    const Run runs[] = {
        {single_postoffice_db(), 0, 0},
        {inter_network_db(), 1, 0},
        {single_postoffice_db(), 2, fault},
        {single_postoffice_db(), 2, 0},
    };
    std::vector<Volume> here(3), alone(3);
    for (size_t i = 0; i < 3; ++i) {
        write_fixture(here[i], runs[i].db);
        write_fixture(alone[i], runs[i].db);
    }
    for (size_t i = 0; i < std::size(runs); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        const Run& run = runs[i];
        ts::Env env;
        if (run.write_fault > 0) env.push_back({"KORVANI_FAULT", "write:" + std::to_string(run.write_fault)});
        ts::RunResult own = run_update(alone[run.volume], answers(run.db), env);
        ASSERT_FALSE(own.timed_out);
        ts::RunResult in_process = run_in_process(here[run.volume], answers(run.db), run.write_fault);
        EXPECT_EQ(in_process.exit_code, own.exit_code);
        EXPECT_EQ(in_process.out, own.out);
        EXPECT_EQ(in_process.err, own.err);
        EXPECT_EQ(tree_of(here[run.volume]), tree_of(alone[run.volume]));
    }
}

}  // namespace
}  // namespace v1t
