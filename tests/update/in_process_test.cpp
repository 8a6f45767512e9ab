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
// volume's data directory with its settings and the input on standard input.
ts::RunResult run_in_process(const Volume& v, const std::string& input) {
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

    ts::RunResult r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    upd::report::follow();
    r.exit_code = upd::update_main({"-DA"});
    upd::report::end(r.exit_code);
    std::fflush(nullptr);
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();

    if (had_cwd && ::chdir(here) != 0) ADD_FAILURE() << "cannot go back to " << here;
    ::dup2(saved_in, 0);
    ::close(saved_in);
    for (const auto& entry : v.env()) ::unsetenv(entry.first.c_str());
    plat::reload_settings();
    return r;
}

TEST(InProcess, EachRunOfUpdateMainDoesWhatARunOfItsOwnProcessDoes) {
    const Database dbs[] = {single_postoffice_db(), inter_network_db(), single_postoffice_db()};
    // The same databases, one after the other in this process, and each in a
    // process of its own.
    std::vector<Volume> here(std::size(dbs)), alone(std::size(dbs));
    for (size_t i = 0; i < std::size(dbs); ++i) {
        write_fixture(here[i], dbs[i]);
        write_fixture(alone[i], dbs[i]);
    }
    for (size_t i = 0; i < std::size(dbs); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        ts::RunResult own = run_update(alone[i], answers(dbs[i]));
        ASSERT_FALSE(own.timed_out);
        ts::RunResult in_process = run_in_process(here[i], answers(dbs[i]));
        EXPECT_EQ(in_process.exit_code, own.exit_code);
        EXPECT_EQ(in_process.out, own.out);
        EXPECT_EQ(in_process.err, own.err);
        EXPECT_EQ(tree_of(here[i]), tree_of(alone[i]));
    }
}

}  // namespace
}  // namespace v1t
