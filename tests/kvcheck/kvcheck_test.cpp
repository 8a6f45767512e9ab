// kvcheck end to end. The base is a postoffice that update converted from a
// version 1.0 database holding something of every kind (accounts, a group,
// personal aliases, an external network with its postoffice and users,
// letters shared by two mailbags, an attachment); each case plants one small
// fault in a copy of it and expects the line that names the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testsupport.h"
#include "v1fixture.h"

namespace {

using v1t::Bytes;

// Runs kvcheck on postoffices in a known state and compares its exit code and its lines with the
// expected ones. The Kvcheck fixture has update convert the database built by rich_db, and gives
// each test its own copy to damage through the record helpers. The table in faults() pairs one act
// of damage with the exact line it must cause, and KvcheckFault runs once for each entry. The
// remaining tests cover read-only behaviour, held files, path texts, random damage, wrong use,
// version 1.0 databases, the scrambler key and a larger postoffice. Names, identifiers and record
// positions in rich_db are repeated in the expected lines, so both must change together.
v1t::Database rich_db() {
    v1t::Database db;
    db.inter_network = true;
    db.network = "NORTH";
    db.postoffice = "SALES";
    // Both counters must lie above the identifiers handed out below, where 0x31 is the highest
    // object and 0x70 the highest mail or attachment number. Otherwise kvcheck reports an
    // identifier that is not below its counter.
    db.next_object = 0x40;
    db.next_mail = 0x100;
    // The order fixes the record numbers in the account files: ADMIN is 0, gone 1, alice 2 and bob
    // 3. The entry gone takes up a record but is not counted as an account, so the summary says 3
    // accounts while ACCESS2.GLB has 4 records. The faults rely on this, for example 69 * 3 for
    // bob.
    db.users = {{"ADMIN", "00000000", "Administrator", 255},
                {"gone", "00000009", "Gone Away", 1, true},
                {"alice", "0000001f", "alice", 1},
                {"bob", "00000020", "bob", 1}};
    // Two members give the chain in ADMIN.GRP two blocks of 8 bytes, at offsets 8 and 16. The file
    // therefore ends at 24, where the fault BlockNothingReaches appends another one.
    db.groups = {{"TEAM", {"bob", "alice"}}};
    // Both aliases lead to postoffice 00000031, and their last fields match the users boss and pal
    // in usr_files. After the conversion their records stand in NETPO.GLB at offsets 4 and 47.
    db.aliases["0000001f"] = {{"Boss", "00000031", "FARNET", "HQ", "BOSS"},
                              {"Friend", "00000031", "FARNET", "HQ", "PAL"}};
    // The last hex digit of an identifier chooses the folder: letter 00000051 goes to MAI/MA1,
    // 0000005A to MAI/MAA and attachment 00000070 to ATT/AT0.
    v1t::Letter l1{"00000051", 1, "bob", {"alice"}};
    l1.subject = "Report";
    l1.text = {"attached"};
    l1.attachments = {{"REPORT.TXT", 0x70, Bytes(300, 0x41)}};
    // Two recipients share this letter, so two mailbag entries below name it. The fault
    // CopiesDisagree depends on that when it sets the letter's count to 1.
    v1t::Letter l2{"0000005a", 1, "alice", {"bob", "ADMIN"}};
    l2.subject = "Shared";
    l2.text = {"to both"};
    db.letters = {l1, l2};
    // Every letter has to appear here once for each mailbag that holds it, or the converted base
    // would already contain an orphan or a wrong count. The empty mailbag 00000031 belongs to the
    // external postoffice HQ.
    db.mailbags = {{"00000000", {{"0000005a", "alice", "Shared", false, 1}}},
                   {"0000001f", {{"00000051", "bob", "Report", false, 2}}},
                   {"00000020", {{"0000005a", "alice", "Shared", false, 3}}},
                   {"00000031", {}}};
    // One record of the external network's file, with the name HQ at offset 1 and its identifier
    // at 12. That identifier has to equal the name of the user file and of the mailbag, while the
    // file itself goes by the network's own identifier 00000030.
    Bytes xtn(698, 0);
    xtn[0] = 1;
    v1t::put_text(xtn, 1, "HQ");
    v1t::put_text(xtn, 12, "00000031");
    db.xtn_files["00000030"] = xtn;
    db.usr_files = {{"00000031", {{"boss", "The boss"}, {"pal", "A friend"}}, {}}};
    return db;
}

// Expected lines show paths with backslashes, while the scratch folders are host paths with
// slashes.
std::string backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The converted base, made once; every case works on a copy of it.
class Kvcheck : public ::testing::Test {
protected:
    // Static because googletest calls SetUpTestSuite without a fixture object. KvcheckFault
    // inherits this pointer and both functions, so its suite builds and deletes a base of its own
    // in the same variable.
    static v1t::Volume* base;
    static void SetUpTestSuite() {
        base = new v1t::Volume;
        v1t::write_database(rich_db(), base->po());
        // The letter i answers the network type, which the summary shows as 1 (IBM compatible). An
        // exit code of 10 is what these tests expect from a finished conversion.
        ts::RunResult r = v1t::run_update(*base, v1t::answers(rich_db(), 'i'));
        ASSERT_EQ(r.exit_code, 10) << r.out;
    }
    static void TearDownTestSuite() {
        delete base;
        // Back to null, so that SetUp stops with a failure instead of copying from a deleted
        // volume if a test ran without a new base.
        base = nullptr;
    }

