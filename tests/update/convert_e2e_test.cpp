// Whole runs of update over version 1.0 databases of both kinds: the console
// lines, exit 10 and the version 2.0 tree, byte for byte where the layouts fix
// it and decoded where they do not.
#include <gtest/gtest.h>

#include "v1fixture.h"

namespace v1t {
namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Since 13 is odd, the values i * 13 + seed modulo 256 run through all 256 bytes before they
// repeat, so a block that is shifted, cut short or swapped within such a run no longer compares
// equal. The seed tells buffers of one length apart, as with the two server records. It is also
// the first byte: pattern(698, 7) begins with 7.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
    return b;
}

// Joins the parts in the order given; an empty part adds nothing. Expected files are put together
// this way from a head and their records, so the sum of the part sizes also fixes the file length.
Bytes cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds the plain 45-byte alias record. The name has the 31 bytes from 2 to 32, and what it
// leaves over stays zero. The target is a file offset whose file depends on the kind: for a user
// (1) the record in ACCESS2.GLB, so the third user has 2 * 69 = 138; for a personal alias (2) the
// record in NETPO.GLB; for a group (4) the chain in ADMIN.GRP.
Bytes alias(uint16_t kind, const std::string& name, uint32_t tid, uint32_t target, uint32_t object_id) {
    Bytes r(45, 0);
    put16(r, 0, kind);
    put_text(r, 2, name);
    put32(r, 33, tid);
    put32(r, 37, target);
    put32(r, 41, object_id);
    return r;
}

// A group alias has no object identifier. Its last four bytes hold two 16-bit values instead, so
// alias() is given 0 for them and they are then written at 41 and 43.
Bytes group_alias(const std::string& name, uint32_t tid, uint32_t chain, uint16_t member_kind, uint16_t record) {
    Bytes r = alias(4, name, tid, chain, 0);
    put16(r, 41, member_kind);
    put16(r, 43, record);
    return r;
}

Bytes le32(uint32_t v) {
    Bytes b(4, 0);
    put32(b, 0, v);
    return b;
}

// The marker byte is a literal of its own. Written together with an address that starts with a
// hexadecimal digit, as in "\x02ACME", the escape would swallow the A and the C as well.
std::string q(const std::string& address) { return std::string("\x02") + address; }

// ---------------------------------------------------------------------------
// An inter-network database

