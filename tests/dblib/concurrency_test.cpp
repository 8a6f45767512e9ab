// Several stations drawing object identifiers from one CONTROL.GLB at once:
// no number is handed out twice, and a refused draw takes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dblib/control.h"
#include "dbtest.h"

namespace {

// Starts every command at once, each with its standard output in its own
// file, and waits for all of them, killing any that outlive the deadline.
// Returns each child's output; a child that failed or was killed fails the
// test.
std::vector<std::string> run_together(const std::vector<std::vector<std::string>>& commands,
                                      const ts::ScratchDir& scratch, int timeout_s) {
    std::vector<pid_t> pids;
    std::vector<std::string> outputs;
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string out = scratch / ("station" + std::to_string(i) + ".out");
        outputs.push_back(out);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            ADD_FAILURE() << "cannot make " << out;
            continue;
        }
        const std::vector<std::string> args(commands[i].begin() + 1, commands[i].end());
        pids.push_back(ts::start_child(commands[i][0], args, scratch.path, {}, ts::ChildStreams{-1, fd, -1}));
        ::close(fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (pid_t pid : pids) {
        const ts::ChildEnd end = ts::wait_child(pid, deadline);
        if (end.timed_out) {
            ADD_FAILURE() << "a station did not finish in time";
            continue;
        }
        EXPECT_EQ(end.exit_code, 0) << "a station failed";
    }
    std::vector<std::string> texts;
    for (const std::string& out : outputs) texts.push_back(ts::read_text(out));
    return texts;
}

uint32_t counter_at(const ts::Bytes& control, size_t at) {
    return control[at] | (control[at + 1] << 8) | (control[at + 2] << 16) |
           (static_cast<uint32_t>(control[at + 3]) << 24);
}

class Stations : public dbt::DbTest {};

TEST_F(Stations, NoIdentifierIsHandedOutTwice) {
    ASSERT_TRUE(db::gen_control(db::build_db_path(dir, "CONTROL", ".GLB")));
    const int stations = 6, draws = 300;
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < stations; ++i) {
        commands.push_back({ts::bin("kv_dblib_tool"), "draw", dir, std::to_string(draws), i % 2 ? "1" : "0"});
    }
    const std::vector<std::string> outputs = run_together(commands, scratch, 120);

    std::set<std::string> objects, mails;
    long object_draws = 0, mail_draws = 0, refused = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
        std::istringstream lines(outputs[i]);
        std::string line;
        long lines_seen = 0;
        while (std::getline(lines, line)) {
            ++lines_seen;
            if (line == "refused") {
                ++refused;
                continue;
            }
            ASSERT_EQ(line.size(), 8u) << line;
            const bool object = i % 2 == 0;
            EXPECT_TRUE((object ? objects : mails).insert(line).second) << "drawn twice: " << line;
            ++(object ? object_draws : mail_draws);
        }
        EXPECT_EQ(lines_seen, draws);
    }
    // Every successful draw advanced its counter by exactly one, and a
    // refused one advanced nothing.
    const ts::Bytes control = bytes("GLB/CONTROL.GLB");
    ASSERT_EQ(control.size(), 8u);
    EXPECT_EQ(counter_at(control, 0), static_cast<uint32_t>(object_draws));
    EXPECT_EQ(counter_at(control, 4), static_cast<uint32_t>(mail_draws));
    EXPECT_EQ(object_draws + mail_draws + refused, static_cast<long>(stations) * draws);
    // The identifiers handed out are exactly 0 .. n-1 of each counter.
    if (!objects.empty()) {
        EXPECT_EQ(*objects.rbegin(), db::format_object_id(static_cast<uint32_t>(object_draws - 1)));
    }
    if (!mails.empty()) {
        EXPECT_EQ(*mails.rbegin(), db::format_object_id(static_cast<uint32_t>(mail_draws - 1)));
    }
}

TEST_F(Stations, ARefusedDrawFailsAtOnceAndTakesNothing) {
    ASSERT_TRUE(db::gen_control(db::build_db_path(dir, "CONTROL", ".GLB")));
    // This station holds CONTROL.GLB as a draw does; the other one is refused.
    const int held = db::open_db_file(db::POGEN_OPTIONS, dir, "CONTROL", ".GLB", db::Mode::ReadWrite);
    ASSERT_GT(held, 0);
    const ts::RunResult r = ts::run(ts::bin("kv_dblib_tool"), {"draw", dir, "3", "0"}, scratch.path, {}, "", 30);
    db::close_record_file(held);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "refused\nrefused\nrefused\n");
    EXPECT_EQ(bytes("GLB/CONTROL.GLB"), ts::Bytes(8, 0));

    std::string id;
    ASSERT_TRUE(db::draw_object_id(db::POGEN_OPTIONS, dir, db::COUNTER_OBJECT, id));
    EXPECT_EQ(id, "00000000");
}

}  // namespace