    ts::ScratchDir scratch;
    std::string po = scratch / "PO";
    void SetUp() override {
        ASSERT_NE(base, nullptr);
        // Entries ending in a slash are directories. They are copied too, even when empty, because
        // kvcheck reports a missing directory as a problem.
        for (const std::string& rel : ts::list_tree(base->po())) {
            if (rel.back() == '/') ts::make_dirs(po + "/" + rel);
            else ts::write_bytes(po + "/" + rel, ts::read_bytes(base->po() + "/" + rel));
        }
    }
    std::string at(const std::string& rel) const { return po + "/" + rel; }
    ts::RunResult check(const std::vector<std::string>& options = {}) const { return ts::run_kvcheck(po, {}, options); }
};
v1t::Volume* Kvcheck::base = nullptr;

// Record helpers over host files.
Bytes record(const std::string& path, size_t at, size_t size) { return v1t::slice(ts::read_bytes(path), at, size); }
// Writes the bytes as they are, without scrambling, and leaves the rest of the file alone. A write
// past the end first fills the gap with zeros. For example, {0x20} at offset 4 of a KEY file sets
// the third bit from the top, which kvcheck reports as slot 2 marked free.
void put_record(const std::string& path, size_t at, const Bytes& rec) {
    Bytes b = ts::read_bytes(path);
    if (b.size() < at + rec.size()) b.resize(at + rec.size(), 0);
    std::copy(rec.begin(), rec.end(), b.begin() + static_cast<long>(at));
    ts::write_bytes(path, b);
}
// A scrambled record changed through its plain form.
void edit_scrambled(const std::string& path, size_t at, size_t size, const std::function<void(Bytes&)>& edit) {
    // Scrambling the edited record again makes kvcheck decode exactly the planted value, such as
    // an in-use flag of 7. A byte changed directly in the file would decode to something else. The
    // edit should keep the record's size, since the result is written back over the same place.
    Bytes plain = v1t::unscramble_record(record(path, at, size));
    edit(plain);
    put_record(path, at, v1t::scramble(plain));
}
// The file must hold at least this many bytes, because the subtraction is unsigned and would wrap
// to a huge size.
void truncate_by(const std::string& path, size_t bytes) {
    Bytes b = ts::read_bytes(path);
    b.resize(b.size() - bytes);
    ts::write_bytes(path, b);
}
// Adds to the end without regard to record size, so a caller can append a whole record (51 bytes
// to GROUP.GLB) or a fragment (10 bytes to a mailbag of 116-byte entries).
void append_bytes(const std::string& path, const Bytes& more) {
    Bytes b = ts::read_bytes(path);
    b.insert(b.end(), more.begin(), more.end());
    ts::write_bytes(path, b);
}
// ASSERT_EQ needs a function that returns void. On failure it leaves just this helper, and the
// test carries on but is marked as failed.
void remove_file(const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0) << path; }

