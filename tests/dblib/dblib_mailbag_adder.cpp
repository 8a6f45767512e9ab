// Plays one station adding entries to a mailbag for the concurrency tests.
//
//   dblib_mailbag_adder <data dir> <mailbag> <station> <count> <gate file>
//
// Waits (a bounded time) until the gate file exists, then adds count entries.
// The entries are those of station_entry.h. An add refused
// because another station holds the key (-105) is tried again, up to a
// bounded number of attempts. Prints "<n> <slot>" for each entry added and
// "error <n> <code>" for any other failure. Exit 0 when every entry was added.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "dblib/mailbag.h"
#include "station_entry.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: dblib_mailbag_adder <data dir> <mailbag> <station> <count> <gate file>\n");
        return 2;
    }
    const std::string dir = argv[1], mailbag = argv[2];
    const int station = std::atoi(argv[3]);
    const long count = std::atol(argv[4]);
    for (int i = 0; i < 10000 && !std::filesystem::exists(argv[5]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::string out;
    bool all = true;
    for (long n = 0; n < count; ++n) {
        const db::mailbag_entry_rec e = station_entry(station, n);
        db::MailbagResult added{db::MailbagAdd::KeyOpenFailed, -1, ""};
        for (long attempt = 0; added.is(db::MailbagAdd::KeyOpenFailed) && attempt < 2000000; ++attempt)
            added = db::mailbag_add_entry(dir, mailbag, e);
        if (!added.is(db::MailbagAdd::Added)) {
            out += "error " + std::to_string(n) + " " + std::to_string(static_cast<int>(added.status)) + "\n";
            all = false;
            continue;
        }
        out += std::to_string(n) + " " + std::to_string(added.value) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return all ? 0 : 1;
}