Database inter_network_db() {
    Database db;
    db.inter_network = true;
    db.network = "NORTH";
    db.postoffice = "SALES";
    db.hop_count = 9;
    // The position in this list fixes the record offsets expected later: alice is record 2 at 138,
    // bob record 3 at 207. "gone" is a free record that still takes up its place, carol's full
    // name is blanks, and dave's full name differs from his mailbox name, so that his alias stands
    // under "Dave Jones".
    db.users = {{"ADMIN", "00000000", "Administrator", 255},
                {"gone", "00000009", "Gone Away", 1, true},
                {"alice", "0000001f", "alice", 1},
                {"bob", "00000020", "bob", 1},
                {"carol", "00000021", "   ", 1},
                {"dave", "00000022", "Dave Jones", 1}};
    // Ten bytes are less than a 69-byte record, so they belong to no account. They are dropped
    // from ACCESS2.GLB, and ACCESS2.MAI goes to the holding directory.
    db.access2_trailing = Bytes(10, 0x41);
    // SALES is the one group expected to convert; its empty member name adds nobody to the chain.
    // The others must leave no alias, no record and no member file behind, and they must use up no
    // TID that would show in TID.GLB.
    db.groups = {{"SALES", {"alice", "", "bob", "carol"}},
                 {"EMPTY", {}},
                 {"ODD", {"dave"}},
                 {"LOOPY", {"alice", "bob"}, false, true},
                 {"OLD", {"bob"}, true}};
    // "BOSS" repeats "Boss" in another case and is refused as a duplicate. The free entry between
    // them is passed over without a TID. Of the three aliases in use, two therefore reach the
    // alias file.
    db.aliases["0000001f"] = {{"Boss", "00000040", "FARNET", "HQ", "BOSS"},
                              {"Free", "00000000", "X", "Y", "Z", true},
                              {"BOSS", "00000042", "FARNET", "HQ", "CHIEF"},
                              {"Friend", "00000041", "FARNET", "BRANCH", "PAL"}};
    // The second value is the letter's old format; 0 is the one whose text gets a printed header
    // block. The addressees cover three forms: a bare mailbox name, a name followed by its
    // postoffice, and a full path.
    Letter l1{"00000051", 0, "bob", {"alice", "SMITH SALES"}, {"EAST/SALES/SMITH"}};
    l1.subject = "Quarterly";
    l1.text = {"line one", "line two"};
    l1.attachments = {{"REPORT.TXT", 0x70, pattern(3000, 1)}};
    Letter l2{"00000052", 1, "alice", {"bob"}};
    l2.subject = "Lunch";
    l2.priority = "Urgent";
    l2.text = {"noon?"};
    // The last flag leaves the attachment's file out of the database while the letter still names
    // it. The letter converts all the same, with an attachment record of size 0.
    l2.attachments = {{"DATA.BIN", 0x71, {}, true}};
    Letter l3{"00000053"};
    l3.file = LetterFile::Missing;
    Letter l4{"0000005a", 1, "carol", {"alice", "bob"}};
    l4.subject = "Shared";
    l4.text = {"to both"};
    Letter l5{"0000005b"};
    // Two letters are unreadable because the entries that lead to them differ. The one for
    // 0000005b, from KRV with the subject "welcome", is dropped without an error line; the one for
    // 0000005c is reported. Both files end up in the holding directory.
    l5.file = LetterFile::Unreadable;
    Letter l6{"0000005c"};
    l6.file = LetterFile::Unreadable;
    db.letters = {l1, l2, l3, l4, l5, l6};
    // Each entry gives letter, sender, subject, whether the slot is free, and a number. The
    // expected console lines take the mailbags from last to first and the entries from first to
    // last, so the shared letter 0000005a is converted for bob's mailbag and already stands in its
    // new place when alice's is reached.
    db.mailbags = {{"0000001f",
                    {{"00000051", "bob", "Quarterly", false, 1},
                     {"00000099", "x", "freed", true, 2},
                     {"0000005a", "carol", "Shared", false, 3},
                     {"0000005b", "KRV", "welcome", false, 4}}},
                   {"00000020",
                    {{"00000052", "alice", "Lunch", false, 5},
                     {"0000005a", "carol", "Shared", false, 6},
                     {"00000053", "bob", "Missing", false, 7}}},
                   {"00000021", {{"00000098", "x", "freed", true, 8}}},
                   {"00000022", {{"../x\x01", "eve", "Escape", false, 9}, {"0000005c", "eve", "Broken", false, 10}}}};
    // The pattern makes the first byte of this file 7, which is the in-use flag kvcheck complains
    // about. The file is carried over byte for byte, so the bad flag has to survive the
    // conversion.
    db.xtn_files["00000030"] = pattern(698, 7);
    // "A" is not an eight-digit identifier, so this file is not transferred and turns up in the
    // holding directory as A.XTN.
    db.xtn_files["A"] = text("not an identifier name");
    // The five bytes behind the two users of 00000031 make up no record. Both users convert, but
    // the old file is kept in the holding directory; 00000032.USR, without such a rest, is not.
    db.usr_files = {{"00000031", {{"jim", "Jim at the far end"}, {"kim", "Kim"}}, Bytes(5, 0x42)},
                    {"00000032", {{"lou", "Lou"}}, {}}};
    db.server_records = {pattern(181, 3), pattern(181, 4)};
    return db;
}