TEST_F(Kvcheck, TheConvertedBaseChecksCleanWithItsSummary) {
    ts::RunResult r = check({"-v"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The whole output is compared, so a new summary line in kvcheck has to be added here. The 6
    // aliases are those of three accounts and the group TEAM plus alice's two personal ones. The 5
    // mailbags are one more than the four rich_db writes, as update adds one.
    EXPECT_EQ(r.out,
              "data directory: C:" + backslashed(po) + "\n"
              "database version: 2.0\n"
              "postoffice: SALES\n"
              "network: NORTH\n"
              "network type: 1 (IBM compatible)\n"
              "accounts: 3\n"
              "mailbags: 5\n"
              "letters: 2\n"
              "attachments: 1\n"
              "aliases: 6\n"
              "groups: 1\n"
              "networks: 1\n"
              "external postoffices: 1\n"
              "holding directories: 0\n"
              "  account ADMIN: mailbag 00000000, 1 letter\n"
              "  account alice: mailbag 0000001F, 1 letter\n"
              "  account bob: mailbag 00000020, 1 letter\n"
              "0 problems\n");
}

// One act of damage and its result. The function receives the root of the test's private copy, and
// the line has to match a line of kvcheck's output in full, including offsets and counts.
struct Fault {
    const char* name;
    std::function<void(const std::string& po)> plant;
    std::string line;  // the line that must report it
};

// googletest finds this by argument-dependent lookup and prints the name when a case fails;
// without it the parameter would appear as raw bytes.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

// Builds a host path, with slashes, for planting; the same file appears with backslashes in the
// expected line.
std::string p(const std::string& po, const std::string& rel) { return po + "/" + rel; }

// Built on the first call and kept, so the reference stays valid for the parameter list and for
// ChangesNothingInTheTree. The numbers in the lines follow from the record sizes. ACCESS2.GLB has
// 4 records of 69 bytes, 276 in all; 10 bytes fewer leave 266, which is 3 whole records up to
// offset 207 and 59 bytes more. NETPO.GLB has 43-byte records after a 4-byte list head, so offset
// 219 would be its sixth record.
const std::vector<Fault>& faults() {
    static const std::vector<Fault> table = {
        // Record files: whole records, each decoding.
        {"Access2Truncated", [](const std::string& po) { truncate_by(p(po, "GLB/ACCESS2.GLB"), 10); },
         "GLB\\ACCESS2.GLB offset 207: 59 bytes past the last whole record of 69"},
        {"Access2FlagDoesNotDecode",
         [](const std::string& po) { edit_scrambled(p(po, "GLB/ACCESS2.GLB"), 0, 69, [](Bytes& r) { r[0] = 7; }); },
         "GLB\\ACCESS2.GLB record 0: does not decode: in-use flag 7"},
        {"AccessNameUnterminated",
         [](const std::string& po) {
             // Fills the whole name field, bytes 2 to 12 of alice's record, so that no zero byte
             // is left to end the text.
             edit_scrambled(p(po, "GLB/ACCESS.GLB"), 586 * 2, 586, [](Bytes& r) {
                 for (size_t i = 2; i < 13; ++i) r[i] = 'x';
             });
         },
         "GLB\\ACCESS.GLB record 2: does not decode: a text without its zero byte"},
        // The three account files agree record by record.
        {"AccessFreeWhereAccess2InUse",
         [](const std::string& po) { edit_scrambled(p(po, "GLB/ACCESS.GLB"), 586 * 2, 586, [](Bytes& r) { r[0] = 0; }); },
         "GLB\\ACCESS.GLB record 2: free, but in use in ACCESS2.GLB"},
        {"TwoAccountsShareAMailbag",
         [](const std::string& po) {
             // Gives bob, in record 3, the mailbag of alice in record 2. The later of the two
             // records is the one reported, and the identifier is shown in the lower case stored
             // here.
             edit_scrambled(p(po, "GLB/ACCESS2.GLB"), 69 * 3, 69, [](Bytes& r) { v1t::put_text(r, 13, "0000001f"); });
         },
         "GLB\\ACCESS2.GLB record 3: mailbag 0000001f used by an earlier record"},
        {"Access3OtherMailbox",
         [](const std::string& po) {
             // The new name is longer than bob and so covers it completely. The line cites the
             // name from ACCESS2.GLB, which is the file the other two are measured against.
             edit_scrambled(p(po, "GLB/ACCESS3.GLB"), 512 * 3, 512, [](Bytes& r) { v1t::put_text(r, 2, "carol"); });
         },
         "GLB\\ACCESS3.GLB record 3: mailbox name differs from ACCESS2.GLB's bob"},
        {"AccessPrivilegesDiffer",
         [](const std::string& po) { edit_scrambled(p(po, "GLB/ACCESS.GLB"), 586 * 3, 586, [](Bytes& r) { r[31] = 9; }); },
         "GLB\\ACCESS.GLB record 3: privileges 9, ACCESS2.GLB has 1"},
        {"Access3RecordMissing", [](const std::string& po) { truncate_by(p(po, "GLB/ACCESS3.GLB"), 512); },
         "GLB\\ACCESS3.GLB: 3 records, ACCESS2.GLB has 4"},
        // Every account has its files, its alias and the alias's TID.
        {"KeyMissing", [](const std::string& po) { remove_file(p(po, "KEY/0000001F.KEY")); }, "KEY\\0000001F.KEY: missing"},
        {"MailbagMissing", [](const std::string& po) { remove_file(p(po, "MBG/00000020.MBG")); },
         "MBG\\00000020.MBG: missing"},
        {"AliasFileMissing", [](const std::string& po) { remove_file(p(po, "NME/00000020.NME")); },
         "NME\\00000020.NME: missing"},
        {"GroupAliasFileMissing", [](const std::string& po) { remove_file(p(po, "GRP/00000020.GRP")); },
         "GRP\\00000020.GRP: missing"},
        {"UserAliasTargetsAFreeRecord",
         [](const std::string& po) {
             // Alias records are 45 bytes, with the name at offset 2 and the target at 37. The
             // target is a byte offset into ACCESS2.GLB, so 69 means record 1, the one of the
             // removed account gone. Searching by name avoids relying on bob's position, as the
             // file is kept in name order and not in account order.
             Bytes nme = ts::read_bytes(p(po, "NME/ADMIN.NME"));
             for (size_t at = 0; at + 45 <= nme.size(); at += 45) {
                 if (v1t::get_text(nme, at + 2, 31) == "bob") v1t::put32(nme, at + 37, 69);
             }
             ts::write_bytes(p(po, "NME/ADMIN.NME"), nme);
         },
         "GLB\\ACCESS2.GLB record 3: account bob has no user alias in ADMIN.NME"},
        {"Access2TidDiffers",
         [](const std::string& po) {
             // Offset 55 of the record holds the account's TID. Alice's becomes 9 while her alias
             // keeps 4, and the line reports both values.
             edit_scrambled(p(po, "GLB/ACCESS2.GLB"), 69 * 2, 69, [](Bytes& r) { v1t::put32(r, 55, 9); });
         },
         "GLB\\ACCESS2.GLB record 2: TID 9, its alias in ADMIN.NME has 4"},
        // Mail.
        {"EntryNamesAMissingLetter", [](const std::string& po) { remove_file(p(po, "MAI/MA1/00000051.MAI")); },
         "MBG\\0000001F.MBG slot 0: letter 00000051 does not exist"},
        {"LetterDoesNotRead", [](const std::string& po) { truncate_by(p(po, "MAI/MAA/0000005A.MAI"), 20); },
         "MAI\\MAA\\0000005A.MAI offset 2: does not read: message length 139, but the file ends after 119"},
        {"LetterFieldMarker", [](const std::string& po) { put_record(p(po, "MAI/MAA/0000005A.MAI"), 13, {0x99}); },
         "MAI\\MAA\\0000005A.MAI offset 13: does not read: no field marker"},
        {"LetterNeverFinished", [](const std::string& po) { put_record(p(po, "MAI/MAA/0000005A.MAI"), 2, {0, 0, 0, 0}); },
         "MAI\\MAA\\0000005A.MAI offset 2: does not read: message length 0, the letter was never finished"},
        {"CopiesDisagree", [](const std::string& po) { put_record(p(po, "MAI/MAA/0000005A.MAI"), 11, {1, 0}); },
         "MAI\\MAA\\0000005A.MAI COPIES: 1, but 2 mailbag entries refer to it"},
        {"OrphanLetter",
         [](const std::string& po) {
             // A copy of a good letter reads without error, so the missing mailbag entry is what
             // stands out. Its number 5B is still below the mail counter of 0x100, and the copied
             // letter has no attachment that would then be referred to twice.
             ts::write_bytes(p(po, "MAI/MAB/0000005B.MAI"), ts::read_bytes(p(po, "MAI/MAA/0000005A.MAI")));
         },
         "MAI\\MAB\\0000005B.MAI: orphan letter: no mailbag entry refers to it"},
        {"AttachmentMissing", [](const std::string& po) { remove_file(p(po, "ATT/AT0/00000070.ATT")); },
         "MAI\\MA1\\00000051.MAI ATTACHMENTS: attachment 00000070 does not exist"},
        {"OrphanAttachment", [](const std::string& po) { ts::write_bytes(p(po, "ATT/AT1/00000071.ATT"), Bytes(9, 1)); },
         "ATT\\AT1\\00000071.ATT: orphan attachment: no letter refers to it"},
        {"KeyCountAboveLetters", [](const std::string& po) { put_record(p(po, "KEY/00000020.KEY"), 0, {5, 0}); },
         "KEY\\00000020.KEY offset 0: new-letter count 5 with 1 letter in the mailbag"},
        {"KeyFreesASlotPastTheEnd", [](const std::string& po) { put_record(p(po, "KEY/00000020.KEY"), 4, {0x20}); },
         "KEY\\00000020.KEY offset 4: marks slot 2 free, past the mailbag's 1 slot"},
        {"PartEntry", [](const std::string& po) { append_bytes(p(po, "MBG/00000020.MBG"), Bytes(10, 0)); },
         "MBG\\00000020.MBG offset 116: 10 bytes past the last whole entry of 116"},
        {"LetterAboveTheMailCounter", [](const std::string& po) { put_record(p(po, "GLB/CONTROL.GLB"), 4, {0x10, 0, 0, 0}); },
         "MAI\\MA1\\00000051.MAI: identifier not below CONTROL.GLB's mail counter 00000010"},
        {"MailbagAboveTheObjectCounter",
         [](const std::string& po) { put_record(p(po, "GLB/CONTROL.GLB"), 0, {0x20, 0, 0, 0}); },
         "MBG\\00000020.MBG: identifier not below CONTROL.GLB's object counter 00000020"},
        // Alias files: name order without regard to case, no duplicates.
        {"AliasesOutOfOrder",
         [](const std::string& po) {
             // Swaps the two whole records, Boss and Friend, so each stays valid and only their
             // order is wrong. Both slices are copies, which is why the first can be written after
             // its place has been overwritten.
             Bytes nme = ts::read_bytes(p(po, "NME/0000001F.NME"));
             Bytes first = v1t::slice(nme, 0, 45), second = v1t::slice(nme, 45, 45);
             std::copy(second.begin(), second.end(), nme.begin());
             std::copy(first.begin(), first.end(), nme.begin() + 45);
             ts::write_bytes(p(po, "NME/0000001F.NME"), nme);
         },
         "NME\\0000001F.NME record 1: name Boss is out of order"},
        {"DuplicateAlias",
         [](const std::string& po) {
             // Clears the 31-byte name field of the second record first, so that nothing of Friend
             // remains behind the shorter BOSS. The first record is spelled Boss, so the case also
             // shows that letter case does not count.
             Bytes nme = ts::read_bytes(p(po, "NME/0000001F.NME"));
             for (size_t i = 2; i < 33; ++i) nme[45 + i] = 0;
             v1t::put_text(nme, 45 + 2, "BOSS");
             ts::write_bytes(p(po, "NME/0000001F.NME"), nme);
         },
         "NME\\0000001F.NME record 1: name BOSS is a duplicate of the record before"},
        // Targets and the free-list record files.
        {"PersonalAliasTargetsPastNetpo",
         [](const std::string& po) { put_record(p(po, "NME/0000001F.NME"), 37, {0xDB, 0, 0, 0}); },
         "GLB\\NETPO.GLB offset 219: named by personal alias, past the end of the file"},
        {"NetpoRecordNamedByNothing", [](const std::string& po) { put_record(p(po, "NME/0000001F.NME"), 37, {47, 0, 0, 0}); },
         "GLB\\NETPO.GLB offset 4: record in use that no personal alias names"},
        {"NetpoObjectDiffers", [](const std::string& po) { put_record(p(po, "GLB/NETPO.GLB"), 4 + 39, {0x77}); },
         "GLB\\NETPO.GLB offset 4: object identifier 00000077, its alias has 00000031"},
        {"NetpoFreeListLeadsToARecordInUse", [](const std::string& po) { put_record(p(po, "GLB/NETPO.GLB"), 0, {4, 0, 0, 0}); },
         "GLB\\NETPO.GLB offset 4: on the free list, but in use"},
        {"NetpoFreedRecordStillNamed", [](const std::string& po) { put_record(p(po, "GLB/NETPO.GLB"), 4, {0, 0}); },
         "GLB\\NETPO.GLB offset 4: free record named by personal alias"},
        {"GroupRecordNamedByNothing",
         [](const std::string& po) {
             // A record in use with the name LOST but no alias. TEAM's record occupies offsets 4
             // to 54, so the appended one starts at the 55 given in the line.
             Bytes rec(51, 0);
             v1t::put16(rec, 0, 1);
             v1t::put_text(rec, 6, "LOST");
             append_bytes(p(po, "GLB/GROUP.GLB"), rec);
         },
         "GLB\\GROUP.GLB offset 55: record in use that no group alias names"},
        {"GroupFreeListLeavesTheFile", [](const std::string& po) { put_record(p(po, "GLB/GROUP.GLB"), 0, {60, 0, 0, 0}); },
         "GLB\\GROUP.GLB offset 0: free list leads to offset 60, no record of the file"},
        // Member chains in ADMIN.GRP and the member files.
        {"BlockInAChainAndOnTheFreeList", [](const std::string& po) { put_record(p(po, "GRP/ADMIN.GRP"), 0, {8, 0, 0, 0}); },
         "GRP\\ADMIN.GRP group TEAM: leads to block 8, already in the free list"},
        {"BlockNothingReaches", [](const std::string& po) { append_bytes(p(po, "GRP/ADMIN.GRP"), Bytes(8, 0)); },
         "GRP\\ADMIN.GRP offset 24: block that no chain and not the free list reaches"},
        {"ChainLoops", [](const std::string& po) { put_record(p(po, "GRP/ADMIN.GRP"), 20, {8, 0, 0, 0}); },
         "GRP\\ADMIN.GRP offset 16: leads to block 8, already in its own chain"},
        {"MemberIsNoUserAlias", [](const std::string& po) { put_record(p(po, "GRP/ADMIN.GRP"), 8, {0xE7, 3, 0, 0}); },
         "GRP\\ADMIN.GRP group TEAM: member TID 999 is no user alias"},
        {"AccountGroupFileFreeListLeavesIt",
         [](const std::string& po) { put_record(p(po, "GRP/0000001F.GRP"), 0, {16, 0, 0, 0}); },
         "GRP\\0000001F.GRP offset 0: leads to offset 16, no block of the file"},
        {"GroupRecordFreedUnderItsAlias", [](const std::string& po) { put_record(p(po, "GLB/GROUP.GLB"), 4, {0, 0}); },
         "GLB\\GROUP.GLB offset 4: free record named by group alias"},
        {"MemberFileDisagrees", [](const std::string& po) { truncate_by(p(po, "MEM/00000008.MEM"), 4); },
         "MEM\\00000008.MEM: 1 entry that differ from group TEAM's chain of 2 users"},
        // Networks, external postoffices and their users.
        {"XtnMissing", [](const std::string& po) { remove_file(p(po, "XTN/00000030.XTN")); }, "XTN\\00000030.XTN: missing"},
        {"XtnFlagDoesNotDecode", [](const std::string& po) { put_record(p(po, "XTN/00000030.XTN"), 0, {5}); },
         "XTN\\00000030.XTN record 0: does not decode: in-use flag 5"},
        {"UsrMissing", [](const std::string& po) { remove_file(p(po, "USR/00000031.USR")); }, "USR\\00000031.USR: missing"},
        {"UsrNameUnterminated",
         [](const std::string& po) {
             // Record 1 is the second 53-byte user record. Its name field, bytes 2 to 12, is
             // filled to the end as in AccessNameUnterminated.
             edit_scrambled(p(po, "USR/00000031.USR"), 53, 53, [](Bytes& r) {
                 for (size_t i = 2; i < 13; ++i) r[i] = 'y';
             });
         },
         "USR\\00000031.USR record 1: does not decode: a text without its zero byte"},
        {"UsrOfNoPostoffice", [](const std::string& po) { ts::write_bytes(p(po, "USR/00000035.USR"), {}); },
         "USR\\00000035.USR: user file of no external postoffice"},
        // Counters.
        {"TidCounterBelowATidInUse", [](const std::string& po) { put_record(p(po, "GLB/TID.GLB"), 0, {3, 0, 0, 0}); },
         "GLB\\TID.GLB: last TID 3, but TID 8 is in use"},
        // MASTER.GLB's fields, the directories, foreign files.
        {"MasterNetworkType", [](const std::string& po) { put_record(p(po, "GLB/MASTER.GLB"), 150, {3}); },
         "GLB\\MASTER.GLB offset 150: network type 3, not 1 or 2"},
        {"MasterEndMark", [](const std::string& po) { put_record(p(po, "GLB/MASTER.GLB"), 119, {0}); },
         "GLB\\MASTER.GLB offset 117: not the bytes 0D 0A 1A 00"},
        {"MasterLowerCaseName", [](const std::string& po) { put_record(p(po, "GLB/MASTER.GLB"), 81, {'s'}); },
         "GLB\\MASTER.GLB offset 81: postoffice name is not 1 to 10 capitals, digits or _"},
        {"ControlShort", [](const std::string& po) { truncate_by(p(po, "GLB/CONTROL.GLB"), 1); },
         "GLB\\CONTROL.GLB: 7 bytes, not 8"},
        {"DirectoryMissing", [](const std::string& po) { ASSERT_EQ(::rmdir(p(po, "MAI/MA7").c_str()), 0); },
         "MAI\\MA7: directory missing"},
        {"ForeignFileAtTheTop", [](const std::string& po) { ts::write_text(p(po, "STRAY.TXT"), "x"); },
         "STRAY.TXT: file that is not part of a postoffice"},
        {"ForeignFileInMail", [](const std::string& po) { ts::write_text(p(po, "MAI/MA3/NOTES.TXT"), "x"); },
         "MAI\\MA3\\NOTES.TXT: file that is not part of a postoffice"},
        {"MailbagOfNoAccount", [](const std::string& po) { ts::write_bytes(p(po, "MBG/00000033.MBG"), {}); },
         "MBG\\00000033.MBG: mailbag that no account, external postoffice or queue uses"},
    };
    return table;
}

// Inherits the copying SetUp, so each entry of the table is planted in a fresh postoffice and
// faults cannot add up.
class KvcheckFault : public Kvcheck, public ::testing::WithParamInterface<Fault> {};

TEST_P(KvcheckFault, IsFoundAndNamed) {
    GetParam().plant(po);
    ts::RunResult r = check();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    std::vector<std::string> lines = ts::kvcheck_problems(r.out);
    const std::string& want = GetParam().line;
    // The line has to be among those reported but need not be alone, because one fault can cause
    // others. Removing letter 00000051, for instance, also leaves attachment 00000070 without the
    // letter that refers to it.
    bool found = std::find(lines.begin(), lines.end(), want) != lines.end();
    EXPECT_TRUE(found) << "wanted: " << want << "\n" << r.out;
    // The closing line counts the problem lines.
    std::string count = std::to_string(lines.size()) + (lines.size() == 1 ? " problem\n" : " problems\n");
    // Compares the end of the output with the count line. The size test comes first because the
    // unsigned subtraction would wrap for an output shorter than that line.
    EXPECT_TRUE(r.out.size() >= count.size() && r.out.compare(r.out.size() - count.size(), count.size(), count) == 0)
        << r.out;
}

// googletest builds the test names from Fault::name, so a new entry needs a unique name made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Planted, KvcheckFault, ::testing::ValuesIn(faults()),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Every file's bytes, mode and times of change, and every directory.
struct TreeImage {
    // The three vectors run in parallel: index i is the same entry in each of them.
    std::vector<std::string> paths;
    std::vector<Bytes> contents;
    std::vector<std::string> stamps;
    bool operator==(const TreeImage&) const = default;
};
TreeImage image(const std::string& root) {
    TreeImage t;
    t.paths = ts::list_tree(root);
    for (const std::string& rel : t.paths) {
        // Zeroed first, so a failed lstat yields a fixed stamp rather than leftover memory. lstat
        // describes a link itself and not its target.
        struct stat st {};
        ::lstat((root + "/" + rel).c_str(), &st);
        // The change time also reveals a file rewritten with the same bytes and its old
        // modification time put back. The access time is left out, as merely reading a file may
        // move it.
        t.stamps.push_back(std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_nsec));
        // Directories get an empty entry to keep the indexes aligned with paths.
        t.contents.push_back(rel.back() == '/' ? Bytes{} : ts::read_bytes(root + "/" + rel));
    }
    return t;
}

TEST_F(Kvcheck, ChangesNothingInTheTree) {
    // Faults of several kinds, so that every way through the check is taken.
    for (const char* name : {"OrphanLetter", "ChainLoops", "NetpoFreeListLeadsToARecordInUse", "Access2Truncated"}) {
        // Looks the faults up by name, so an entry renamed in the table has to be renamed in this
        // list as well. The four damage different files and do not undo one another.
        for (const Fault& f : faults()) {
            if (f.name == std::string(name)) f.plant(po);
        }
    }
    ts::make_dirs(at("KEPT0001"));
    ts::write_text(at("KEPT0001/OLD.MAI"), "kept");
    // Taken after the planting and the holding directory, so that any difference found later comes
    // from kvcheck alone.
    TreeImage before = image(po);
    // The fault seam counts every call that would change the tree.
    ts::RunResult r = ts::run_kvcheck(po, {{"KORVANI_FAULT", "count"}}, {"-v"});
    EXPECT_EQ(r.exit_code, 1);
    // rfind with position 0 tests whether the text starts this way. Together with the image this
    // covers both sides: no changing call was counted, and nothing on disk differs.
    EXPECT_EQ(r.err.rfind("fault seam: changes 0 ", 0), 0u) << r.err;
    EXPECT_TRUE(image(po) == before);
}

// A station that holds a file with a deny-read open keeps the check from
// reading it; that is told as such, and nothing it keeps from being seen is
// reported as damage.
TEST_F(Kvcheck, AFileAStationHoldsIsReportedAsHeld) {
    struct Case {
        const char* file;
        const char* line;
    };
    const Case cases[] = {
        {"GLB/ACCESS2.GLB", "GLB\\ACCESS2.GLB: cannot be read: held by another program"},
        {"NME/ADMIN.NME", "NME\\ADMIN.NME: cannot be read: held by another program"},
        {"MBG/0000001F.MBG", "MBG\\0000001F.MBG: cannot be read: held by another program"},
        {"MAI/MAA/0000005A.MAI", "MAI\\MAA\\0000005A.MAI: cannot be read: held by another program"},
    };
    for (const Case& c : cases) {
        // The test process itself plays the station. kvcheck runs as a separate process while the
        // handle is open, so it meets the deny-read lock.
        int handle = plat::open_file("C:" + backslashed(at(c.file)), plat::ACCESS_READ_WRITE | plat::SHARE_DENY_READ);
        ASSERT_GT(handle, 0) << c.file;
        ts::RunResult r = check();
        // Released before the checks, so a failed expectation cannot leave the file held for the
        // next case.
        plat::close_file(handle);
        EXPECT_EQ(r.exit_code, 1) << c.file;
        // Here the list must consist of this one line. With ACCESS2.GLB held, for example, the
        // mailbags must not be reported as belonging to no account.
        EXPECT_EQ(ts::kvcheck_problems(r.out), std::vector<std::string>{c.line}) << r.out;
    }
    // Once the station lets go the postoffice checks clean again.
    ts::expect_kvcheck_clean(po);
}

// The data directory is a path text as the other programs take it.
TEST_F(Kvcheck, TheDirectoryIsAPathTextWithItsDrive) {
    // Drive F is the scratch folder and its current directory is PO, which is how the bare "f:"
    // reaches the postoffice.
    const ts::Env env{{"KORVANI_DRIVE_F", scratch.path}, {"KORVANI_CWD_F", "\\PO"}};
    struct Case {
        std::vector<std::string> args;
        std::string cwd;
        std::string shown;
    };
    const Case cases[] = {
        {{"F:\\PO"}, "/", "F:\\PO"},
        {{"F:/PO/"}, "/", "F:\\PO\\"},
        {{"f:"}, "/", "f:"},  // drive F's current directory
        {{"PO"}, scratch.path, "PO"},
        {{}, po, "."},
    };
    for (const Case& c : cases) {
        ts::RunResult r = ts::run(ts::bin("kvcheck"), c.args, c.cwd, env);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out.rfind("data directory: " + c.shown + "\ndatabase version: 2.0\n", 0), 0u) << r.out;
    }
}

