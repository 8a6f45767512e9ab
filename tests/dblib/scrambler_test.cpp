// The password scrambler, the scrambled record reads and writes, and the
// version-1 mask.
#include <algorithm>
#include <vector>

#include "dbtest.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t KEY[8] = {'G', 'o', 'q', 'T', 'z', 'e', 'h', 'W'};

Bytes scramble(const Bytes& plain) {
    Bytes out(plain.size());
    db::Scrambler(KEY).scramble(plain.data(), out.data(), plain.size());
    return out;
}

Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

TEST(Scrambler, KnownBytes) {
    // By hand: 'A' ^ 0 ^ 'G' ^ 0 = 0x06; 'B' ^ 1 ^ 'o' ^ 0x06 = 0x2a.
    EXPECT_EQ(scramble({'A', 'B'}), (Bytes{0x06, 0x2a}));
}

TEST(Scrambler, PositionWrapsAfter254BytesWithTheKeyPhase) {
    // With zero plain bytes each output byte XOR the one before is the
    // position XOR the key byte of that position, so this pins the sequence
    // of positions: 0..253, then 0..45 with the key phase restarting.
    const Bytes out = scramble(Bytes(300, 0));
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t position = static_cast<uint8_t>(i % 254);
        const uint8_t before = i == 0 ? 0 : out[i - 1];
        ASSERT_EQ(out[i] ^ before, position ^ KEY[position % 8]) << "byte " << i;
    }
}

TEST(Scrambler, StreamsOfKeysInTurnEachGoByTheirOwnKey) {
    // Long enough streams to be worked a word at a time; each key, the one
    // before it differing in one byte only, gives the bytes its own
    // definition does, whichever key came before on the thread.
    const uint8_t other[8] = {'G', 'o', 'q', 'T', 'z', 'e', 'h', 'X'};
    const uint8_t first_byte[8] = {'H', 'o', 'q', 'T', 'z', 'e', 'h', 'X'};
    for (const uint8_t* key : {KEY, other, first_byte, KEY, first_byte}) {
        Bytes out(40);
        db::Scrambler(key).scramble(Bytes(40, 0).data(), out.data(), out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t before = i == 0 ? 0 : out[i - 1];
            ASSERT_EQ(out[i] ^ before, i ^ key[i % 8]) << "byte " << i << " of key " << key[0] << key[7];
        }
        Bytes back(40);
        db::Unscrambler(key).unscramble(out.data(), back.data(), out.size());
        EXPECT_EQ(back, Bytes(40, 0)) << "key " << key[0] << key[7];
    }
}

TEST(Scrambler, DecodesOneStreamInOneOrTwoCalls) {
    const Bytes plain = counting(300);
    const Bytes coded = scramble(plain);
    ASSERT_NE(coded, plain);

    Bytes whole(300);
    db::Unscrambler(KEY).unscramble(coded.data(), whole.data(), 300);
    EXPECT_EQ(whole, plain);

    Bytes parts(300);
    db::Unscrambler stream(KEY);
    stream.unscramble(coded.data(), parts.data(), 100);
    stream.unscramble(coded.data() + 100, parts.data() + 100, 200);
    EXPECT_EQ(parts, plain);

    // In place, as read_scrambled does it.
    Bytes in_place = coded;
    db::Unscrambler(KEY).unscramble(in_place.data(), in_place.data(), 300);
    EXPECT_EQ(in_place, plain);
}

TEST(Scrambler, OneStreamInCallsOfAnyLengthMatchesByteByByte) {
    // Calls long and short, ending before, at and after the position's wrap.
    const Bytes plain = counting(1500);
    Bytes one_by_one(plain.size());
    db::Scrambler single(KEY);
    for (size_t i = 0; i < plain.size(); ++i) single.scramble(&plain[i], &one_by_one[i], 1);
    for (size_t length : {15, 16, 17, 63, 64, 65, 71, 72, 200, 253, 254, 255, 300, 508, 1500}) {
        SCOPED_TRACE(length);
        Bytes out(plain.size());
        db::Scrambler stream(KEY);
        for (size_t at = 0; at < plain.size(); at += length) {
            size_t n = std::min(length, plain.size() - at);
            stream.scramble(&plain[at], &out[at], n);
            // A short call after a long one goes on from where it stopped.
            if (at + n < plain.size()) {
                stream.scramble(&plain[at + n], &out[at + n], 1);
                at += 1;
            }
        }
        EXPECT_EQ(out, one_by_one);

        // Read back in calls of the same lengths, in place as the readers
        // do and into another buffer, from a stream that starts at any byte
        // of a word: every byte comes back.
        Bytes in_place = one_by_one;
        Bytes back(plain.size());
        db::Unscrambler reader(KEY), copier(KEY);
        for (size_t at = 0; at < plain.size(); at += length) {
            size_t n = std::min(length, plain.size() - at);
            reader.unscramble(&in_place[at], &in_place[at], n);
            copier.unscramble(&one_by_one[at], &back[at], n);
            if (at + n < plain.size()) {
                reader.unscramble(&in_place[at + n], &in_place[at + n], 1);
                copier.unscramble(&one_by_one[at + n], &back[at + n], 1);
                at += 1;
            }
        }
        EXPECT_EQ(in_place, plain);
        EXPECT_EQ(back, plain);
    }
}

