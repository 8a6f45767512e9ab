// Alias files: the name order, finding and inserting with block moves and
// their undoing, the postoffice alias file, and the TID counter.
#include <cstdio>
#include <string>
#include <vector>

#include "dblib/alias.h"
#include "grouptest.h"

namespace {

using db::alias_rec;

// The outcomes as the tables below write them: a search 1 found, 0 absent,
// -2 a positioning failed, -3 a short read (index: the result's value); an
// insert 1 inserted, 0 the name exists, -1 failed.
int lookup_code(const db::Result<db::AliasLookup>& r, long& index) {
    index = r.value;
    switch (r.status) {
    case db::AliasLookup::Found: return 1;
    case db::AliasLookup::Absent: return 0;
    case db::AliasLookup::SeekFailed: return -2;
    case db::AliasLookup::ReadShort: return -3;
    }
    return -9;
}

int insert_code(const db::Result<db::AliasInsert>& r) {
    switch (r.status) {
    case db::AliasInsert::Inserted: return 1;
    case db::AliasInsert::Exists: return 0;
    case db::AliasInsert::Failed: return -1;
    }
    return -9;
}

constexpr size_t REC = alias_rec::SIZE;

ts::Bytes as_bytes(const alias_rec& r) { return ts::Bytes(r.bytes.begin(), r.bytes.end()); }

alias_rec user(const std::string& name, uint32_t tid) {
    return db::make_alias(db::ALIAS_KIND_USER, name, tid, tid * 69, 0x100 + tid);
}

// Names R000, R001 ... in order; the records differ in every field.
std::string nth_name(size_t i) {
    char text[24];
    std::snprintf(text, sizeof text, "R%03zu", i);
    return text;
}

ts::Bytes alias_file(size_t count) {
    ts::Bytes out;
    for (size_t i = 0; i < count; ++i) {
        ts::Bytes r = as_bytes(user(nth_name(i), static_cast<uint32_t>(i + 10)));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

ts::Bytes slice(const ts::Bytes& b, size_t from, size_t to) { return ts::Bytes(b.begin() + from, b.begin() + to); }

class AliasTest : public gt::GroupsTest {
protected:
    const std::string file = "NME/0000002A.NME";
    std::string path() const { return gt::text_path(host(file)); }
};

// ---------------------------------------------------------------------------
// Name order and search

TEST(AliasNames, OrderIgnoresTheCaseOfLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"smith", "SMITH", 0}, {"Smith", "sMITH", 0}, {"A", "B", -1},   {"b", "A", 1},
        {"AB", "A", 1},        {"", "A", -1},         {"", "", 0},      {"Jo", "John", -1},
        // Letters are compared as capitals: "_" (0x5F) sorts after "a" (as 0x41)
        // and "[" after "z" (as 0x5A); bytes above 0x7F after all of them.
        {"_", "a", 1},         {"[", "z", 1},         {"\xe9", "z", 1},
    };
    for (const Case& c : cases) {
        int got = db::alias_name_compare(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.order) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST_F(AliasTest, FindGivesTheIndexOfTheNameOrOfItsPlace) {
    struct Case {
        size_t records;
        const char* name;
        int result;
        long index;
    };
    const Case cases[] = {
        {0, "A", 0, 0},
        {1, "A", 0, 0},  // the only record is B
        {1, "D", 0, 1},
        {1, "b", 1, 0},
        {7, "R000", 1, 0},
        {7, "r003", 1, 3},
        {7, "R006", 1, 6},
        {7, "R0025", 0, 3},
        {7, "A", 0, 0},
        {7, "S", 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(file, c.records == 1 ? as_bytes(user("B", 5)) : alias_file(c.records));
        int h = plat::open_file(path(), db::platform_code(db::ALIAS_SCAN_MODE));
        ASSERT_GT(h, 0);
        long count = -1, index = -1;
        EXPECT_EQ(lookup_code(db::alias_find(h, c.name, count), index), c.result);
        EXPECT_EQ(count, static_cast<long>(c.records));
        EXPECT_EQ(index, c.index);
        plat::close_file(h);
    }
}

TEST_F(AliasTest, FindReportsAShortRead) {
    put(file, alias_file(7));
    int h = plat::open_file(path(), db::platform_code(db::ALIAS_SCAN_MODE));
    ASSERT_GT(h, 0);
    plat::fault_arm(plat::FaultOp::Read, 2, plat::FaultKind::Short);
    long count, index;
    EXPECT_EQ(lookup_code(db::alias_find(h, "R005", count), index), -3);
    plat::close_file(h);
}

// ---------------------------------------------------------------------------
// The postoffice alias file

TEST_F(AliasTest, PostofficeAliasFileHoldsTheAdministrator) {
    put("NME/ADMIN.NME", alias_file(3));
    EXPECT_EQ(db::gen_alias_file(dir, "ADMIN"), 1);
    ts::Bytes expected(REC, 0);
    expected[0] = 1;  // kind 1
    const char name[] = "Administrator";
    std::copy(name, name + 13, expected.begin() + 2);
    expected[33] = 1;  // TID 1; target and object identifier 0
    EXPECT_EQ(bytes("NME/ADMIN.NME"), expected);
}

TEST_F(AliasTest, PostofficeAliasFileFailsWithoutItsDirectory) {
    ts::remove_tree(host("NME"));
    EXPECT_EQ(db::gen_alias_file(dir, "ADMIN"), 0);
}

// ---------------------------------------------------------------------------
// Inserting

TEST_F(AliasTest, InsertKeepsTheFileInNameOrder) {
    put(file, {});
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("Miller", 1))), 1);
    EXPECT_EQ(bytes(file), as_bytes(user("Miller", 1)));
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("adams", 2))), 1);
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("Zeta", 3))), 1);
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("MILLS", 4))), 1);
    EXPECT_EQ(bytes(file), gt::cat({as_bytes(user("adams", 2)), as_bytes(user("Miller", 1)),
                                    as_bytes(user("MILLS", 4)), as_bytes(user("Zeta", 3))}));
}