// Bytes changed at random all over the tree never make the check fail to
// finish: it ends with 0 or 1 and a count of what it found.
TEST_F(Kvcheck, ARandomlyDamagedTreeIsCheckedToTheEnd) {
    std::vector<std::string> files;
    for (const std::string& rel : ts::list_tree(po)) {
        if (rel.back() != '/') files.push_back(rel);
    }
    // A fixed seed gives the same damage on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        // The unsigned product wraps at 32 bits by design. The shift drops the lowest 8 bits,
        // which repeat after short periods in a generator of this kind.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Nothing is restored between rounds, so the damage grows by up to three bytes per file each
    // time.
    for (int round = 0; round < 8; ++round) {
        for (const std::string& rel : files) {
            Bytes b = ts::read_bytes(at(rel));
            // An empty file has no byte to change, and the remainder below would divide by zero.
            if (b.empty()) continue;
            for (int k = 0; k < 3; ++k) b[next() % b.size()] = static_cast<uint8_t>(next());
            ts::write_bytes(at(rel), b);
        }
        ts::RunResult r = check({"-v"});
        ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << r.out << r.err;
        // The search starts before the final newline and so finds the one that precedes the last
        // line. If there is none, npos + 1 is 0 and the whole output is taken.
        std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        std::vector<std::string> problems = ts::kvcheck_problems(r.out);
        EXPECT_EQ(last, std::to_string(problems.size()) + (problems.size() == 1 ? " problem\n" : " problems\n"));
    }
}

