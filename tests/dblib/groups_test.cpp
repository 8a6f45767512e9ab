// Free-list record files, member chains with their roll-back and their guards
// against looping links, member files and new group alias files.
#include <string>
#include <vector>

#include "dblib/alias.h"
#include "grouptest.h"

namespace {

using db::alias_rec;
using gt::cat;
using gt::le32;

ts::Bytes as_bytes(const db::address_rec& r) { return ts::Bytes(r.bytes.begin(), r.bytes.end()); }
ts::Bytes as_bytes(const db::group_rec& r) { return ts::Bytes(r.bytes.begin(), r.bytes.end()); }

db::address_rec address(uint32_t tid) { return db::make_address(tid, "FIRST", "SECOND", "THIRD", 0x40 + tid); }

// A freed record: in-use 0, the next free offset, and the old bytes after them.
ts::Bytes freed(ts::Bytes record, uint32_t next) {
    record[0] = record[1] = 0;
    db::put32(&record[2], next);
    return record;
}

ts::Bytes block(uint32_t tid, uint32_t next) { return cat({le32(tid), le32(next)}); }
ts::Bytes header(uint32_t first_free, uint32_t reserved = 0) { return cat({le32(first_free), le32(reserved)}); }

std::vector<alias_rec> members(std::initializer_list<uint32_t> tids, uint16_t kind = db::ALIAS_KIND_USER) {
    std::vector<alias_rec> list;
    for (uint32_t t : tids) list.push_back(db::make_alias(kind, "M" + std::to_string(t), t, 0, 0x1000 + t));
    return list;
}

class GroupsTest : public gt::GroupsTest {
protected:
    const std::string netpo = "GLB/NETPO.GLB";
    const std::string grp = "GRP/ADMIN.GRP";
    long add(uint32_t tid) { return db::glb_record_add(dir, "NETPO", address(tid).bytes.data(), db::address_rec::SIZE); }
    int chain(std::vector<alias_rec> list, alias_rec* group_out = nullptr) {
        alias_rec group = db::make_alias(db::ALIAS_KIND_GROUP, "Sales", 0, 0, 0);
        int result = db::member_chain_write(dir, "ADMIN", group, list);
        if (group_out) *group_out = group;
        return result;
    }
};

// ---------------------------------------------------------------------------
// Record layouts

TEST(GroupRecords, AddressAndGroupRecordsByTheByte) {
    ts::Bytes a(43, 0);
    a[0] = 1;
    db::put32(&a[2], 0x01020304);
    for (auto [at, text] : {std::pair<size_t, std::string>{6, "ALPHA"}, {17, "BRAVOBRAVO"}, {28, "C"}})
        std::copy(text.begin(), text.end(), a.begin() + at);
    db::put32(&a[39], 0x0000001f);
    EXPECT_EQ(as_bytes(db::make_address(0x01020304, "ALPHA", "BRAVOBRAVO", "C", 0x1f)), a);

    ts::Bytes g(51, 0);
    g[0] = 1;
    db::put32(&g[2], 77);
    std::string alias_name = "Sales Department", group_name = "SALES";
    std::copy(alias_name.begin(), alias_name.end(), g.begin() + 6);
    std::copy(group_name.begin(), group_name.end(), g.begin() + 37);
    g[48] = 1;
    EXPECT_EQ(as_bytes(db::make_group(77, alias_name, group_name)), g);
}

// ---------------------------------------------------------------------------
// Free-list record files

TEST_F(GroupsTest, RecordsAppendAfterTheHeader) {
    put(netpo, le32(0));
    EXPECT_EQ(add(1), 4);
    EXPECT_EQ(add(2), 47);
    EXPECT_EQ(bytes(netpo), cat({le32(0), as_bytes(address(1)), as_bytes(address(2))}));

    put("GLB/GROUP.GLB", le32(0));
    db::group_rec g = db::make_group(5, "Sales", "SALES");
    EXPECT_EQ(db::glb_record_add(dir, "GROUP", g.bytes.data(), db::group_rec::SIZE), 4);
    EXPECT_EQ(bytes("GLB/GROUP.GLB"), cat({le32(0), as_bytes(g)}));
}

// A piece that a short write left at the end is not a record: the next
// record goes where it began, in step with the records before it.
TEST_F(GroupsTest, ARecordIsAppendedAtAWholeRecord) {
    ts::Bytes piece = as_bytes(address(2));
    piece.resize(20);
    put(netpo, cat({le32(0), as_bytes(address(1)), piece}));
    EXPECT_EQ(add(3), 47);
    EXPECT_EQ(bytes(netpo), cat({le32(0), as_bytes(address(1)), as_bytes(address(3))}));
}

TEST_F(GroupsTest, AFreedRecordIsReusedFirst) {
    put(netpo, cat({le32(0), as_bytes(address(1)), as_bytes(address(2))}));
    EXPECT_TRUE(db::glb_record_free(dir, "NETPO", 4));
    EXPECT_EQ(bytes(netpo), cat({le32(4), freed(as_bytes(address(1)), 0), as_bytes(address(2))}));

    EXPECT_EQ(add(3), 4);
    EXPECT_EQ(bytes(netpo), cat({le32(0), as_bytes(address(3)), as_bytes(address(2))}));
}

// A freed record whose new contents cannot be written, or only in part, goes
// back on the free list as it was: no record is left neither in use nor free.
TEST_F(GroupsTest, AReusedRecordThatCannotBeWrittenStaysFree) {
    put(netpo, cat({le32(0), as_bytes(address(1)), as_bytes(address(2))}));
    ASSERT_TRUE(db::glb_record_free(dir, "NETPO", 47));
    ASSERT_TRUE(db::glb_record_free(dir, "NETPO", 4));
    const ts::Bytes before = bytes(netpo);
    // The header's write first, then the record's.
    for (int nth : {1, 2}) {
        for (plat::FaultKind kind : {plat::FaultKind::Fail, plat::FaultKind::Short}) {
            plat::fault_arm(plat::FaultOp::Write, nth, kind);
            EXPECT_EQ(add(3), -1);
            plat::fault_clear();
            EXPECT_EQ(bytes(netpo), before) << nth;
        }
    }
    EXPECT_EQ(add(3), 4);
    EXPECT_EQ(add(4), 47);
}

// A record whose freeing cannot be written whole stays in use, and the list
// as it was: never marked free while no list leads to it.
TEST_F(GroupsTest, ARecordThatCannotBeFreedWholeStaysInUse) {
    put(netpo, cat({le32(0), as_bytes(address(1)), as_bytes(address(2))}));
    ASSERT_TRUE(db::glb_record_free(dir, "NETPO", 47));
    const ts::Bytes before = bytes(netpo);
    // The record's write first, then the header's.
    for (int nth : {1, 2}) {
        for (plat::FaultKind kind : {plat::FaultKind::Fail, plat::FaultKind::Short}) {
            plat::fault_arm(plat::FaultOp::Write, nth, kind);
            EXPECT_FALSE(db::glb_record_free(dir, "NETPO", 4));
            plat::fault_clear();
            EXPECT_EQ(bytes(netpo), before) << nth;
        }
    }
    EXPECT_TRUE(db::glb_record_free(dir, "NETPO", 4));
    EXPECT_EQ(bytes(netpo), cat({le32(4), freed(as_bytes(address(1)), 47), freed(as_bytes(address(2)), 0)}));
}

// Free records that no list reaches, as a program stopped between marking
// and linking leaves them, go back on the list; the list's own records and
// the records in use stay as they are.
TEST_F(GroupsTest, FreeRecordsNoListReachesGoBackOnIt) {
    const ts::Bytes one = as_bytes(address(1)), two = as_bytes(address(2)), three = as_bytes(address(3));
    put(netpo, cat({le32(90), freed(one, 0), two, freed(three, 0), freed(as_bytes(address(4)), 0)}));
    EXPECT_EQ(db::glb_record_relink(dir, "NETPO", db::address_rec::SIZE), 2);
    EXPECT_EQ(bytes(netpo), cat({le32(133), freed(one, 90), two, freed(three, 0), freed(as_bytes(address(4)), 4)}));
    EXPECT_EQ(db::glb_record_relink(dir, "NETPO", db::address_rec::SIZE), 0);
    // A list that leads astray is left alone.
    put(netpo, cat({le32(47), freed(one, 0), two}));
    EXPECT_EQ(db::glb_record_relink(dir, "NETPO", db::address_rec::SIZE), -1);
    EXPECT_EQ(bytes(netpo), cat({le32(47), freed(one, 0), two}));
}

TEST_F(GroupsTest, FreedRecordsAreReusedLastFreedFirst) {
    put(netpo, cat({le32(0), as_bytes(address(1)), as_bytes(address(2))}));
    EXPECT_TRUE(db::glb_record_free(dir, "NETPO", 47));
    EXPECT_TRUE(db::glb_record_free(dir, "NETPO", 4));
    EXPECT_EQ(bytes(netpo), cat({le32(4), freed(as_bytes(address(1)), 47), freed(as_bytes(address(2)), 0)}));
    EXPECT_EQ(add(3), 4);
    EXPECT_EQ(add(4), 47);
    EXPECT_EQ(add(5), 90);
    EXPECT_EQ(bytes(netpo), cat({le32(0), as_bytes(address(3)), as_bytes(address(4)), as_bytes(address(5))}));
}

TEST_F(GroupsTest, AFreeListThatLeadsNowhereFreeIsRefused) {
    // Reusing any of these would overwrite a record in use or hand the same
    // record out twice.
    const ts::Bytes in_use = as_bytes(address(1));
    const ts::Bytes free_record = freed(in_use, 0);
    struct Case {
        const char* what;
        ts::Bytes file;
    };
    const Case cases[] = {
        {"first free is in use", cat({le32(4), in_use})},
        {"first free points at itself", cat({le32(4), freed(in_use, 4)})},
        {"first free outside the file", cat({le32(400), in_use})},
        {"first free inside the header", cat({le32(2), in_use})},
        {"first free not a whole record", cat({le32(4), ts::Bytes(free_record.begin(), free_record.begin() + 20)})},
        {"first free off the record boundary", cat({le32(6), free_record, free_record})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(netpo, c.file);
        EXPECT_EQ(add(9), -1);
        EXPECT_EQ(bytes(netpo), c.file);
    }
}

TEST_F(GroupsTest, AFailedWriteOfAnAddOrFreeLeavesTheFileAsItWas) {
    // A free told to have failed must leave its record in use, and an add
    // its free record first in the list: a header written in part, or a
    // record marked free behind the caller's back, would have a later add
    // hand out a record the caller still holds.
    const ts::Bytes in_use = as_bytes(address(1));
    struct Case {
        const char* what;
        ts::Bytes file;
        bool free;  // else an add
        long failing_write;
        plat::FaultKind kind;
    };
    const Case cases[] = {
        {"free: header short", cat({le32(0), in_use}), true, 2, plat::FaultKind::Short},
        {"free: header fails", cat({le32(0), in_use}), true, 2, plat::FaultKind::Fail},
        {"free: record short", cat({le32(0), in_use}), true, 1, plat::FaultKind::Short},
        {"add: header short", cat({le32(4), freed(in_use, 0)}), false, 1, plat::FaultKind::Short},
        {"add: record fails", cat({le32(4), freed(in_use, 0)}), false, 2, plat::FaultKind::Fail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(netpo, c.file);
        plat::fault_arm(plat::FaultOp::Write, c.failing_write, c.kind);
        if (c.free) {
            EXPECT_FALSE(db::glb_record_free(dir, "NETPO", 4));
        } else {
            EXPECT_EQ(add(2), -1);
        }
        plat::fault_clear();
        EXPECT_EQ(bytes(netpo), c.file);
    }
}

TEST_F(GroupsTest, FreeingWhatIsNotARecordInUseChangesNothing) {
    const ts::Bytes file = cat({le32(47), as_bytes(address(1)), freed(as_bytes(address(2)), 0)});
    for (long offset : {47L, 0L, 2L, 90L, 1000L}) {
        SCOPED_TRACE(offset);
        put(netpo, file);
        EXPECT_FALSE(db::glb_record_free(dir, "NETPO", offset));
        EXPECT_EQ(bytes(netpo), file);
    }
    EXPECT_FALSE(db::glb_record_free(dir, "GROUP", 4));  // no such file
}

TEST_F(GroupsTest, RecordFilesAreRefusedWhileAnotherWriterHoldsThem) {
    put(netpo, le32(0));
    int other = plat::open_file(gt::text_path(host(netpo)), plat::ACCESS_READ_WRITE | plat::SHARE_DENY_NONE);
    ASSERT_GT(other, 0);
    EXPECT_EQ(add(1), -1);
    plat::close_file(other);
    int reader = plat::open_file(gt::text_path(host(netpo)), plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    ASSERT_GT(reader, 0);
    EXPECT_EQ(add(1), 4);
    plat::close_file(reader);
}

// ---------------------------------------------------------------------------
// Member chains

TEST_F(GroupsTest, ThreeMembersFillThreeNewBlocks) {
    put(grp, header(0, 0xDEADBEEF));  // the reserved field is left as found
    alias_rec group;
    ASSERT_EQ(chain(members({0x11, 0x22, 0x33}), &group), db::CHAIN_DONE);
    EXPECT_EQ(bytes(grp), cat({header(0, 0xDEADBEEF), block(0x11, 16), block(0x22, 24), block(0x33, 0)}));
    EXPECT_EQ(db::alias_target(group), 8u);
    EXPECT_EQ(db::alias_member_kind(group), 1);
    EXPECT_EQ(db::alias_name(group), "Sales");
}

TEST_F(GroupsTest, ANewBlockGoesAfterTheLastWholeBlock) {
    // A piece that a short write left at the end is no block; a block
    // behind it would lie off the boundary that readers count blocks by.
    put(grp, cat({header(0), block(1, 0), {0xAA, 0xBB, 0xCC}}));
    alias_rec group;
    ASSERT_EQ(chain(members({7, 8}), &group), db::CHAIN_DONE);
    EXPECT_EQ(db::alias_target(group), 16u);
    EXPECT_EQ(bytes(grp), cat({header(0), block(1, 0), block(7, 24), block(8, 0)}));
}

TEST_F(GroupsTest, MemberKindTellsWhetherEveryMemberIsAUser) {
    put(grp, header(0));
    std::vector<alias_rec> list = members({1, 2});
    list.push_back(db::make_alias(db::ALIAS_KIND_PERSONAL, "Out", 3, 0, 0));
    alias_rec group;
    ASSERT_EQ(chain(list, &group), db::CHAIN_DONE);
    EXPECT_EQ(db::alias_member_kind(group), 2);

    // An empty list is refused before the file is opened, its kind set all the same.
    ts::remove_tree(host(grp));
    group = db::make_alias(db::ALIAS_KIND_GROUP, "Empty", 0, 0, 0);
    EXPECT_EQ(db::member_chain_write(dir, "ADMIN", group, {}), db::CHAIN_FAILED);
    EXPECT_EQ(db::alias_member_kind(group), 1);
    EXPECT_EQ(db::alias_target(group), 0u);
    EXPECT_FALSE(ts::exists(host(grp)));
}

TEST_F(GroupsTest, FreedChainsAreReusedBeforeTheFileGrows) {
    put(grp, cat({header(0), block(0x11, 16), block(0x22, 24), block(0x33, 0)}));
    ASSERT_EQ(db::member_chain_free(dir, "ADMIN", 8), db::CHAIN_DONE);
    EXPECT_EQ(bytes(grp), cat({header(8), block(0x11, 16), block(0x22, 24), block(0x33, 0)}));

    alias_rec group;
    ASSERT_EQ(chain(members({0x44, 0x55}), &group), db::CHAIN_DONE);
    EXPECT_EQ(db::alias_target(group), 8u);
    EXPECT_EQ(bytes(grp), cat({header(24), block(0x44, 16), block(0x55, 0), block(0x33, 0)}));

    // One free block left, then the end of the file.
    ASSERT_EQ(chain(members({0x66, 0x77, 0x88}), &group), db::CHAIN_DONE);
    EXPECT_EQ(db::alias_target(group), 24u);
    EXPECT_EQ(bytes(grp), cat({header(0), block(0x44, 16), block(0x55, 0), block(0x66, 32), block(0x77, 40),
                               block(0x88, 0)}));

    // A freed chain goes in front of what is free already.
    ASSERT_EQ(db::member_chain_free(dir, "ADMIN", 24), db::CHAIN_DONE);
    ASSERT_EQ(db::member_chain_free(dir, "ADMIN", 8), db::CHAIN_DONE);
    EXPECT_EQ(bytes(grp), cat({header(8), block(0x44, 16), block(0x55, 24), block(0x66, 32), block(0x77, 40),
                               block(0x88, 0)}));
}

TEST_F(GroupsTest, AFailedChainWriteGivesItsBlocksBack) {
    const ts::Bytes empty = header(0, 7);
    const ts::Bytes with_free = cat({header(8, 7), block(0xA1, 16), block(0xA2, 0)});
    struct Case {
        const char* what;
        ts::Bytes before;
        long failing_write;  // the blocks in order, then the header
        plat::FaultKind kind;
        ts::Bytes after;
    };
    const Case cases[] = {
        {"first new block", empty, 1, plat::FaultKind::Fail, empty},
        {"third new block", empty, 3, plat::FaultKind::Fail, cat({header(8, 7), block(0, 16), block(0, 0)})},
        {"header after new blocks", empty, 4, plat::FaultKind::Short,
         cat({header(8, 7), block(0, 16), block(0, 24), block(0, 0)})},
        {"second free block", with_free, 2, plat::FaultKind::Short, with_free},
        {"new block after free ones", with_free, 3, plat::FaultKind::Fail, with_free},
        {"header after free and new blocks", with_free, 4, plat::FaultKind::Fail,
         cat({header(24, 7), block(0xA1, 16), block(0xA2, 0), block(0, 8)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(grp, c.before);
        plat::fault_arm(plat::FaultOp::Write, c.failing_write, c.kind);
        alias_rec group;
        EXPECT_EQ(chain(members({1, 2, 3}), &group), db::CHAIN_FAILED);
        plat::fault_clear();
        EXPECT_EQ(db::alias_target(group), 0u);
        EXPECT_EQ(bytes(grp), c.after);

        // What was given back is taken again before the file grows.
        size_t size = bytes(grp).size();
        ASSERT_EQ(chain(members({4, 5, 6})), db::CHAIN_DONE);
        EXPECT_EQ(bytes(grp).size(), std::max<size_t>(size, 32));
    }
}

TEST_F(GroupsTest, ABrokenFreeListFailsTheWriteAndLeavesTheFile) {
    struct Case {
        const char* what;
        ts::Bytes file;
        size_t members;
    };
    const Case cases[] = {
        {"first free block points at itself, one member", cat({header(8), block(9, 8), block(9, 0)}), 1},
        {"first free block points at itself, two members", cat({header(8), block(9, 8), block(9, 0)}), 2},
        {"list comes back to its start", cat({header(8), block(9, 16), block(9, 8)}), 3},
        {"list comes back to its second block", cat({header(8), block(9, 16), block(9, 24), block(9, 16)}), 5},
        {"first free outside the file", cat({header(800), block(9, 0)}), 1},
        {"next free outside the file", cat({header(8), block(9, 800)}), 2},
        {"first free inside the header", cat({header(4), block(9, 0)}), 1},
        {"first free not a whole block", cat({header(12), block(9, 0)}), 1},
        {"first free off the block boundary", cat({header(12), block(9, 0), block(9, 0)}), 1},
        // The blocks handed out are 8 and 16; the rest of the list, 24, leads
        // back to 8, which a later write would hand out again.
        {"rest of the list comes back", cat({header(8), block(9, 16), block(9, 24), block(9, 8)}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(grp, c.file);
        std::vector<alias_rec> list = members({1, 2, 3, 4, 5});
        list.resize(c.members);
        alias_rec group;
        EXPECT_EQ(chain(list, &group), db::CHAIN_FAILED);
        EXPECT_EQ(db::alias_target(group), 0u);
        EXPECT_EQ(bytes(grp), c.file);
    }
}

TEST_F(GroupsTest, ABrokenChainIsNotFreed) {
    struct Case {
        const char* what;
        ts::Bytes file;
        uint32_t first;
    };
    const Case cases[] = {
        {"chain loops", cat({header(0), block(1, 16), block(2, 8)}), 8},
        {"block points at itself", cat({header(0), block(1, 16), block(2, 16)}), 8},
        {"chain leaves the file", cat({header(0), block(1, 800)}), 8},
        {"chain starts outside the file", cat({header(0), block(1, 0)}), 16},
        {"no chain", cat({header(0), block(1, 0)}), 0},
        {"chain starts in the header", cat({header(0), block(1, 0)}), 4},
        {"chain is free already", cat({header(8), block(1, 16), block(2, 0)}), 8},
        {"chain runs into the free list", cat({header(16), block(1, 16), block(2, 0)}), 8},
        {"chain runs into the middle of the free list", cat({header(16), block(1, 24), block(2, 24), block(3, 0)}), 8},
        {"chain off the block boundary", cat({header(0), block(1, 0), block(2, 0)}), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(grp, c.file);
        EXPECT_EQ(db::member_chain_free(dir, "ADMIN", c.first), db::CHAIN_FAILED);
        EXPECT_EQ(bytes(grp), c.file);
    }
}

TEST_F(GroupsTest, ChainFreeGivesTheChainBackIfTheHeaderCannotBeWritten) {
    // Block 24 is free; the chain 8, 16 is linked to it before the header
    // would be written.
    const ts::Bytes file = cat({header(24), block(1, 16), block(2, 0), block(3, 0)});
    put(grp, file);
    plat::fault_arm(plat::FaultOp::Write, 2);
    EXPECT_EQ(db::member_chain_free(dir, "ADMIN", 8), db::CHAIN_FAILED);
    plat::fault_clear();
    EXPECT_EQ(bytes(grp), file);
}

TEST_F(GroupsTest, ChainFreeWrittenInPartLeavesTheFileAsItWas) {
    // A short write of the link or of the header must not leave the chain
    // named free (a header written up to its first-free field) or pointing
    // into the middle of nowhere, while the caller is told it still stands.
    const ts::Bytes file = cat({header(24, 7), block(1, 16), block(2, 0), block(3, 0)});
    struct Case {
        const char* what;
        long failing_write;  // the link, then the header
        plat::FaultKind kind;
    };
    const Case cases[] = {
        {"link fails", 1, plat::FaultKind::Fail},
        {"link short", 1, plat::FaultKind::Short},
        {"header short", 2, plat::FaultKind::Short},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(grp, file);
        plat::fault_arm(plat::FaultOp::Write, c.failing_write, c.kind);
        EXPECT_EQ(db::member_chain_free(dir, "ADMIN", 8), db::CHAIN_FAILED);
        plat::fault_clear();
        EXPECT_EQ(bytes(grp), file);
    }
}

// ---------------------------------------------------------------------------
// Member files and new group alias files

TEST_F(GroupsTest, MemberFileListsTheUsersObjectIdentifiers) {
    std::vector<alias_rec> list;
    list.push_back(db::make_alias(db::ALIAS_KIND_USER, "Ann", 5, 0, 0x1f));
    list.push_back(db::make_alias(db::ALIAS_KIND_PERSONAL, "Far", 6, 0, 0x99));
    list.push_back(db::make_alias(db::ALIAS_KIND_USER, "Bob", 7, 138, 0x20));
    put("MEM/0000003A.MEM", ts::Bytes(12, 0xFF));
    EXPECT_TRUE(db::write_member_file(dir, list, 0x3a));
    EXPECT_EQ(bytes("MEM/0000003A.MEM"), cat({le32(0x1f), le32(0x20)}));

    EXPECT_TRUE(db::write_member_file(dir, {}, 0x3b));
    EXPECT_EQ(bytes("MEM/0000003B.MEM"), ts::Bytes{});

    plat::fault_arm(plat::FaultOp::Write, 2);
    EXPECT_FALSE(db::write_member_file(dir, list, 0x3c));
    plat::fault_clear();
    EXPECT_EQ(bytes("MEM/0000003C.MEM"), le32(0x1f));

    ts::remove_tree(host("MEM"));
    EXPECT_FALSE(db::write_member_file(dir, list, 0x3d));
}

TEST_F(GroupsTest, NewGroupAliasFileIsItsHeader) {
    put(grp, cat({header(8), block(1, 0)}));
    EXPECT_EQ(db::gen_group_file(gt::text_path(host(grp))), 1);
    EXPECT_EQ(bytes(grp), ts::Bytes(8, 0));
    EXPECT_EQ(db::gen_group_file(gt::text_path(host("NOWHERE/ADMIN.GRP"))), 0);
}

}  // namespace