TEST(ConvertInterNetwork, ConvertsEveryFileAndKeepsWhatDidNotConvert) {
    Volume v;
    Database db = inter_network_db();
    write_database(db, v.po());
    // The file time, the account files and MASTER.MAI have to be taken before the run, because the
    // run clears the version 1.0 files out of the data directory. masked() also undoes the mask,
    // so the two account files are held here as plain records.
    FileStamp report = stamp(v.at("00000070.MAI"));
    Bytes access_mai = masked(ts::read_bytes(v.at("ACCESS.MAI")));
    Bytes access3_mai = masked(ts::read_bytes(v.at("ACCESS3.MAI")));
    Bytes master_mai = ts::read_bytes(v.at("MASTER.MAI"));

    ts::RunResult r = run_update(v, answers(db, 'i'));
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 10) << r.out;
    // What the database held wrong is still wrong after the conversion, and
    // the check says so: its counters stand below identifiers in use, its
    // XTN file is no record, its administrator has no mailbag, and a letter
    // names an attachment that was never there.
    ts::expect_kvcheck_finds(
        v.po(), v.env(),
        {"GLB\\NETWORK.GLB record 0: external postoffice file 00000030 is not below CONTROL.GLB's object counter 00000010",
         "XTN\\00000030.XTN record 0: does not decode: in-use flag 7",
         "KEY\\00000000.KEY: missing",
         "MBG\\00000000.MBG: missing",
         "MBG\\0000001F.MBG: identifier not below CONTROL.GLB's object counter 00000010",
         "MBG\\00000020.MBG: identifier not below CONTROL.GLB's object counter 00000010",
         "MBG\\00000021.MBG: identifier not below CONTROL.GLB's object counter 00000010",
         "MBG\\00000022.MBG: identifier not below CONTROL.GLB's object counter 00000010",
         "USR\\00000031.USR: user file of no external postoffice",
         "USR\\00000032.USR: user file of no external postoffice",
         "MAI\\MA1\\00000051.MAI: identifier not below CONTROL.GLB's mail counter 00000040",
         "MAI\\MA2\\00000052.MAI: identifier not below CONTROL.GLB's mail counter 00000040",
         "MAI\\MA2\\00000052.MAI ATTACHMENTS: attachment 00000071 does not exist",
         "MAI\\MAA\\0000005A.MAI: identifier not below CONTROL.GLB's mail counter 00000040"});

    // The counts cover what arrived, not what was listed. Mailbag 00000020 has three entries but 2
    // letters, as 00000053 has no file, and 0 attachments, as 00000071 is missing. A freed slot
    // gives no line at all, and the control character in "../x\x01" is shown as a question mark.
    EXPECT_EQ(conversion_lines(r.out),
              "\r\n  Transferring 00000022.MBG"
              "\r\nError! Unable to convert ../x?"
              "\r\n  Transferring 0000005c.MAI"
              "\r\nError! Unable to convert 0000005c.MAI"
              "\r\nMailbag: 00000022     Number of Letters: 0     Number of Attachments: 0\r\n"
              "\r\n  Transferring 00000021.MBG"
              "\r\nMailbag: 00000021     Number of Letters: 0     Number of Attachments: 0\r\n"
              "\r\n  Transferring 00000020.MBG"
              "\r\n  Transferring 00000052.MAI"
              "\r\n  Transferring attachment 00000071.MAI"
              "\r\nAttachment 00000071.MAI does not exist\r\n"
              "\r\n  Transferring 0000005a.MAI"
              "\r\n  Transferring 00000053.MAI"
              "\r\nMail file 00000053.MAI does not exist"
              "\r\nMailbag: 00000020     Number of Letters: 2     Number of Attachments: 0\r\n"
              "\r\n  Transferring 0000001f.MBG"
              "\r\n  Transferring 00000051.MAI"
              "\r\n  Transferring attachment 00000070.MAI"
              "\r\n  Transferring MAI\\MAa\\0000005a.MAI"
              "\r\n  Transferring 0000005b.MAI"
              "\r\nMailbag: 0000001f     Number of Letters: 2     Number of Attachments: 1\r\n"
              "\r\n\r\n  >>TID.GLB generated"
              "\r\n  >>ACCESS.GLB generated"
              "\r\n  >>ACCESS2.GLB generated"
              "\r\n  >>ACCESS3.GLB generated"
              "\r\n  >>CONTROL.GLB generated"
              "\r\n  >>MODEM.GLB generated"
              "\r\n  >>NETPO.GLB generated"
              "\r\n  >>NETWORK.GLB generated"
              "\r\n  >>SERVER.GLB generated"
              "\r\n  Transferring 00000030.XTN"
              "\r\n  Transferring 0000001f.ALI"
              "\r\nDuplicate alias found"
              "\r\n  Transferring 00000032.USR"
              "\r\n  Transferring 00000031.USR"
              "\r\n  Transferring GROUP.MAI"
              "\r\n  Transferring GROUP.GRP"
              "\r\n\r\nError in group file"
              "\r\n\r\n  >>GLOBAL.GLB generated"
              "\r\n  >>INQUEUE.MBG generated"
              "\r\n  >>INQUEUE.KEY generated");

    // Nothing of version 1.0 is left in the data directory; what did not
    // convert whole is in the holding directory.
    EXPECT_EQ(root_files(v), std::vector<std::string>{});
    // Each file here lost something: the .ALI its duplicate, mailbag 00000020 the entry of the
    // missing letter, mailbag 00000022 both its entries, 00000031.USR and ACCESS2.MAI their
    // trailing bytes, the GROUP files the groups passed over. 0000005B, 0000005C and A.XTN were
    // not converted at all. Letter 00000053 is absent because it had no file to keep.
    EXPECT_EQ(holding_files(v),
              (std::vector<std::string>{"0000001F.ALI", "00000020.KEY", "00000020.MBG", "00000022.KEY",
                                        "00000022.MBG", "00000031.USR", "0000005B.MAI", "0000005C.MAI",
                                        "A.XTN", "ACCESS2.MAI", "GROUP.GRP", "GROUP.MAI"}));
    // The number printed has to agree with the length of the list above.
    EXPECT_NE(r.out.find("\r\nKept 12 files from the database directory in F:\\PO\\KEPT0001"), std::string::npos);

    // Accounts: ACCESS.GLB and ACCESS3.GLB re-encoded record by record.
    EXPECT_EQ(ts::read_bytes(v.at("GLB/ACCESS.GLB")), scramble_records(access_mai, 586));
    // The scrambling starts afresh with each record, so the record size is part of the expected
    // result: 586 bytes for ACCESS, 512 for ACCESS3.
    EXPECT_EQ(ts::read_bytes(v.at("GLB/ACCESS3.GLB")), scramble_records(access3_mai, 512));

    // ACCESS2.GLB widened, the blank full name filled, each user's alias TID
    // at 55 (the free record keeps its old value); the trailing piece dropped.
    const uint32_t tids[] = {3, 0x11223301, 4, 5, 6, 7};
    // Five users are in use and draw the TIDs 3 to 7 in file order, with the free record left out.
    // That record keeps its place and its full name. carol's blanks give way to her mailbox name.
    const char* full[] = {"Administrator", "Gone Away", "alice", "bob", "carol", "Dave Jones"};
    Bytes access2;
    for (size_t i = 0; i < db.users.size(); ++i) {
        Bytes rec(69, 0);
        put16(rec, 0, db.users[i].free ? 0 : 1);
        put_text(rec, 2, db.users[i].mailbox);
        put_text(rec, 13, db.users[i].mailbag);
        put_text(rec, 22, full[i]);
        put16(rec, 53, db.users[i].privileges);
        put32(rec, 55, tids[i]);
        access2 = cat({access2, scramble(rec)});
    }
    EXPECT_EQ(ts::read_bytes(v.at("GLB/ACCESS2.GLB")), access2);

    EXPECT_EQ(ts::read_bytes(v.at("GLB/CONTROL.GLB")), cat({le32(0x10), le32(0x40)}));
    EXPECT_EQ(ts::read_bytes(v.at("GLB/MODEM.GLB")), modem_record());
    EXPECT_EQ(ts::read_bytes(v.at("GLB/NETWORK.GLB")), network_record());
    EXPECT_EQ(ts::read_bytes(v.at("GLB/SERVER.GLB")), scramble_records(cat(db.server_records), 181));
    EXPECT_EQ(ts::read_bytes(v.at("XTN/00000030.XTN")), db.xtn_files["00000030"]);
    // The old name must not reappear in the new directory; it is the holding directory that has
    // this file.
    EXPECT_FALSE(ts::exists(v.at("XTN/A.XTN")));

    // USR files unmasked, widened from 38 to 53 bytes, scrambled per record.
    auto usr = [](const std::string& name, const std::string& description) {
        // The name has 11 bytes from 2 and the description 31 bytes from 13, which ends right
        // before the two 0xFFFF fields at 44 and 46. The remaining bytes are zero.
        Bytes rec(53, 0);
        put_text(rec, 2, name);
        put_text(rec, 13, description);
        put16(rec, 44, 0xFFFF);
        put16(rec, 46, 0xFFFF);
        return scramble(rec);
    };
    EXPECT_EQ(ts::read_bytes(v.at("USR/00000031.USR")), cat({usr("jim", "Jim at the far end"), usr("kim", "Kim")}));
    EXPECT_EQ(ts::read_bytes(v.at("USR/00000032.USR")), usr("lou", "Lou"));

    // ADMIN.NME in name order: the users' aliases with their ACCESS2.GLB
    // offsets and mailbags, and the one group that converted.
    EXPECT_EQ(ts::read_bytes(v.at("NME/ADMIN.NME")),
              cat({alias(1, "Administrator", 3, 0, 0), alias(1, "alice", 4, 138, 0x1f), alias(1, "bob", 5, 207, 0x20),
                   alias(1, "carol", 6, 276, 0x21), alias(1, "Dave Jones", 7, 345, 0x22),
                   group_alias("SALES", 11, 8, 1, 0)}));
    // SALES's chain in the order C, B, A; the record and the member file with
    // the members' object identifiers.
    EXPECT_EQ(ts::read_bytes(v.at("GRP/ADMIN.GRP")),
              cat({Bytes(8, 0), le32(6), le32(16), le32(5), le32(24), le32(4), le32(0)}));
    // The record carries the TID that SALES's alias has, 11, and the group name twice, at 6 and at
    // 37. In the file it follows a four-byte head, the start of the free list, which is 0 because
    // no record is free.
    Bytes group(51, 0);
    put16(group, 0, 1);
    put32(group, 2, 11);
    put_text(group, 6, "SALES");
    put_text(group, 37, "SALES");
    put16(group, 48, 1);
    EXPECT_EQ(ts::read_bytes(v.at("GLB/GROUP.GLB")), cat({le32(0), group}));
    // The file is named after the group's TID, 11 = 0x0B. Its identifiers stand in the order of
    // the chain: carol, bob, alice.
    EXPECT_EQ(ts::read_bytes(v.at("MEM/0000000B.MEM")), cat({le32(0x21), le32(0x20), le32(0x1f)}));
    // Listing the directory shows that the groups passed over left no member file.
    EXPECT_EQ(ts::list_tree(v.at("MEM")), std::vector<std::string>{"0000000B.MEM"});

    // Personal aliases with their address records; the duplicate's record was
    // freed and taken again by the next alias.
    EXPECT_EQ(ts::read_bytes(v.at("NME/0000001F.NME")),
              cat({alias(2, "Boss", 8, 4, 0x40), alias(2, "Friend", 10, 47, 0x41)}));
    // The 43-byte address record of a personal alias: in-use flag, the TID shared with the alias,
    // the three parts of the address in 11 bytes each, and the object identifier.
    auto address = [](uint32_t tid, const char* a, const char* b, const char* c, uint32_t id) {
        Bytes rec(43, 0);
        put16(rec, 0, 1);
        put32(rec, 2, tid);
        put_text(rec, 6, a);
        put_text(rec, 17, b);
        put_text(rec, 28, c);
        put32(rec, 39, id);
        return rec;
    };
    // Behind the four-byte head the records start at 4 and at 4 + 43 = 47, the targets the two
    // aliases above point to. TID 9 is missing: the refused duplicate had drawn it, and while its
    // record was used again, its TID was not.
    EXPECT_EQ(ts::read_bytes(v.at("GLB/NETPO.GLB")),
              cat({le32(0), address(8, "FARNET", "HQ", "BOSS", 0x40), address(10, "FARNET", "BRANCH", "PAL", 0x41)}));
    // TID.GLB holds the last number drawn: 3 to 7 for the users, 8 to 10 for the three personal
    // aliases in use, 11 for SALES.
    EXPECT_EQ(ts::read_bytes(v.at("GLB/TID.GLB")), le32(11));
    // 0000001F is left out because alice has personal aliases, checked above. The other mailbags
    // in use get an empty alias file.
    for (const char* id : {"00000000", "00000020", "00000021", "00000022"}) {
        EXPECT_EQ(ts::read_bytes(v.at(std::string("NME/") + id + ".NME")), Bytes{}) << id;
    }
    for (const char* id : {"00000000", "0000001F", "00000020", "00000021", "00000022"}) {
        EXPECT_EQ(ts::read_bytes(v.at(std::string("GRP/") + id + ".GRP")), Bytes(8, 0)) << id;
    }

    // Mailbags: the entries carried over in their old order, free slots and
    // dropped entries left out.
    auto entry = [&](size_t bag, size_t slot) {
        // Takes the expected entry from the version 1.0 data by its old slot, so that a check
        // reads as the list of slots that survive.
        return entry_record(db.mailbags[bag].entries[slot]);
    };
    // Slot 1 was free and slot 3 named the unreadable letter 0000005b, which leaves slots 0 and 2,
    // in that order.
    EXPECT_EQ(mailbag_entries(v, "0000001f"), (std::vector<Bytes>{entry(0, 0), entry(0, 2)}));
    EXPECT_EQ(mailbag_entries(v, "00000020"), (std::vector<Bytes>{entry(1, 0), entry(1, 1)}));
    // Two ways to an empty mailbag: 00000021 held nothing but a freed slot, 00000022 lost both its
    // entries.
    EXPECT_EQ(ts::read_bytes(v.at("MBG/00000021.MBG")), Bytes{});
    EXPECT_EQ(ts::read_bytes(v.at("MBG/00000022.MBG")), Bytes{});
    Bytes key = ts::read_bytes(v.at("KEY/0000001F.KEY"));
    // The size has to be settled first, since the two reads below reach up to byte 521.
    ASSERT_EQ(key.size(), 560u);
    EXPECT_EQ(get16(key, 0), 2);
    EXPECT_EQ(get16(key, 520), 1);

    // Letters, field by field.
    DecodedLetter l1 = decode_letter(letter_path(v, "00000051"));
    EXPECT_EQ(l1.read_result, 0);
    EXPECT_EQ(l1.format, 2);
    EXPECT_EQ(l1.copies, 1);
    EXPECT_EQ(l1.hop_count, 9);
    EXPECT_EQ(l1.from, q("NORTH/SALES/bob"));
    // A bare name gets the local network and postoffice in front. "SMITH SALES" is turned round
    // into postoffice and name, without a network. The full path under cc stays as it was.
    EXPECT_EQ(l1.to, (std::vector<std::string>{q("NORTH/SALES/alice"), q("SALES/SMITH")}));
    EXPECT_EQ(l1.cc, (std::vector<std::string>{q("EAST/SALES/SMITH")}));
    EXPECT_EQ(l1.subject, "Quarterly");
    EXPECT_EQ(l1.priority, "Normal");
    EXPECT_EQ((std::vector<int>{l1.year, l1.month, l1.day, l1.hour, l1.minute}),
              (std::vector<int>{1991, 3, 5, 14, 30}));
    // Format 0: the printed header block in front of the two lines.
    ASSERT_GE(l1.text.size(), 11u);
    EXPECT_EQ(l1.text[0].size(), 79u);
    // "TO: " is 4 characters and "NORTH/SALES/alice" 17, hence the sum; the line is 79 wide, with
    // the date from column 63 on.
    EXPECT_EQ(l1.text[0].substr(0, 4 + 17), "TO: NORTH/SALES/alice");
    EXPECT_EQ(l1.text[0].substr(63, 14), "DATE: 03/05/91");
    EXPECT_EQ(l1.text[l1.text.size() - 2], "line one");
    EXPECT_EQ(l1.text.back(), "line two");
    ASSERT_EQ(l1.attachments.size(), 1u);
    EXPECT_EQ(l1.attachments[0].name, "REPORT.TXT");
    EXPECT_EQ(l1.attachments[0].id, 0x70u);
    EXPECT_EQ(l1.attachments[0].size, 3000u);
    // The attachment record carries the time and date of the old file, not those of the run.
    EXPECT_EQ(l1.attachments[0].time, report.time);
    EXPECT_EQ(l1.attachments[0].date, report.date);
    // The attachment unmasked and scrambled as one stream.
    EXPECT_EQ(ts::read_bytes(attachment_path(v, 0x70)), scramble(db.letters[0].attachments[0].bytes));

    DecodedLetter l2 = decode_letter(letter_path(v, "00000052"));
    EXPECT_EQ(l2.copies, 1);
    EXPECT_EQ(l2.from, q("NORTH/SALES/alice"));
    EXPECT_EQ(l2.to, std::vector<std::string>{q("NORTH/SALES/bob")});
    EXPECT_EQ(l2.priority, "Urgent");
    // Format 1: no header block; the missing attachment keeps its record.
    EXPECT_EQ(l2.text, std::vector<std::string>{"noon?"});
    ASSERT_EQ(l2.attachments.size(), 1u);
    EXPECT_EQ(l2.attachments[0].name, "DATA.BIN");
    EXPECT_EQ(l2.attachments[0].id, 0x71u);
    EXPECT_EQ(l2.attachments[0].size, 0u);

    // The letter two mailbags share counts both entries.
    DecodedLetter l4 = decode_letter(letter_path(v, "0000005a"));
    EXPECT_EQ(l4.copies, 2);
    EXPECT_EQ(l4.text, std::vector<std::string>{"to both"});

    // None of these may have a letter file: 00000053 had none to convert, 0000005b and 0000005c
    // could not be read, and 00000099 was named by a freed slot alone.
    for (const char* id : {"00000053", "0000005b", "0000005c", "00000099"}) {
        EXPECT_FALSE(ts::exists(letter_path(v, id))) << id;
    }

    // MASTER.GLB: MASTER.MAI with the reserved bytes as generated and the
    // network type answered.
    Bytes master = master_mai;
    for (size_t i = 144; i < 150; ++i) master[i] = 0;
    // 1 goes with the answer 'i' given to the run; the single-postoffice test answers 'n' and
    // expects 2.
    master[150] = 1;
    EXPECT_EQ(ts::read_bytes(v.at("GLB/MASTER.GLB")), master);
    EXPECT_EQ(ts::read_bytes(v.at("GLB/GLOBAL.GLB")).size(), 512u);
    EXPECT_EQ(ts::read_bytes(v.at("KEY/INQUEUE.KEY")), Bytes(560, 0));
}