TEST_F(Kvcheck, HoldingDirectoriesAreListedWithTheirFiles) {
    ts::make_dirs(at("KEPT0001"));
    ts::write_text(at("KEPT0001/ACCESS2.MAI"), "x");
    ts::write_text(at("KEPT0001/STRAY.TXT"), "y");
    ts::make_dirs(at("KEPT0002"));
    ts::RunResult r = check();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Files count whatever their name, an empty holding directory is listed with 0, and neither
    // raises the number of problems, so the exit code stays 0.
    EXPECT_NE(r.out.find("holding directories: 2\n  KEPT0001: 2 files\n  KEPT0002: 0 files\n0 problems\n"),
              std::string::npos)
        << r.out;
}

TEST(KvcheckUse, HelpVersionAndWrongUse) {
    ts::ScratchDir dir;
    ts::RunResult help = ts::run(ts::bin("kvcheck"), {"--help"}, dir.path);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: kvcheck [-v] [directory]\n       kvcheck --help | --version\n", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("Exit codes:\n  0  no problem found\n  1  problems found and listed\n"), std::string::npos);
    EXPECT_EQ(help.err, "");

    ts::RunResult version = ts::run(ts::bin("kvcheck"), {"--version"}, dir.path);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "kvcheck (Korvani set-up and upgrade tools) release 2.00\n");

    struct Wrong {
        std::vector<std::string> args;
        std::string err;
    };
    // Wrong use ends with 2 and writes to standard error only. In the last case the "--" ends the
    // options, so -A counts as a directory and the complaint is about two directories, not an
    // unknown option.
    const Wrong wrong[] = {
        {{"-x"}, "kvcheck: unknown option -x; see kvcheck --help\n"},
        {{"--verbos"}, "kvcheck: unknown option --verbos; see kvcheck --help\n"},
        {{"A", "B"}, "kvcheck: more than one directory given; see kvcheck --help\n"},
        {{"-v", "--", "-A", "B"}, "kvcheck: more than one directory given; see kvcheck --help\n"},
    };
    for (const Wrong& w : wrong) {
        ts::RunResult r = ts::run(ts::bin("kvcheck"), w.args, dir.path);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, w.err);
    }
}

