// Copying version 1.0 files: plain, re-encoded as one stream, record by
// record, and the cases where nothing may be touched.
#include <gtest/gtest.h>

#include "dblib/dbfile.h"
#include "helpers.h"
#include "platform/platform.h"
#include "update/v1copy.h"

using updt::Bytes;

namespace {

// Sources are masked with the byte the platform settings hold at the time of the call, so no test
// has to fix its value.
uint8_t mask() { return plat::settings().v1_mask; }

// The member order matters: dir must exist before src and dst are built from it, and those before
// their c_path forms. The upd calls take the c_path forms, the ts helpers the plain ones. TearDown
// clears faults because a failed ASSERT leaves a test early, which could carry an armed fault into
// the next one.
struct V1Copy : ::testing::Test {
    ts::ScratchDir dir;
    std::string src = dir / "SRC.MAI";
    std::string dst = dir / "DST.GLB";
    std::string src_text = updt::c_path(src);
    std::string dst_text = updt::c_path(dst);
    void TearDown() override { plat::fault_clear(); }
};

// Each record or piece scrambled from its own reset.
Bytes per_record(const Bytes& plain, size_t size) {
    Bytes out;
    for (size_t at = 0; at < plain.size(); at += size) {
        // The last piece may be shorter than size: 1200 bytes at 586 give pieces of 586, 586 and
        // 28. A size of 0 would never advance the loop.
        size_t n = std::min(size, plain.size() - at);
        Bytes piece = updt::reference_scramble(Bytes(plain.begin() + at, plain.begin() + at + n));
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

TEST_F(V1Copy, ReEncodingRunsOneStreamAcrossTheBlocks) {
    // Two full blocks and 904 bytes: the stream must not restart at a block
    // (nor at the scrambler's wrap after 254 bytes).
    Bytes plain = updt::pattern(2 * 2048 + 904, 3);
    // The source on disk is masked while the expected result is scrambled from the plain bytes, so
    // a conversion that left the mask on would fail here.
    ts::write_bytes(src, updt::masked(plain, mask()));
    ASSERT_TRUE(upd::convert_file(dst_text, src_text, upd::CopyMode::ReEncode));
    EXPECT_EQ(ts::read_bytes(dst), updt::reference_scramble(plain));
    EXPECT_TRUE(ts::exists(src));
}

TEST_F(V1Copy, PlainCopyKeepsTheBytes) {
    // One byte more than a 2048-byte block, so the copy has to carry a last block of a single
    // byte.
    Bytes bytes = updt::pattern(2048 + 1, 9);
    ts::write_bytes(src, bytes);
    ASSERT_TRUE(upd::convert_file(dst_text, src_text, upd::CopyMode::Plain));
    EXPECT_EQ(ts::read_bytes(dst), bytes);
}

TEST_F(V1Copy, RecordsAreScrambledEachFromItsOwnReset) {
    // 1,200 bytes of 586-byte records: two records and a 28-byte piece.
    Bytes plain = updt::pattern(1200, 5);
    ts::write_bytes(src, updt::masked(plain, mask()));
    ASSERT_TRUE(upd::convert_records(dst_text, src_text, 586));
    Bytes got = ts::read_bytes(dst);
    ASSERT_EQ(got.size(), 1200u);
    EXPECT_EQ(got, per_record(plain, 586));
    // Each record reads back on its own, as the mail programs read them.
    int h = db::open_record_file(db::UPDATE_OPTIONS, dst_text, db::Mode::Read);
    ASSERT_GT(h, 0);
    Bytes rec(586);
    // Going straight to the second record, without reading the first, works only if its scrambling
    // began afresh at offset 586.
    ASSERT_EQ(plat::seek_file(h, 586, plat::SEEK_FROM_START), 586);
    ASSERT_EQ(db::read_scrambled(h, rec.data(), 586), 586);
    db::close_record_file(h);
    EXPECT_EQ(rec, Bytes(plain.begin() + 586, plain.begin() + 1172));
}

TEST_F(V1Copy, ScrambleRecordsDoesNotUnmaskAndOverwrites) {
    Bytes plain = updt::pattern(181 * 2, 1);
    // Written without the mask, unlike the sources of the converting tests: the expected bytes are
    // these same ones scrambled, so any unmasking would show.
    ts::write_bytes(src, plain);
    // The old destination must be replaced here, whereas convert_file and convert_records leave
    // one that exists as it is.
    ts::write_bytes(dst, Bytes(10, 0xEE));
    ASSERT_TRUE(upd::scramble_records(dst_text, src_text, 181));
    EXPECT_EQ(ts::read_bytes(dst), per_record(plain, 181));
}

TEST_F(V1Copy, AnExistingDestinationIsLeftAloneEvenWithoutASource) {
    const Bytes before = {'k', 'e', 'e', 'p'};
    struct Case {
        const char* what;
        bool (*run)(const std::string&, const std::string&);
    } cases[] = {
        {"plain", [](const std::string& d, const std::string& s) {
             return upd::convert_file(d, s, upd::CopyMode::Plain);
         }},
        {"re-encode", [](const std::string& d, const std::string& s) {
             return upd::convert_file(d, s, upd::CopyMode::ReEncode);
         }},
        {"records", [](const std::string& d, const std::string& s) {
             return upd::convert_records(d, s, 586);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::write_bytes(dst, before);
        // True although there is no source to read: a destination that exists counts as success,
        // and its bytes must stay the same.
        EXPECT_TRUE(c.run(dst_text, src_text));
        EXPECT_EQ(ts::read_bytes(dst), before);
        EXPECT_FALSE(ts::exists(src));
    }
}

TEST_F(V1Copy, AnEmptySourceGivesAnEmptyDestination) {
    ts::write_bytes(src, {});
    ASSERT_TRUE(upd::convert_file(dst_text, src_text, upd::CopyMode::Plain));
    ASSERT_TRUE(ts::exists(dst));
    EXPECT_TRUE(ts::read_bytes(dst).empty());
}

TEST_F(V1Copy, FailuresLeaveNoDestinationBehind) {
    struct Case {
        const char* what;
        bool with_source;
        plat::FaultOp op;
        long nth;
        plat::FaultKind kind;
    } cases[] = {
        {"missing source", false, plat::FaultOp::Read, 0, plat::FaultKind::Fail},
        {"refused create", true, plat::FaultOp::Create, 1, plat::FaultKind::Fail},
        {"failed second read", true, plat::FaultOp::Read, 2, plat::FaultKind::Fail},
        {"short second write", true, plat::FaultOp::Write, 2, plat::FaultKind::Short},
        {"no memory", true, plat::FaultOp::Alloc, 1, plat::FaultKind::Fail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A destination left from an earlier case would make convert_file return true at once, and
        // the fault would never be met.
        ts::remove_tree(dst);
        ts::remove_tree(src);
        // 3000 bytes make one block of 2048 and one of 952, so the faults set on the second read
        // and the second write are reached after part of the work is done.
        if (c.with_source) ts::write_bytes(src, updt::pattern(3000));
        if (c.nth > 0) plat::fault_arm(c.op, c.nth, c.kind);
        EXPECT_FALSE(upd::convert_file(dst_text, src_text, upd::CopyMode::ReEncode));
        plat::fault_clear();
        EXPECT_FALSE(ts::exists(dst));
        // The source must come through a failure, and a missing one must not be created.
        EXPECT_EQ(ts::exists(src), c.with_source);
    }
}

TEST_F(V1Copy, ARecordReadThatComesUpShortInsideTheFileFails) {
    // A short read followed by more bytes would shift every later record off
    // its boundary; that must not pass for a trailing piece.
    ts::write_bytes(src, updt::masked(updt::pattern(586 * 3), mask()));
    plat::fault_arm(plat::FaultOp::Read, 1, plat::FaultKind::Short);
    EXPECT_FALSE(upd::convert_records(dst_text, src_text, 586));
    plat::fault_clear();
    EXPECT_FALSE(ts::exists(dst));
}

// Records of 4 bytes become records of 6: the first two bytes of the old one
// reversed, then its last two, then a byte that tells the record's place.
bool widen_record(const uint8_t* from, uint8_t* to) {
    to[0] = from[1];
    to[1] = from[0];
    to[2] = from[2];
    to[3] = from[3];
    to[5] = 0xEE;  // to[4] stays as the cleared record has it
    return from[0] != 0xFF;  // a record that cannot be built
}

Bytes widened(const Bytes& plain) {
    Bytes out;
    // Only whole records are widened. A source of 14 bytes gives three records, 18 bytes out, and
    // its last 2 bytes are dropped.
    for (size_t at = 0; at + 4 <= plain.size(); at += 4) {
        // The 0 in the fifth place stands for the byte widen_record never sets, so the transform
        // must clear the output record before each call.
        Bytes rec = {plain[at + 1], plain[at], plain[at + 2], plain[at + 3], 0, 0xEE};
        Bytes scrambled = updt::reference_scramble(rec);
        out.insert(out.end(), scrambled.begin(), scrambled.end());
    }
    return out;
}

TEST_F(V1Copy, ATransformTakesEachWholeRecordAndEndsAsItsSourceDoes) {
    struct Case {
        const char* what;
        Bytes plain;  // the source's records before masking
        bool piece_allowed;
        plat::FaultOp op;
        long nth;  // 0: no fault
        bool result;
        // The flag is checked after failures too: a refused piece still reports true, while a
        // short read inside the file must not be taken for a piece.
        bool trailing_piece;
    } cases[] = {
        {"whole records", updt::pattern(12, 1), false, plat::FaultOp::Read, 0, true, false},
        {"an empty source", {}, false, plat::FaultOp::Read, 0, true, false},
        {"a piece where one may end it", updt::pattern(14, 1), true, plat::FaultOp::Read, 0, true, true},
        {"a piece where none may", updt::pattern(14, 1), false, plat::FaultOp::Read, 0, false, true},
        {"a record that cannot be built", {1, 2, 3, 4, 0xFF, 0, 0, 0}, true, plat::FaultOp::Read, 0, false, false},
        {"a short read inside the file", updt::pattern(12, 1), true, plat::FaultOp::Read, 2, false, false},
        {"a short write", updt::pattern(12, 1), true, plat::FaultOp::Write, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::remove_tree(dst);
        ts::write_bytes(src, updt::masked(c.plain, mask()));
        if (c.nth > 0) plat::fault_arm(c.op, c.nth, plat::FaultKind::Short);
        const upd::RecordTransform t = {src_text, upd::SourceRecords::Masked, 4, dst_text, 6, c.piece_allowed};
        // Starts as the opposite of what is expected, so a transform that never sets the flag
        // fails the case.
        bool trailing_piece = !c.trailing_piece;
        EXPECT_EQ(upd::transform_records(t, widen_record, trailing_piece), c.result);
        plat::fault_clear();
        EXPECT_EQ(trailing_piece, c.trailing_piece);
        // A failed transform leaves no destination; the source stays.
        EXPECT_EQ(ts::exists(dst), c.result);
        if (c.result) {
            EXPECT_EQ(ts::read_bytes(dst), widened(c.plain));
        }
        EXPECT_TRUE(ts::exists(src));
    }
}

TEST_F(V1Copy, ARewriteInPlaceWritesBackOnlyTheRecordsItChanges) {
    // Three scrambled records of 5 bytes and a piece of 2 after them.
    Bytes file;
    for (uint8_t r = 0; r < 3; ++r) {
        Bytes rec = updt::reference_scramble({r, r, r, r, r});
        file.insert(file.end(), rec.begin(), rec.end());
    }
    // These two bytes are too few for a record: the callback must not see them, and they must stay
    // in the file as they are.
    file.push_back(0x11);
    file.push_back(0x22);
    ts::write_bytes(dst, file);
    std::vector<long> seen;
    plat::fault_clear();
    EXPECT_TRUE(upd::rewrite_scrambled_records(dst_text, 5,
                                             [&](long index, uint8_t* rec) {
                                                 seen.push_back(index);
                                                 if (index != 1) return false;
                                                 // The callback works on the unscrambled record. The
                                                 // expected bytes below are {1, 1, 1, 1, 0x77}
                                                 // scrambled again from a reset.
                                                 rec[4] = 0x77;
                                                 return true;
                                             }));
    EXPECT_EQ(seen, (std::vector<long>{0, 1, 2}));
    // Three records are read but only record 1 returns true, so just one write may happen.
    EXPECT_EQ(plat::fault_count(plat::FaultOp::Write), 1);
    Bytes want = file;
    Bytes changed = updt::reference_scramble({1, 1, 1, 1, 0x77});
    // Record 1 starts at byte 5, so only bytes 5 to 9 differ from the original file.
    std::copy(changed.begin(), changed.end(), want.begin() + 5);
    EXPECT_EQ(ts::read_bytes(dst), want);

    // A write-back that fails stops the pass with a failure.
    plat::fault_arm(plat::FaultOp::Write, 1);
    EXPECT_FALSE(upd::rewrite_scrambled_records(dst_text, 5, [](long, uint8_t*) { return true; }));
    plat::fault_clear();
    // With the fault cleared, this failure comes from the path, which names a file that was never
    // created.
    EXPECT_FALSE(upd::rewrite_scrambled_records(dst_text + "X", 5, [](long, uint8_t*) { return true; }));
}

}  // namespace