TEST_F(AliasTest, ANameThatDiffersOnlyInCaseIsNotInserted) {
    ts::Bytes before = gt::cat({as_bytes(user("JONES", 1)), as_bytes(user("SMITH", 2))});
    put(file, before);
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("smith", 3))), 0);
    EXPECT_EQ(bytes(file), before);
}

TEST_F(AliasTest, RecordsMoveInBlocksOfAtMostTwentyFive) {
    struct Case {
        size_t records;
        size_t index;  // where the new name belongs
        long blocks;
    };
    const Case cases[] = {
        {60, 60, 0}, {60, 0, 3},  // 25, 25 and 10 records, from the end
        {25, 0, 1},  {26, 0, 2},  {60, 35, 1}, {60, 34, 2}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << " records, insert at " << c.index);
        put(file, alias_file(c.records));
        // A name just before the one at the index (or after all of them).
        std::string name = c.index < c.records ? nth_name(c.index).substr(0, 3) : "S";
        if (c.index < c.records && c.index > 0) name = nth_name(c.index - 1) + "5";
        alias_rec added = user(name, 999);

        // Count the reads of the search on its own, then of the whole insert.
        int h = plat::open_file(path(), db::platform_code(db::ALIAS_SCAN_MODE));
        ASSERT_GT(h, 0);
        long count, index;
        plat::fault_clear();
        ASSERT_EQ(lookup_code(db::alias_find(h, name, count), index), 0);
        ASSERT_EQ(index, static_cast<long>(c.index));
        long search_reads = plat::fault_count(plat::FaultOp::Read);
        plat::close_file(h);

        plat::fault_clear();
        ASSERT_EQ(insert_code(db::alias_insert(dir, "0000002a", added)), 1);
        EXPECT_EQ(plat::fault_count(plat::FaultOp::Read), search_reads + c.blocks);
        EXPECT_EQ(plat::fault_count(plat::FaultOp::Write), c.blocks + 1);

        ts::Bytes old = alias_file(c.records);
        EXPECT_EQ(bytes(file), gt::cat({slice(old, 0, c.index * REC), as_bytes(added), slice(old, c.index * REC, old.size())}));
    }
}

TEST_F(AliasTest, AFailedStepLeavesNoRecordTwice) {
    // Inserting before 60 records writes blocks of 25, 25 and 10 and then the
    // new record. A failure of the first block leaves the file as it was;
    // after it the file is a record longer, and only the finished insert
    // holds no record twice, so a later failed step is made once more.
    struct Case {
        plat::FaultOp op;
        long nth;  // writes count from the first block; reads from the first block read
        plat::FaultKind kind;
        int result;
    };
    const Case cases[] = {
        {plat::FaultOp::Write, 1, plat::FaultKind::Fail, -1},
        {plat::FaultOp::Write, 1, plat::FaultKind::Short, -1},
        {plat::FaultOp::Read, 1, plat::FaultKind::Short, -1},
        {plat::FaultOp::Write, 2, plat::FaultKind::Fail, 1},
        {plat::FaultOp::Write, 2, plat::FaultKind::Short, 1},
        {plat::FaultOp::Write, 3, plat::FaultKind::Short, 1},
        {plat::FaultOp::Write, 4, plat::FaultKind::Fail, 1},  // the new record itself
        {plat::FaultOp::Write, 4, plat::FaultKind::Short, 1},
        {plat::FaultOp::Read, 2, plat::FaultKind::Short, 1},
        {plat::FaultOp::Read, 3, plat::FaultKind::Fail, 1},
    };
    const ts::Bytes old = alias_file(60);
    const alias_rec added = user("A", 999);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.op == plat::FaultOp::Write ? "write " : "read ") << c.nth
                                        << (c.kind == plat::FaultKind::Short ? " short" : " fails"));
        put(file, old);
        long nth = c.nth;
        if (c.op == plat::FaultOp::Read) {
            int h = plat::open_file(path(), db::platform_code(db::ALIAS_SCAN_MODE));
            long count, index;
            plat::fault_clear();
            lookup_code(db::alias_find(h, "A", count), index);
            nth += plat::fault_count(plat::FaultOp::Read);
            plat::close_file(h);
        }
        plat::fault_arm(c.op, nth, c.kind);
        EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", added)), c.result);
        plat::fault_clear();
        EXPECT_EQ(bytes(file), c.result == 1 ? gt::cat({as_bytes(added), old}) : old);
    }
}