TEST(KvcheckUse, NotAPostofficeEndsWithTwo) {
    ts::ScratchDir dir;
    ts::make_dirs(dir / "EMPTY");
    for (const std::string& target : {dir / "EMPTY", dir / "MISSING"}) {
        ts::RunResult r = ts::run_kvcheck(target);
        EXPECT_EQ(r.exit_code, 2);
        // An empty folder and a missing one get the same message. It goes to standard output,
        // unlike the complaints about wrong use.
        EXPECT_EQ(r.out, "kvcheck: C:" + backslashed(target) +
                             " is not a postoffice: neither GLB\\MASTER.GLB nor MASTER.MAI is there\n");
    }
    // Without an argument the current directory is checked.
    ts::RunResult r = ts::run(ts::bin("kvcheck"), {}, dir / "EMPTY");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "kvcheck: . is not a postoffice: neither GLB\\MASTER.GLB nor MASTER.MAI is there\n");
}

// A version 1.0 database is recognised and summarised; update converts it.
TEST(KvcheckUse, AVersion1DatabaseIsSummarised) {
    v1t::Volume v;
    v1t::write_database(rich_db(), v.po());
    ts::RunResult r = ts::run_kvcheck(v.po(), v.env());
    EXPECT_EQ(r.exit_code, 0);
    // The 4 mailbags are those of rich_db before update adds its own, and the 3 files are two
    // letters and one attachment. The database is summarised but not examined, so the result is 0
    // problems and exit code 0.
    EXPECT_EQ(r.out, "data directory: C:" + backslashed(v.po()) + "\n"
                     "database version: 1.0\n"
                     "kind: inter-network\n"
                     "postoffice: SALES\n"
                     "network: NORTH\n"
                     "mailbags: 4\n"
                     "mail and attachment files: 3\n"
                     "not checked: update converts a version 1.0 database to the current layout\n"
                     "0 problems\n");
}