// ---------------------------------------------------------------------------
// A single-postoffice database

Database single_db() {
    Database db;
    // Both names are typed in lower case and are expected in upper case in the console lines, the
    // letter addresses and MASTER.GLB.
    db.network = "acme_1";  // typed at the prompts
    db.postoffice = "sales";
    db.hop_count = 12;
    // Full names are empty here, as the accounts of this kind of database are derived from the
    // mailbox name. The free "old" keeps its place as record 1, so alice is again at 138 and bob
    // at 207.
    db.users = {{"ADMIN", "00000000", "", 255}, {"old", "00000005", "", 0, true}, {"alice", "0000001f", "", 1},
                {"bob", "00000020", "", 1}};
    // "nobody" is no user and drops out of the group without sending the GROUP files to the
    // holding directory.
    db.groups = {{"TEAM", {"bob", "alice", "nobody"}}};
    Letter s1{"00000061", 0, "alice", {"bob"}, {"admin"}};
    s1.subject = "Notes";
    s1.text = {"see attached"};
    s1.attachments = {{"NOTES.TXT", 0x80, Bytes(100, 0x33)}};
    Letter s2{"00000062", 1, "bob", {"alice", "admin"}};
    s2.subject = "For everyone";
    s2.text = {"hello", "all"};
    db.letters = {s1, s2};
    // Letter 00000062 is named four times: once for admin, once for alice and twice for bob. The
    // first entry met converts it and the other three find it in MAI\MA2, so its COPIES must come
    // to 4, while 00000061 stays at 1.
    db.mailbags = {{"00000000", {{"00000061", "alice", "Notes", false, 1}, {"00000062", "bob", "For everyone", false, 2}}},
                   {"0000001f", {{"00000062", "bob", "For everyone", false, 2}}},
                   // Two identical entries of one mailbag are both carried over.
                   {"00000020",
                    {{"00000062", "bob", "For everyone", false, 2}, {"00000062", "bob", "For everyone", false, 2}}}};
    return db;
}