TEST_F(AliasTest, APieceOfARecordPastTheLastIsNotARecord) {
    // The one record moves wholly past the end; a short write leaves half of
    // it there, which neither a search nor the next insert counts.
    const ts::Bytes old = as_bytes(user("M", 1));
    put(file, old);
    plat::fault_arm(plat::FaultOp::Write, 1, plat::FaultKind::Short);
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("A", 2))), -1);
    plat::fault_clear();
    ts::Bytes now = bytes(file);
    ASSERT_LT(now.size(), 2 * REC);
    EXPECT_EQ(slice(now, 0, REC), old);

    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("A", 2))), 1);
    EXPECT_EQ(bytes(file), gt::cat({as_bytes(user("A", 2)), old}));
}

TEST_F(AliasTest, InsertFailsWithoutTouchingTheFile) {
    const ts::Bytes old = alias_file(3);
    put(file, old);
    plat::fault_arm(plat::FaultOp::Alloc, 1);
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("A", 1))), -1);
    plat::fault_clear();
    EXPECT_EQ(bytes(file), old);

    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002b", user("A", 1))), -1);  // no such file
    EXPECT_FALSE(ts::exists(host("NME/0000002B.NME")));

    int writer = plat::open_file(path(), plat::ACCESS_WRITE | plat::SHARE_DENY_NONE);
    ASSERT_GT(writer, 0);
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("A", 1))), -1);
    plat::close_file(writer);
    EXPECT_EQ(bytes(file), old);

    // Readers that let others write do not keep an insert out.
    int reader = plat::open_file(path(), db::platform_code(db::ALIAS_SCAN_MODE));
    ASSERT_GT(reader, 0);
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("A", 1))), 1);
    plat::close_file(reader);
}

TEST_F(AliasTest, AFullFileTakesNoMoreRecords) {
    ts::Bytes full(static_cast<size_t>(db::ALIAS_FILE_MAX_RECORDS) * REC, 0);
    for (long i = 0; i < db::ALIAS_FILE_MAX_RECORDS; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "N%05ld", i);
        alias_rec r = user(name, 1);
        std::copy(r.bytes.begin(), r.bytes.end(), full.begin() + i * REC);
    }
    put(file, full);
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("Z", 2))), -1);
    EXPECT_EQ(bytes(file).size(), full.size());
    EXPECT_EQ(insert_code(db::alias_insert(dir, "0000002a", user("N00007", 2))), 0);  // found still
}

// ---------------------------------------------------------------------------
// TIDs

TEST_F(AliasTest, TidsCountOnFromTheCounter) {
    put("GLB/TID.GLB", gt::le32(2));
    EXPECT_EQ(db::next_tid(dir), 3u);
    EXPECT_EQ(db::next_tid(dir), 4u);
    EXPECT_EQ(bytes("GLB/TID.GLB"), gt::le32(4));
}

TEST_F(AliasTest, NoTidIsDrawnWhenTheCounterCannotBeUsed) {
    EXPECT_EQ(db::next_tid(dir), db::TID_FAILED);  // missing

    put("GLB/TID.GLB", {7, 0, 0});
    EXPECT_EQ(db::next_tid(dir), db::TID_FAILED);
    EXPECT_EQ(bytes("GLB/TID.GLB"), (ts::Bytes{7, 0, 0}));

    put("GLB/TID.GLB", gt::le32(9));
    plat::fault_arm(plat::FaultOp::Write, 1);
    EXPECT_EQ(db::next_tid(dir), db::TID_FAILED);
    plat::fault_clear();
    EXPECT_EQ(bytes("GLB/TID.GLB"), gt::le32(9));

    // The counter is held exclusively: not even a reader may have it open.
    int reader = plat::open_file(gt::text_path(host("GLB/TID.GLB")), plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    ASSERT_GT(reader, 0);
    EXPECT_EQ(db::next_tid(dir), db::TID_FAILED);
    plat::close_file(reader);
    EXPECT_EQ(db::next_tid(dir), 10u);
}

}  // namespace