// A single-postoffice database converts into a postoffice that checks clean,
// with the support entry that update adds.
TEST(KvcheckConverted, ASinglePostofficeDatabase) {
    // inter_network keeps its default here, and the lower-case names come out as ACME and SALES in
    // the summary.
    v1t::Database db;
    db.network = "acme";
    db.postoffice = "sales";
    db.next_object = 0x40;
    db.next_mail = 0x100;
    db.users = {{"ADMIN", "00000000", "", 255}, {"old", "00000005", "", 0, true}, {"alice", "0000001f", "", 1},
                {"bob", "00000020", "", 1}};
    // The name nobody has no account, so this also shows that such a member does not leave the
    // converted group in a state kvcheck objects to.
    db.groups = {{"TEAM", {"bob", "alice", "nobody"}}};
    v1t::Letter l{"00000061", 0, "alice", {"bob"}, {"admin"}};
    l.subject = "Notes";
    l.text = {"see attached"};
    l.attachments = {{"NOTES.TXT", 0x80, Bytes(100, 0x33)}};
    db.letters = {l};
    db.mailbags = {{"00000000", {{"00000061", "alice", "Notes", false, 1}}},
                   {"0000001f", {}},
                   {"00000020", {{"00000061", "alice", "Notes", false, 2}}}};
    v1t::Volume v;
    v1t::write_database(db, v.po());
    ts::RunResult r = v1t::run_update(v, v1t::answers(db, 'n'));
    ASSERT_EQ(r.exit_code, 10) << r.out;
    ts::RunResult k = ts::run_kvcheck(v.po(), v.env());
    EXPECT_EQ(k.exit_code, 0) << k.out;
    // The database names no network or external postoffice, so the 1 shown for each comes from the
    // support entry. The 4 aliases are three accounts and one group.
    EXPECT_NE(k.out.find("postoffice: SALES\nnetwork: ACME\nnetwork type: 2 (Novell)\naccounts: 3\nmailbags: 5\n"
                         "letters: 1\nattachments: 1\naliases: 4\ngroups: 1\nnetworks: 1\nexternal postoffices: 1\n"),
              std::string::npos)
        << k.out;
}

