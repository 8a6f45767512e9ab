// Several stations at once, as real processes: TIDs drawn from one TID.GLB and
// entries added to one mailbag. The exclusion rests on the opens alone.
#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "dblib/alias.h"
#include "dblib/mailbag.h"
#include "grouptest.h"
#include "station_entry.h"

namespace {

constexpr int STATIONS = 4;
constexpr size_t ENTRY = db::mailbag_entry_rec::SIZE;

class StationsTest : public gt::GroupsTest {
protected:
    // Starts every station, opens the gate they wait at, and waits for all
    // of them (each run is bounded).
    std::vector<ts::RunResult> run_stations(const std::string& program,
                                            const std::vector<std::vector<std::string>>& args) {
        // Sized before any thread starts and never resized, so each thread writes its own element
        // without a lock. The threads hold references to the locals and parameters here, which
        // stay valid because all are joined before the return.
        std::vector<ts::RunResult> results(args.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < args.size(); ++i)
            threads.emplace_back([&, i] { results[i] = ts::run(ts::bin(program), args[i], scratch.path, {}, "", 120); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // only helps them overlap
        // Must come before the joins: the stations wait for this file, so joining first would
        // leave them waiting until their time limit.
        ts::write_text(gate(), "go");
        for (std::thread& t : threads) t.join();
        return results;
    }
    std::string gate() const { return host("GO"); }
};

TEST_F(StationsTest, NoTidIsHandedOutTwice) {
    // The counter starts at 2, so the first identifier drawn is 3.
    put("GLB/TID.GLB", gt::le32(2));
    const long each = 150;
    std::vector<std::vector<std::string>> args(STATIONS, {dir, std::to_string(each), gate()});
    std::vector<ts::RunResult> results = run_stations("dblib_tid_drawer", args);

    // A multiset keeps duplicates and sorts them, so a number handed out twice stays visible in
    // the sequence check below.
    std::multiset<uint32_t> tids;
    for (const ts::RunResult& r : results) {
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        std::istringstream lines(r.out);
        std::string line;
        // Refused draws are left out, so even one makes the total fall short.
        while (std::getline(lines, line))
            if (line.rfind("refused", 0) != 0) tids.insert(static_cast<uint32_t>(std::stoul(line)));
    }
    const long total = STATIONS * each;
    ASSERT_EQ(static_cast<long>(tids.size()), total);
    // Every number from 3 on, each once.
    uint32_t expected = 3;
    // With 4 stations drawing 150 each, the numbers run from 3 to 602. Had 4 been drawn twice, the
    // second 4 would meet an expected 5.
    for (uint32_t t : tids) EXPECT_EQ(t, expected++);
    EXPECT_EQ(bytes("GLB/TID.GLB"), gt::le32(static_cast<uint32_t>(2 + total)));
}

TEST_F(StationsTest, NoSlotIsTakenTwiceAndNoAddedEntryIsLost) {
    // Ten entries, of which slots 2, 5 and 7 were given up.
    ts::Bytes old;
    for (long n = 0; n < 10; ++n) {
        // Station 99 is none of the running stations 0 to 3, so the old entries differ from the
        // added ones at least in the sender text.
        db::mailbag_entry_rec e = station_entry(99, n);
        old.insert(old.end(), e.bytes.begin(), e.bytes.end());
    }
    ts::Bytes key(560, 0);
    // Slots count from the high bit: slot 2 is 0x20 and slot 5 is 0x04; slot 7 is then 0x01.
    key[4] = 0x24;  // slots 2 and 5
    key[4] |= 0x01; // slot 7
    put("MBG/0000002A.MBG", old);
    put("KEY/0000002A.KEY", key);

    const long each = 40;
    std::vector<std::vector<std::string>> args;
    for (int s = 0; s < STATIONS; ++s) args.push_back({dir, "0000002a", std::to_string(s), std::to_string(each), gate()});
    std::vector<ts::RunResult> results = run_stations("dblib_mailbag_adder", args);

    const ts::Bytes file = bytes("MBG/0000002A.MBG");
    // Shared by all stations, so a slot reported by two of them fails the insert.
    std::set<long> slots;
    for (int s = 0; s < STATIONS; ++s) {
        const ts::RunResult& r = results[s];
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        std::istringstream lines(r.out);
        long n, slot, added = 0;
        while (lines >> n >> slot) {
            ++added;
            EXPECT_TRUE(slots.insert(slot).second) << "slot " << slot << " taken twice";
            // Stops the test before the iterators below could run past the end of the file.
            ASSERT_LE((slot + 1) * static_cast<long>(ENTRY), static_cast<long>(file.size()));
            db::mailbag_entry_rec e = station_entry(s, n);
            EXPECT_EQ(ts::Bytes(file.begin() + slot * ENTRY, file.begin() + (slot + 1) * ENTRY),
                      ts::Bytes(e.bytes.begin(), e.bytes.end()))
                << "station " << s << " entry " << n << " at slot " << slot;
        }
        EXPECT_EQ(added, each);
    }

    const long total = STATIONS * each;
    // The 160 additions fill the 3 free slots first, and 157 extend the file: 10 + 157 = 167
    // entries.
    EXPECT_EQ(file.size(), static_cast<size_t>(10 + total - 3) * ENTRY);
    for (long kept : {0L, 1L, 3L, 4L, 6L, 8L, 9L})
        EXPECT_TRUE(std::equal(old.begin() + kept * ENTRY, old.begin() + (kept + 1) * ENTRY, file.begin() + kept * ENTRY))
            << "entry " << kept;
    for (long reused : {2L, 5L, 7L}) EXPECT_EQ(slots.count(reused), 1u) << reused;

    ts::Bytes after = bytes("KEY/0000002A.KEY");
    // Both counts started at zero in the key put above, so they show just the 160 additions, not
    // the seven kept entries.
    EXPECT_EQ(db::get16(&after[0]), total);
    EXPECT_EQ(db::get16(&after[2]), total);
    // Reusing slots 2, 5 and 7 clears their bits, taking the byte from 0x25 to 0.
    EXPECT_EQ(after[4], 0);
}

}  // namespace