TEST(Scrambler, SameRecordTwiceFromResetButNotAnInverse) {
    const Bytes plain = counting(40);
    const Bytes once = scramble(plain);
    EXPECT_EQ(scramble(plain), once);
    EXPECT_NE(scramble(once), plain);
}

TEST(Scrambler, ZeroBytesOnlyResetTheState) {
    Bytes buffer = {1, 2, 3};
    db::Scrambler stream(KEY);
    stream.scramble(counting(10).data(), Bytes(10).data(), 10);  // state moved on
    stream = db::Scrambler(KEY);
    stream.scramble(buffer.data(), buffer.data(), 0);
    EXPECT_EQ(buffer, (Bytes{1, 2, 3}));
    // The next byte is scrambled at position 0 with an empty chain.
    uint8_t b = 'A';
    stream.scramble(&b, &b, 1);
    EXPECT_EQ(b, 0x06);
}

TEST(Scrambler, StreamsWorkedInTurnKeepTheirOwnState) {
    // A letter's fields and a record can be scrambled and read side by
    // side: each stream goes on from its own position and chain.
    const Bytes first = counting(300);
    const Bytes second(300, 0x5A);
    Bytes a(300), b(300), back(300);
    db::Scrambler one(KEY), two(KEY);
    db::Unscrambler reader(KEY);
    for (size_t at = 0; at < 300; at += 100) {
        one.scramble(&first[at], &a[at], 100);
        two.scramble(&second[at], &b[at], 100);
        reader.unscramble(&a[at], &back[at], 100);
    }
    EXPECT_EQ(a, scramble(first));
    EXPECT_EQ(b, scramble(second));
    EXPECT_EQ(back, first);
}

class ScrambledRecords : public dbt::DbTest {};

TEST_F(ScrambledRecords, EachRecordIsItsOwnStreamAndTheBufferStaysScrambled) {
    const std::string path = db::build_db_path(dir, "ACCESS2", ".GLB");
    const int h = db::create_record_file(path);
    ASSERT_GT(h, 0);
    const Bytes first = counting(69), second = Bytes(69, 0x55);
    Bytes buffer = first;
    ASSERT_EQ(db::write_scrambled(h, buffer.data(), 69), 69);
    EXPECT_EQ(buffer, scramble(first));  // the caller's copy is scrambled
    buffer = second;
    ASSERT_EQ(db::write_scrambled(h, buffer.data(), 69), 69);
    ASSERT_TRUE(db::close_record_file(h));

    const Bytes file = bytes("GLB/ACCESS2.GLB");
    ASSERT_EQ(file.size(), 138u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 69), scramble(first));
    EXPECT_EQ(Bytes(file.begin() + 69, file.end()), scramble(second));

    // Read from the second record on its own, then a short read at the end.
    const int r = db::open_record_file(db::POGEN_OPTIONS, path, db::Mode::Read);
    ASSERT_GT(r, 0);
    ASSERT_EQ(plat::seek_file(r, 69, plat::SEEK_FROM_START), 69);
    Bytes got(69);
    ASSERT_EQ(db::read_scrambled(r, got.data(), 69), 69);
    EXPECT_EQ(got, second);
    EXPECT_EQ(db::read_scrambled(r, got.data(), 69), 0);
    db::close_record_file(r);
}

TEST_F(ScrambledRecords, FailedReadAndWriteReportMinusOne) {
    const std::string path = db::build_db_path(dir, "ACCESS", ".GLB");
    ts::write_bytes(host("GLB/ACCESS.GLB"), Bytes(10, 1));
    const int r = db::open_record_file(db::POGEN_OPTIONS, path, db::Mode::Read);
    ASSERT_GT(r, 0);
    Bytes buffer(10, 9);
    plat::fault_arm(plat::FaultOp::Read, 1);
    EXPECT_EQ(db::read_scrambled(r, buffer.data(), 10), -1);
    plat::fault_clear();
    EXPECT_EQ(buffer, Bytes(10, 9));  // nothing unscrambled over it
    // A handle opened for reading refuses to write.
    EXPECT_EQ(db::write_scrambled(r, buffer.data(), 10), -1);
    db::close_record_file(r);
}

TEST(VersionOneMask, XorsWithTheSettingAndUndoesItself) {
    dbt::ScopedSetting mask("KORVANI_V1_MASK", "0x5A");
    Bytes b = {0x00, 0x5A, 0xFF};
    db::unmask_v1(db::v1_mask_setting(), b.data(), b.size());
    EXPECT_EQ(b, (Bytes{0x5A, 0x00, 0xA5}));
    db::unmask_v1(db::v1_mask_setting(), b.data(), b.size());
    EXPECT_EQ(b, (Bytes{0x00, 0x5A, 0xFF}));
}

TEST(ScrambleKey, ComesFromTheSetting) {
    dbt::ScopedSetting key("KORVANI_SCRAMBLE_KEY", "ABCDEFGH");
    EXPECT_EQ(Bytes(db::scramble_key(), db::scramble_key() + 8), (Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
}

}  // namespace
