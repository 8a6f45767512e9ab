// Plays one station drawing TIDs for the concurrency tests.
//
//   dblib_tid_drawer <data dir> <count> <gate file>
//
// Waits (a bounded time) until the gate file exists, so that every station
// starts at once, then draws until it holds count TIDs. A draw refused because
// another station holds TID.GLB is tried again, up to a bounded number of
// attempts. Prints each TID drawn on a line of its own, then "refused <n>".
// Exit 0 when every TID was drawn, 1 when the attempts ran out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "dblib/alias.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dblib_tid_drawer <data dir> <count> <gate file>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long count = std::atol(argv[2]);
    for (int i = 0; i < 10000 && !std::filesystem::exists(argv[3]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::string out;
    long drawn = 0, refused = 0;
    for (long attempt = 0; drawn < count && attempt < 2000000; ++attempt) {
        uint32_t tid = db::next_tid(dir);
        if (tid == db::TID_FAILED) {
            ++refused;
            continue;
        }
        out += std::to_string(tid) + "\n";
        ++drawn;
    }
    out += "refused " + std::to_string(refused) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return drawn == count ? 0 : 1;
}