// The scrambled files are read with the postoffice's own key, the setting
// every program shares; under another key they do not decode.
TEST(KvcheckConverted, TheScramblerKeyIsTheSetting) {
    ts::ScratchDir dir;
    const std::string f = dir / "F";
    ts::make_dirs(f + "/EXE");
    const ts::Env env{{"KORVANI_DRIVE_F", f}, {"KORVANI_DRIVE_A", ts::dist_dir()}, {"KORVANI_SCRAMBLE_KEY", "Zq7Lw0pX"}};
    // podirs has to run first, since pogen fills the directories it makes. Both end with 1 on
    // success, and both get the environment with the key, so that the files are scrambled with it.
    ASSERT_EQ(ts::run(ts::bin("podirs"), {"F:\\EXE", "F:\\PO"}, f, env).exit_code, 1);
    ASSERT_EQ(ts::run(ts::bin("pogen"), {"F:\\EXE", "F:\\PO", "i", "net", "po", "A:"}, f, env, "\n\n").exit_code, 1);
    ts::expect_kvcheck_clean(f + "/PO", env);
    // The same postoffice without the environment, and so without the key it was made with.
    ts::RunResult r = ts::run_kvcheck(f + "/PO");
    EXPECT_EQ(r.exit_code, 1);
    // The wanted text stops before the flag's value, which is only the result of decoding with the
    // wrong key. The newline in front ties it to the start of a line.
    EXPECT_NE(r.out.find("\nGLB\\ACCESS2.GLB record 0: does not decode: in-use flag "), std::string::npos) << r.out;
}

// A conversion that stopped part-way leaves both master files: update takes
// that for a version 1.0 database, and so does the check.
TEST(KvcheckUse, BothMasterFilesAreAnUnfinishedConversion) {
    v1t::Volume v;
    v1t::write_database(rich_db(), v.po());
    ts::make_dirs(v.at("GLB"));
    // Adds the new master file beside a complete version 1.0 database, the state the check must
    // recognise. The exit code stays 0, since this is a notice and not a counted problem.
    ts::write_bytes(v.at("GLB/MASTER.GLB"), v1t::master_record(rich_db()));
    ts::RunResult r = ts::run_kvcheck(v.po(), v.env());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("database version: 1.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nGLB\\MASTER.GLB is there too: a conversion that has not finished; run update again\n"),
              std::string::npos)
        << r.out;
}

}  // namespace

namespace {

// A postoffice that pogen made and make_postoffice filled with accounts and
// letters checks clean, and one letter taken away is found.
TEST(KvcheckLarger, AFilledPostofficeChecksClean) {
    ts::ScratchDir dir;
    const std::string f = dir / "F";
    ts::make_dirs(f + "/EXE");
    ts::RunResult made = ts::run(ts::bin("podirs"), {"F:\\EXE", "F:\\PO"}, f, {{"KORVANI_DRIVE_F", f}});
    ASSERT_EQ(made.exit_code, 1) << made.out;
    ts::RunResult gen = ts::run(ts::bin("pogen"), {"F:\\EXE", "F:\\PO", "n", "net", "po", "A:"}, f,
                                {{"KORVANI_DRIVE_F", f}, {"KORVANI_DRIVE_A", ts::dist_dir()}}, "\n\n");
    ASSERT_EQ(gen.exit_code, 1) << gen.out;
    // Works on its current directory, which is why it is started inside PO. The arguments 40 and
    // 400 return in the summary as accounts and letters.
    ts::RunResult fill = ts::run(MAKE_POSTOFFICE, {"40", "400"}, f + "/PO");
    ASSERT_EQ(fill.exit_code, 0) << fill.out << fill.err;

    ts::RunResult r = ts::run_kvcheck(f + "/PO");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("accounts: 40\nmailbags: 42\nletters: 400\nattachments: 20\naliases: 40\n"),
              std::string::npos)
        << r.out;

    ASSERT_EQ(::unlink((f + "/PO/MAI/MA0/00000010.MAI").c_str()), 0);
    r = ts::run_kvcheck(f + "/PO");
    EXPECT_EQ(r.exit_code, 1);
    // Exactly one line is expected, so the removed letter has to be one that a single mailbag
    // entry names and that has no attachment. A letter with an attachment would leave an orphan
    // and add a line.
    EXPECT_EQ(ts::kvcheck_problems(r.out),
              std::vector<std::string>{"MBG\\00000011.MBG slot 0: letter 00000010 does not exist"})
        << r.out;
}

}  // namespace
