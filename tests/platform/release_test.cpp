// Files deleted after a sync: on the host a thread of the layer syncs and
// deletes a batch while the program goes on; with the fault seam set the
// program's own thread does the same work in order. Either way a batch goes
// only after its sync, a batch whose sync failed stays with every batch
// handed after it until the failure is told, and what delete_file passes
// over (a directory, a read-only file, no file) is passed over.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "fixture.h"

namespace {

using ReleaseTest = PlatformTest;

// A name on the volume that is no directory to open: a socket's.
bool make_socket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    bool ok = ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

TEST_F(ReleaseTest, ABatchGoesAfterItsSyncAndAFailedSyncKeepsItAndTheBatchesAfterIt) {
    SKIP_ON_MEMORY_LAYER("a second process on the host's files");
    struct Case {
        const char* fault;  // KORVANI_FAULT, nullptr for none
        const char* thread;  // what RETIRE says of the layer's thread
    };
    for (const Case& c : {Case{nullptr, "1"}, Case{"", "0"}}) {
        SCOPED_TRACE(c.fault ? "in order" : "on the layer's thread");
        ts::ScratchDir dir;
        for (const char* name : {"A.DAT", "B.DAT", "Mixed.dat", "C.DAT", "D.DAT", "E.DAT", "RO.DAT"}) {
            ts::write_text(dir / name, name);
        }
        ts::make_dirs(dir / "SUB");
        ASSERT_EQ(::chmod((dir / "RO.DAT").c_str(), 0444), 0);
        ASSERT_TRUE(make_socket(dir / "SOCK"));
        ts::Env env;
        if (c.fault) env.push_back({"KORVANI_FAULT", c.fault});
        const std::string t = c.thread;
        ts::RunResult r = ts::run(probe(),
                                  {"startup", "2",
                                   // Found whatever the case given; the rest passed over.
                                   "retire", ".", "a.dat,B.DAT,mixed.DAT,SUB,RO.DAT,GONE.DAT", "retired",
                                   // A volume whose sync fails: that batch and the next stay.
                                   "retire", "SOCK", "C.DAT", "retire", ".", "D.DAT", "retired",
                                   // Then batches go again.
                                   "retire", ".", "E.DAT", "retired", "open", "mixed.dat", "40"},
                                  dir.path, env);
        const std::string handed_failed = t == "1" ? "RETIRE:1:1\r\nRETIRE:0:1\r\n" : "RETIRE:0:0\r\nRETIRE:1:0\r\n";
        EXPECT_EQ(r.out, "RETIRE:1:" + t + "\r\nRETIRED:1\r\n" + handed_failed +
                             "RETIRED:1\r\nRETIRE:1:" + t +
                             "\r\nRETIRED:1\r\nOPEN 40:0\r\n")
            << r.err;
        // On the layer's thread the failure of C's sync is told when D is
        // handed, and neither goes; in order, C's own hand-off says so, and
        // D, handed after, goes.
        std::vector<std::string> want = {"C.DAT", "RO.DAT", "SOCK", "SUB/"};
        if (t == "1") want.insert(want.begin() + 1, "D.DAT");
        EXPECT_EQ(ts::list_tree(dir.path), want);
    }
}

// New files made on the layer's threads: each with its bytes under its name
// in upper case, a name there already in any spelling left alone with the
// bytes given back; a path to no directory is not handed, nor is anything
// with the fault seam set (the caller makes its files itself).
TEST_F(ReleaseTest, NewFilesAreMadeOnTheLayersThreadsAndAFileThereIsLeftAlone) {
    SKIP_ON_MEMORY_LAYER("the layer's threads work on the host's files");
    ts::ScratchDir dir;
    ts::make_dirs(dir / "MAI");
    ts::write_text(dir / "MAI/old.dat", "old");
    ts::write_text(dir / "MAI/KEPT.DAT", "kept");
    ts::RunResult r = ts::run(probe(),
                              {"startup", "2", "newfile", "MAI\\NEW.DAT", "hello", "newfile", "mai\\second.dat", "two",
                               "newfile", "MAI\\OLD.DAT", "x", "newfile", "MAI\\kept.dat", "y", "newfile",
                               "NOWHERE\\A.DAT", "a", "newfiles", "newfile", "MAI\\NEW.DAT", "again", "newfiles",
                               "open", "MAI\\new.dat", "40"},
                              dir.path);
    EXPECT_EQ(r.out,
              "NEWFILE:1:1\r\nNEWFILE:1:1\r\nNEWFILE:1:1\r\nNEWFILE:1:1\r\nNEWFILE:0:1\r\n"
              "MADE:W:5:\r\nMADE:W:3:\r\nMADE:E:0:x\r\nMADE:E:0:y\r\nFAILED:0\r\n"
              "NEWFILE:1:1\r\nMADE:E:0:again\r\nFAILED:0\r\nOPEN 40:1\r\n")
        << r.err;
    EXPECT_EQ(ts::list_tree(dir.path), (std::vector<std::string>{"MAI/", "MAI/KEPT.DAT", "MAI/NEW.DAT",
                                                                  "MAI/SECOND.DAT", "MAI/old.dat"}));
    EXPECT_EQ(ts::read_text(dir / "MAI/NEW.DAT"), "hello");
    EXPECT_EQ(ts::read_text(dir / "MAI/SECOND.DAT"), "two");
    EXPECT_EQ(ts::read_text(dir / "MAI/old.dat"), "old");
    EXPECT_EQ(ts::read_text(dir / "MAI/KEPT.DAT"), "kept");

    r = ts::run(probe(), {"startup", "2", "newfile", "MAI\\THIRD.DAT", "3", "newfiles"}, dir.path,
                {{"KORVANI_FAULT", ""}});
    EXPECT_EQ(r.out, "NEWFILE:0:0\r\nFAILED:0\r\n") << r.err;
    EXPECT_FALSE(ts::exists(dir / "MAI/THIRD.DAT"));
}

}  // namespace