TEST(ConvertSinglePostoffice, ConvertsEveryFileAndAddsTheSupportEntry) {
    Volume v;
    Database db = single_db();
    write_database(db, v.po());
    Bytes access_mai = masked(ts::read_bytes(v.at("ACCESS.MAI")));
    Bytes master_mai = ts::read_bytes(v.at("MASTER.MAI"));

    ts::RunResult r = run_update(v, answers(db, 'n'));
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 10) << r.out;
    // The database's counters stand below the identifiers its mailbags and
    // letters use; the conversion keeps them, and the check says so.
    ts::expect_kvcheck_finds(v.po(), v.env(),
                             {"MBG\\0000001F.MBG: identifier not below CONTROL.GLB's object counter 00000012",
                              "MBG\\00000020.MBG: identifier not below CONTROL.GLB's object counter 00000012",
                              "MAI\\MA1\\00000061.MAI: identifier not below CONTROL.GLB's mail counter 00000040",
                              "MAI\\MA2\\00000062.MAI: identifier not below CONTROL.GLB's mail counter 00000040"});
    EXPECT_EQ(conversion_lines(r.out),
              "\r\n  Transferring 00000020.MBG"
              "\r\n  Transferring 00000062.MAI"
              "\r\n  Transferring MAI\\MA2\\00000062.MAI"
              "\r\nMailbag: 00000020     Number of Letters: 2     Number of Attachments: 0\r\n"
              "\r\n  Transferring 0000001f.MBG"
              "\r\n  Transferring MAI\\MA2\\00000062.MAI"
              "\r\nMailbag: 0000001f     Number of Letters: 1     Number of Attachments: 0\r\n"
              "\r\n  Transferring 00000000.MBG"
              "\r\n  Transferring 00000061.MAI"
              "\r\n  Transferring attachment 00000080.MAI"
              "\r\n  Transferring MAI\\MA2\\00000062.MAI"
              "\r\nMailbag: 00000000     Number of Letters: 2     Number of Attachments: 1\r\n"
              "\r\n\r\n  >>TID.GLB generated"
              "\r\n  >>ACCESS.GLB generated"
              "\r\n  >>ACCESS2.GLB generated"
              "\r\n  >>ACCESS3.GLB generated"
              "\r\n  >>CONTROL.GLB generated"
              "\r\n  >>MODEM.GLB generated"
              "\r\n  >>NETPO.GLB generated"
              "\r\n  >>Network file generated"
              "\r\n  Transferring GROUP.MAI"
              "\r\n  Transferring GROUP.GRP"
              "\r\n\r\n  >>GLOBAL.GLB generated"
              "\r\n  >>INQUEUE.MBG generated"
              "\r\n  >>INQUEUE.KEY generated");
    EXPECT_EQ(root_files(v), std::vector<std::string>{});
    // Nothing is held back: neither the unknown group member nor the repeated mailbag entry counts
    // as a loss.
    EXPECT_EQ(holding_files(v), std::vector<std::string>{});
    EXPECT_NE(r.out.find("Local postoffice name is:      SALES\r\nLocal network name is:         ACME_1"),
              std::string::npos);

    EXPECT_EQ(ts::read_bytes(v.at("GLB/ACCESS.GLB")), scramble_records(access_mai, 586));
    // ACCESS2.GLB and ACCESS3.GLB derived: the mailbox name as full name, the
    // dial script with the mailbox name and the initial password.
    Bytes access2, access3;
    // The free record is derived like the others, with full name and dial script, and differs in
    // its in-use flag. access2 is gathered unscrambled because the TIDs are still to be written
    // into it; access3 is finished and scrambled at once.
    for (const User& u : db.users) {
        Bytes rec(69, 0);
        put16(rec, 0, u.free ? 0 : 1);
        put_text(rec, 2, u.mailbox);
        put_text(rec, 13, u.mailbag);
        put_text(rec, 22, u.mailbox);
        put16(rec, 53, u.privileges);
        Bytes a3(512, 0);
        put16(a3, 0, u.free ? 0 : 1);
        put_text(a3, 2, u.mailbox);
        put16(a3, 93, 30);
        put_text(a3, 250, "8014Q7T3PQRI:Logon\\: ?" + u.mailbox + "^M:Password\\: ?MAILROOM^M:^J?:");
        access2 = cat({access2, rec});
        access3 = cat({access3, scramble(a3)});
    }
    // The TIDs at 55 of the three users in use.
    put32(access2, 55, 3);
    // Record i starts at i * 69, so alice's TID is at 2 * 69 + 55 = 193 and bob's at 262. Record 1
    // is free and its field stays 0.
    put32(access2, 2 * 69 + 55, 4);
    put32(access2, 3 * 69 + 55, 5);
    EXPECT_EQ(ts::read_bytes(v.at("GLB/ACCESS2.GLB")), scramble_records(access2, 69));
    EXPECT_EQ(ts::read_bytes(v.at("GLB/ACCESS3.GLB")), access3);

    EXPECT_EQ(ts::read_bytes(v.at("NME/ADMIN.NME")),
              cat({alias(1, "ADMIN", 3, 0, 0), alias(1, "alice", 4, 138, 0x1f), alias(1, "bob", 5, 207, 0x20),
                   group_alias("TEAM", 6, 8, 1, 0)}));
    // Behind eight zero bytes come links of TID and next offset: bob's TID 5 at 8 points to 16,
    // where alice's TID 4 ends the chain with 0.
    EXPECT_EQ(ts::read_bytes(v.at("GRP/ADMIN.GRP")), cat({Bytes(8, 0), le32(5), le32(16), le32(4), le32(0)}));
    // With no personal aliases the group draws the next TID after the three users, 6. bob stands
    // before alice as he was listed, whereas SALES came out against its listing; both follow
    // falling name order, so the result is not simply the list reversed.
    EXPECT_EQ(ts::read_bytes(v.at("MEM/00000006.MEM")), cat({le32(0x20), le32(0x1f)}));
    EXPECT_EQ(ts::read_bytes(v.at("GLB/MODEM.GLB")).size(), 64u);

    // The support entry, with the identifiers that CONTROL.GLB hands out next.
    EXPECT_EQ(ts::read_bytes(v.at("GLB/CONTROL.GLB")), cat({le32(0x12), le32(0x40)}));
    // The support entry is followed from file to file: NETWORK.GLB names 00000011, that XTN file
    // names 00000010, and the latter has a USR and an MBG file. These two identifiers are why the
    // object counter moves from 0x10 to 0x12.
    Bytes network = ts::read_bytes(v.at("GLB/NETWORK.GLB"));
    ASSERT_EQ(network.size(), 122u);
    EXPECT_EQ(get_text(network, 2, 11), "TRELLWICK");
    EXPECT_EQ(get_text(network, 13, 9), "00000011");
    Bytes xtn = ts::read_bytes(v.at("XTN/00000011.XTN"));
    ASSERT_EQ(xtn.size(), 698u);
    EXPECT_EQ(get_text(xtn, 1, 11), "TECHSUPP");
    EXPECT_EQ(get_text(xtn, 12, 9), "00000010");
    Bytes users = ts::read_bytes(v.at("USR/00000010.USR"));
    ASSERT_EQ(users.size(), 3 * 53u);
    // Byte 106 is 2 * 53, the start of the third and last user. USR records are scrambled one by
    // one, so the slice must be exactly one record before it can be read.
    EXPECT_EQ(get_text(unscramble_record(slice(users, 106, 53)), 2, 11), "suggestion");
    EXPECT_TRUE(ts::exists(v.at("MBG/00000010.MBG")));

    // Letters addressed with the typed names, MASTER.MAI's hop count, and
    // COPIES equal to the entries that refer to them.
    DecodedLetter s1 = decode_letter(letter_path(v, "00000061"));
    EXPECT_EQ(s1.copies, 1);
    EXPECT_EQ(s1.hop_count, 12);
    // The typed network and postoffice are in upper case, but the mailbox name keeps the case it
    // had in the letter.
    EXPECT_EQ(s1.from, q("ACME_1/SALES/alice"));
    EXPECT_EQ(s1.to, std::vector<std::string>{q("ACME_1/SALES/bob")});
    EXPECT_EQ(s1.cc, std::vector<std::string>{q("ACME_1/SALES/admin")});
    ASSERT_EQ(s1.attachments.size(), 1u);
    EXPECT_EQ(s1.attachments[0].size, 100u);
    EXPECT_EQ(ts::read_bytes(attachment_path(v, 0x80)), scramble(Bytes(100, 0x33)));
    DecodedLetter s2 = decode_letter(letter_path(v, "00000062"));
    EXPECT_EQ(s2.copies, 4);
    EXPECT_EQ(s2.hop_count, 12);
    EXPECT_EQ(s2.text, (std::vector<std::string>{"hello", "all"}));
    EXPECT_EQ(mailbag_entries(v, "00000020").size(), 2u);

    Bytes master = master_mai;
    // Here the typed names have to be put into MASTER.MAI's bytes before the comparison; in the
    // inter-network test the names already there stay as they are.
    put_text(master, 70, "ACME_1");
    put_text(master, 81, "SALES");
    for (size_t i = 144; i < 150; ++i) master[i] = 0;
    master[150] = 2;
    EXPECT_EQ(ts::read_bytes(v.at("GLB/MASTER.GLB")), master);
}

}  // namespace
}  // namespace v1t
