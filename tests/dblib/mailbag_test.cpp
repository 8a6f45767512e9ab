// Mailbags: new mailbags for both programs, the key's slot bitmap and counts,
// and adding entries with every failure code.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "dblib/mailbag.h"
#include "grouptest.h"

namespace {

using db::mailbag_entry_rec;
using db::mailbag_key_rec;

// Slot s begins at s * ENTRY in the entry file. The literal 1044 used below for slot 9 is 9 * 116,
// so it depends on this size.
constexpr size_t ENTRY = mailbag_entry_rec::SIZE;

// An entry whose uninterpreted bytes are not zero, so that carrying them over
// is visible.
mailbag_entry_rec entry_with(uint8_t mark) {
    mailbag_entry_rec e;
    // The pattern wraps at 256: with mark 0x90, byte 112 is 0x00 again. The two text fields are
    // written afterwards, over the pattern, so they read the same in entries of different marks.
    for (size_t i = 0; i < ENTRY; ++i) e.bytes[i] = static_cast<uint8_t>(mark + i);
    db::put_text(&e.bytes[mailbag_entry_rec::SENDER], mailbag_entry_rec::SENDER_WIDTH, "Admin");
    db::put_text(&e.bytes[mailbag_entry_rec::MAIL_ID], mailbag_entry_rec::MAIL_ID_WIDTH, "0000001f");
    return e;
}

ts::Bytes as_bytes(const mailbag_entry_rec& e) { return ts::Bytes(e.bytes.begin(), e.bytes.end()); }

// Gives a whole entry file in which neighbouring slots differ, because the mark goes up by one for
// each entry: entries(3, 1) holds marks 1, 2 and 3. An entry written to the wrong slot therefore
// shows up in a byte comparison.
ts::Bytes entries(size_t count, uint8_t mark) {
    ts::Bytes out;
    for (size_t i = 0; i < count; ++i) {
        ts::Bytes e = as_bytes(entry_with(static_cast<uint8_t>(mark + i)));
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// Builds a key with a set bit for each free slot; a slot not named counts as in use. Slot 17 lands
// in bitmap byte 17 / 8 = 2 with mask 0x80 >> 1 = 0x40. Slots must stay within 0 to 4095, as
// nothing here checks the index. Flags and last slot are not set, so tests that expect other
// values put them in themselves.
mailbag_key_rec key_with(int16_t new_count, int16_t pending, std::vector<long> free_slots = {}) {
    mailbag_key_rec k;
    db::put16(&k.bytes[mailbag_key_rec::NEW_COUNT], static_cast<uint16_t>(new_count));
    db::put16(&k.bytes[mailbag_key_rec::PENDING_COUNT], static_cast<uint16_t>(pending));
    for (long s : free_slots) k.bytes[mailbag_key_rec::BITMAP + s / 8] |= static_cast<uint8_t>(0x80 >> (s % 8));
    return k;
}

ts::Bytes as_bytes(const mailbag_key_rec& k) { return ts::Bytes(k.bytes.begin(), k.bytes.end()); }

// The counts are signed 16-bit fields, so the raw value is cast back before it is compared; 0xFFFF
// reads as -1.
int16_t signed_at(const ts::Bytes& b, size_t offset) { return static_cast<int16_t>(db::get16(&b[offset])); }

// Fixture for one mailbag whose name is given in lower case while its files are expected in upper
// case, which checks the name mapping along with the contents. The members are public because the
// failure table's functions reach them through a MailbagTest reference, which protected access
// would refuse.
class MailbagTest : public gt::GroupsTest {
public:
    const std::string name = "0000002a";
    std::string mbg() const { return "MBG/0000002A.MBG"; }
    std::string key() const { return "KEY/0000002A.KEY"; }
    // Replaces both files, so a loop that calls it for each case starts from the same state
    // whatever the case before it did.
    void make(const ts::Bytes& entry_file, const mailbag_key_rec& k) {
        put(mbg(), entry_file);
        put(key(), as_bytes(k));
    }
};

// ---------------------------------------------------------------------------
// New mailbags

TEST_F(MailbagTest, PogenMakesBothFilesAfreshTruncatingOldOnes) {
    put(mbg(), entries(3, 1));
    // The old key is longer than 560 bytes and has no zero byte, so both a missing truncation and
    // a missing clear would show.
    put(key(), ts::Bytes(600, 0xFF));
    ASSERT_TRUE(db::gen_mailbag(db::POGEN_OPTIONS, dir, name));
    EXPECT_EQ(bytes(mbg()), ts::Bytes{});
    EXPECT_EQ(bytes(key()), ts::Bytes(560, 0));

    ASSERT_TRUE(db::gen_mailbag(db::POGEN_OPTIONS, dir, "INQUEUE"));
    EXPECT_EQ(bytes("MBG/INQUEUE.MBG"), ts::Bytes{});
    EXPECT_EQ(bytes("KEY/INQUEUE.KEY"), ts::Bytes(560, 0));
}

// Each half removes a different file of the pair. The surviving file must keep its bytes, since a
// key made anew would lose the counts and free slots, and an emptied entry file would lose its
// entries.
TEST_F(MailbagTest, UpdateMakesOnlyTheMissingFile) {
    ts::Bytes old_key = as_bytes(key_with(4, 2, {1}));
    put(key(), old_key);
    ASSERT_TRUE(db::gen_mailbag(db::UPDATE_OPTIONS, dir, name));
    EXPECT_EQ(bytes(mbg()), ts::Bytes{});
    EXPECT_EQ(bytes(key()), old_key);

    ts::Bytes old_entries = entries(2, 7);
    put(mbg(), old_entries);
    ts::remove_tree(host(key()));
    ASSERT_TRUE(db::gen_mailbag(db::UPDATE_OPTIONS, dir, name));
    EXPECT_EQ(bytes(mbg()), old_entries);
    EXPECT_EQ(bytes(key()), ts::Bytes(560, 0));
}

TEST_F(MailbagTest, FailsWithoutItsDirectories) {
    // KEY goes first while MBG still stands, so this call can only fail on the key's side; the
    // second call has neither directory.
    ts::remove_tree(host("KEY"));
    EXPECT_FALSE(db::gen_mailbag(db::POGEN_OPTIONS, dir, name));
    ts::remove_tree(host("MBG"));
    EXPECT_FALSE(db::gen_mailbag(db::POGEN_OPTIONS, dir, "INQUEUE"));
}

// The first four bytes of the control file hold the next identifier. It is handed out as eight
// lower-case hex digits and the stored number goes up by one: 0 gives "00000000" and leaves 1, and
// 0x1b gives "0000001b" with files named 0000001B.
TEST_F(MailbagTest, AdministratorMailbagTakesTheNextObjectIdentifier) {
    put("GLB/CONTROL.GLB", ts::Bytes(8, 0));
    std::string id;
    ASSERT_TRUE(db::gen_admin_mailbag(db::POGEN_OPTIONS, dir, id));
    EXPECT_EQ(id, "00000000");
    EXPECT_EQ(bytes("MBG/00000000.MBG"), ts::Bytes{});
    EXPECT_EQ(bytes("KEY/00000000.KEY"), ts::Bytes(560, 0));
    EXPECT_EQ(bytes("GLB/CONTROL.GLB"), gt::cat({gt::le32(1), gt::le32(0)}));

    put("GLB/CONTROL.GLB", gt::cat({gt::le32(0x1b), gt::le32(9)}));
    ASSERT_TRUE(db::gen_admin_mailbag(db::POGEN_OPTIONS, dir, id));
    EXPECT_EQ(id, "0000001b");
    EXPECT_TRUE(ts::exists(host("KEY/0000001B.KEY")));
}

TEST_F(MailbagTest, AdministratorMailbagNeedsTheControlFile) {
    std::string id;
    EXPECT_FALSE(db::gen_admin_mailbag(db::POGEN_OPTIONS, dir, id));
    // The identifier must be had before any mailbag file is made, or a failed call would leave a
    // file behind in MBG.
    EXPECT_EQ(ts::list_tree(host("MBG")), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The key in memory

TEST(KeySlots, NewKeyHasEverySlotInUse) {
    mailbag_key_rec k;
    // A clear bit means in use, so an all-zero bitmap offers nothing. Slots 4096 and 100000 lie
    // past the 4096 bits and must be answered as in use without looking for a bit.
    for (long s : {0L, 1L, 9L, 4095L, 4096L, 100000L}) EXPECT_TRUE(db::key_slot_in_use(k, s)) << s;
}

TEST(KeySlots, BitOfASlotIsMostSignificantFirst) {
    mailbag_key_rec k;
    k.bytes[5] = 0x40;  // slot 9
    for (long s = 0; s < 64; ++s) EXPECT_EQ(db::key_slot_in_use(k, s), s != 9) << s;
    // The bitmap starts at byte 4 and is 512 bytes long, so its last byte is 4 + 511 = 515. The
    // lowest bit there is slot 511 * 8 + 7 = 4095.
    k.bytes[4 + 511] = 0x01;  // slot 4095, the last the bitmap can mark
    EXPECT_FALSE(db::key_slot_in_use(k, 4095));
    EXPECT_TRUE(db::key_slot_in_use(k, 4096));
}

// Taking a slot counts the new entry even when no slot is free and -1 is returned, as the entry is
// then appended. A count never ends up at zero or below, nor does it wrap: 32767, -5 and -1 all
// become 1.
TEST(KeySlots, TakeSlotClearsTheFirstFreeBitAndCounts) {
    struct Case {
        const char* what;
        std::vector<long> free_slots;
        int16_t new_count, pending;
        long slot;
        int16_t new_after, pending_after;
    };
    const Case cases[] = {
        {"no free slot", {}, 0, 0, -1, 1, 1},
        {"slot 9", {9}, 4, 2, 9, 5, 3},
        {"lowest byte first", {17, 3}, 0, 0, 3, 1, 1},
        {"most significant bit first", {15, 8}, 0, 0, 8, 1, 1},
        {"last slot the bitmap marks", {4095}, 0, 0, 4095, 1, 1},
        {"new count saturates", {}, 32767, 7, -1, 1, 8},
        {"negative pending count", {}, 3, -5, -1, 4, 1},
        {"count of -1 would become 0", {}, -1, -1, -1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mailbag_key_rec k = key_with(c.new_count, c.pending, c.free_slots);
        mailbag_key_rec expected = key_with(c.new_after, c.pending_after, c.free_slots);
        // The expected key starts with all its free bits and loses just the one taken. For slot 9
        // that clears 0x40 in byte 5. Comparing whole records also shows that the last-slot field
        // is not touched here; the add sets it.
        if (c.slot >= 0) expected.bytes[4 + c.slot / 8] &= static_cast<uint8_t>(~(0x80 >> (c.slot % 8)));
        EXPECT_EQ(db::key_take_slot(k), c.slot);
        EXPECT_EQ(as_bytes(k), as_bytes(expected));
    }
}

TEST(KeySlots, SlotsThreeAndSeventeenAreTakenInTurn) {
    mailbag_key_rec k = key_with(0, 0, {3, 17});
    EXPECT_EQ(db::key_take_slot(k), 3);
    EXPECT_EQ(db::key_take_slot(k), 17);
    EXPECT_EQ(db::key_take_slot(k), -1);
    // Both counts are 3 although only two slots came from the bitmap: the third call returned -1
    // and was counted too.
    EXPECT_EQ(as_bytes(k), as_bytes(key_with(3, 3)));
}

// ---------------------------------------------------------------------------
// Adding entries

// An add's outcome as one number: the slot for an added entry, below 0
// (-100 less the status) for a failed add.
long code(const db::MailbagResult& r) {
    // Slots are 0 or more and failures are -100 or less, so the two cannot be confused, and each
    // status keeps a number of its own. The bare value would not do, since it is -1 for different
    // failures.
    return r.is(db::MailbagAdd::Added) ? r.value : -100 - static_cast<long>(r.status);
}

TEST_F(MailbagTest, FirstEntryOfANewMailbagGoesToSlotZero) {
    make({}, mailbag_key_rec{});
    mailbag_entry_rec e = entry_with(0x30);
    EXPECT_EQ(code(db::mailbag_add_entry(dir, name, e)), 0);
    EXPECT_EQ(bytes(mbg()), as_bytes(e));
    // The last-slot field is 0 here because the entry went to slot 0, so key_with needs no
    // addition; the second add has to set it to 1.
    EXPECT_EQ(bytes(key()), as_bytes(key_with(1, 1)));

    mailbag_entry_rec second = entry_with(0x90);
    EXPECT_EQ(code(db::mailbag_add_entry(dir, name, second)), 1);
    EXPECT_EQ(bytes(mbg()), gt::cat({as_bytes(e), as_bytes(second)}));
    mailbag_key_rec k = key_with(2, 2);
    db::put16(&k.bytes[mailbag_key_rec::LAST_SLOT], 1);
    EXPECT_EQ(bytes(key()), as_bytes(k));
}

// The bitmap decides the slot even when it lies beyond the end of the file. Three entries end at
// byte 348 and slot 9 begins at 9 * 116 = 1044, so the gap between them must read as zeros. Key
// bytes the add does not interpret, such as the flags and byte 530, must come through unchanged.
TEST_F(MailbagTest, FreeSlotNineIsReusedWhateverTheFileLength) {
    mailbag_key_rec k = key_with(0, 0, {9});
    db::put16(&k.bytes[mailbag_key_rec::FLAGS], 0x1234);  // carried over
    k.bytes[530] = 0x77;
    make(entries(3, 1), k);

    mailbag_entry_rec e = entry_with(0x50);
    EXPECT_EQ(code(db::mailbag_add_entry(dir, name, e)), 9);

    ts::Bytes expected = entries(3, 1);
    expected.resize(1044, 0);
    expected = gt::cat({expected, as_bytes(e)});
    EXPECT_EQ(bytes(mbg()), expected);

    mailbag_key_rec after = key_with(1, 1);
    db::put16(&after.bytes[mailbag_key_rec::FLAGS], 0x1234);
    after.bytes[530] = 0x77;
    db::put16(&after.bytes[mailbag_key_rec::LAST_SLOT], 9);
    EXPECT_EQ(bytes(key()), as_bytes(after));
}

TEST_F(MailbagTest, FreeSlotsAreReusedBeforeTheFileGrows) {
    make(entries(20, 1), key_with(0, 0, {3, 17}));
    EXPECT_EQ(code(db::mailbag_add_entry(dir, name, entry_with(0xA0))), 3);
    EXPECT_EQ(code(db::mailbag_add_entry(dir, name, entry_with(0xB0))), 17);
    // With slots 3 and 17 used up, the slot comes from the file length: 20 whole entries put the
    // next one at slot 20.
    EXPECT_EQ(code(db::mailbag_add_entry(dir, name, entry_with(0xC0))), 20);
    ts::Bytes file = bytes(mbg());
    ASSERT_EQ(file.size(), 21 * ENTRY);
    EXPECT_EQ(ts::Bytes(file.begin() + 3 * ENTRY, file.begin() + 4 * ENTRY), as_bytes(entry_with(0xA0)));
    EXPECT_EQ(ts::Bytes(file.begin() + 17 * ENTRY, file.begin() + 18 * ENTRY), as_bytes(entry_with(0xB0)));
    EXPECT_EQ(ts::Bytes(file.begin() + 20 * ENTRY, file.end()), as_bytes(entry_with(0xC0)));
    ts::Bytes k = bytes(key());
    EXPECT_EQ(signed_at(k, 0), 3);
    EXPECT_EQ(signed_at(k, 2), 3);
    EXPECT_EQ(db::get16(&k[520]), 20);
}

TEST_F(MailbagTest, AppendingSkipsAPieceLeftByAShortWrite) {
    // Readers never see the piece (they take whole entries), so the new entry
    // overwrites it and stays in step with its slot.
    ts::Bytes file = entries(1, 1);
    // The file is 116 + 58 = 174 bytes, which holds one whole entry, so the next slot is 1 at byte
    // 116. The new entry covers bytes 116 to 231 and with them the whole piece.
    file.resize(ENTRY + 58, 0xEE);
    make(file, mailbag_key_rec{});
    mailbag_entry_rec e = entry_with(0x60);
    EXPECT_EQ(code(db::mailbag_add_entry(dir, name, e)), 1);
    EXPECT_EQ(bytes(mbg()), gt::cat({entries(1, 1), as_bytes(e)}));
}

TEST_F(MailbagTest, FailuresLeaveTheKeyAsItWas) {
    // One way for an add to fail. The arrange step runs after the files are made, and spoils a
    // file or arms a fault before the single add.
    struct Case {
        const char* what;
        db::MailbagAdd result;
        void (*arrange)(MailbagTest&);
        bool free_slot_may_hold_a_piece;  // a short write of the entry into slot 2
    };
    const Case cases[] = {
        {"key file missing", db::MailbagAdd::KeyOpenFailed, [](MailbagTest& t) { ts::remove_tree(t.host(t.key())); }, false},
        {"key of 559 bytes", db::MailbagAdd::KeyShort,
         [](MailbagTest& t) {
             ts::Bytes k = as_bytes(key_with(5, 5, {2}));
             k.pop_back();
             t.put(t.key(), k);
         },
         false},
        {"key read fails", db::MailbagAdd::KeyShort, [](MailbagTest&) { plat::fault_arm(plat::FaultOp::Read, 1); }, false},
        {"entry file missing", db::MailbagAdd::EntryFailed, [](MailbagTest& t) { ts::remove_tree(t.host(t.mbg())); }, false},
        {"entry file read-only", db::MailbagAdd::EntryFailed,
         [](MailbagTest& t) { ASSERT_TRUE(plat::set_read_only(gt::text_path(t.host(t.mbg())), true)); }, false},
        {"entry write fails", db::MailbagAdd::EntryFailed, [](MailbagTest&) { plat::fault_arm(plat::FaultOp::Write, 1); }, false},
        {"entry write short", db::MailbagAdd::EntryFailed,
         [](MailbagTest&) { plat::fault_arm(plat::FaultOp::Write, 1, plat::FaultKind::Short); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(entries(4, 1), key_with(5, 5, {2}));
        c.arrange(*this);
        // The snapshots are taken after the arrange step, so a key cut to 559 bytes is compared
        // with its cut form. A file that was removed is left out of the comparison.
        ts::Bytes key_before = ts::exists(host(key())) ? bytes(key()) : ts::Bytes{};
        ts::Bytes entries_before = ts::exists(host(mbg())) ? bytes(mbg()) : ts::Bytes{};
        const db::MailbagResult r = db::mailbag_add_entry(dir, name, entry_with(0x70));
        EXPECT_EQ(r.status, c.result);
        EXPECT_EQ(r.value, -1);
        plat::fault_clear();
        if (ts::exists(host(key()))) {
            EXPECT_EQ(bytes(key()), key_before);
        }
        if (ts::exists(host(mbg()))) {
            ts::Bytes now = bytes(mbg());
            if (c.free_slot_may_hold_a_piece && now.size() == entries_before.size()) {
                // Slot 2 lies inside the four-entry file, so a short write there cannot be cut off
                // the end. The key still marks the slot free, so its bytes do not matter; they are
                // put back to compare the neighbouring entries and the length.
                std::copy_n(entries_before.begin() + 2 * ENTRY, ENTRY, now.begin() + 2 * ENTRY);
            }
            EXPECT_EQ(now, entries_before);
        }
        // Undoes the read-only case, so that the next case can write the entry file again.
        plat::set_read_only(gt::text_path(host(mbg())), false);
    }
}

TEST_F(MailbagTest, KeyThatCannotBeWrittenBackIsToldApart) {
    make({}, key_with(0, 0));
    plat::fault_arm(plat::FaultOp::Write, 2);  // the entry is written, the key is not
    EXPECT_EQ(db::mailbag_add_entry(dir, name, entry_with(1)).status, db::MailbagAdd::KeyWriteFailed);
    // The counts stay at zero although the entry was written, so the caller needs a status that
    // differs from a failed entry write.
    EXPECT_EQ(bytes(key()), ts::Bytes(560, 0));
}

// The host refuses to let a file grow past the size limit of the process
// (EFBIG): a refusal with a reason of its own, made without the fault seam.
struct FileSizeLimit {
    rlimit old{};
    void (*old_handler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        // Growing a file past the limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write returns EFBIG instead and the library can report it.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        // Only the soft limit is lowered. The hard limit stays, because a process without
        // privileges could not raise it again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }
};

TEST_F(MailbagTest, AWriteTheHostRefusesCarriesItsReason) {
    make(entries(2, 1), key_with(0, 0));
    plat::clear_last_error();
    db::MailbagResult single, held;
    {
        // Two entries fill the file to exactly 232 bytes and no slot is free, so the add has to
        // append and meets the limit. The inner scope lifts the limit before the results are
        // checked.
        FileSizeLimit limit(2 * ENTRY);  // the entry file cannot grow
        single = db::mailbag_add_entry(dir, name, entry_with(1));
        db::mailbag_hold hold;
        held = db::mailbag_add_entry(hold, dir, name, entry_with(1));
    }
    for (const db::MailbagResult& r : {single, held}) {
        EXPECT_EQ(r.status, db::MailbagAdd::EntryFailed);
        EXPECT_EQ(r.reason, "file too large");
    }
    EXPECT_EQ(bytes(mbg()), entries(2, 1));
    EXPECT_EQ(bytes(key()), as_bytes(key_with(0, 0)));

    // A refusal of the open is no write: no reason of the host goes with it.
    ts::remove_tree(host(key()));
    EXPECT_EQ(db::mailbag_add_entry(dir, name, entry_with(1)).reason, "");
}

// The add needs to write the key and to keep other writers out. It is therefore refused both when
// the other handle has write access and when that handle denies writing; only a reader that shares
// fully lets it through.
TEST_F(MailbagTest, KeyHeldByAnotherWriterIsRefusedAtOnce) {
    make({}, key_with(0, 0));
    std::string key_path = gt::text_path(host(key()));
    struct Case {
        int mode;
        long result;
    };
    const Case cases[] = {
        {plat::ACCESS_READ_WRITE | plat::SHARE_DENY_WRITE, code({db::MailbagAdd::KeyOpenFailed, -1, ""})},
        {plat::ACCESS_WRITE | plat::SHARE_DENY_NONE, code({db::MailbagAdd::KeyOpenFailed, -1, ""})},
        {plat::ACCESS_READ | plat::SHARE_DENY_WRITE, code({db::MailbagAdd::KeyOpenFailed, -1, ""})},  // denies our write
        {plat::ACCESS_READ | plat::SHARE_DENY_NONE, 0},  // a reader does not block the change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        make({}, key_with(0, 0));
        int other = plat::open_file(key_path, c.mode);
        ASSERT_GT(other, 0);
        EXPECT_EQ(code(db::mailbag_add_entry(dir, name, entry_with(1))), c.result);
        plat::close_file(other);
    }
}

// Adds under one hold leave the bytes and give the results of adds one by
// one, also when a write fails or falls short on the way (the next add then
// takes the hold again and reads the key as the file has it).
TEST_F(MailbagTest, AddsUnderOneHoldMatchAddsOneByOne) {
    ts::Bytes start = entries(20, 1);
    start.resize(20 * ENTRY + 40, 0xEE);  // a piece after the last whole entry
    const mailbag_key_rec start_key = key_with(7, 7, {3, 17});
    struct Run {
        std::vector<long> results;
        ts::Bytes entry_file, key_file;
    };
    // Makes five adds from the same starting files, with or without a shared hold, and returns the
    // results and the final bytes. A fault_at of 0 arms nothing.
    auto run = [&](bool held, int fault_at, plat::FaultKind kind) {
        make(start, start_key);
        if (fault_at > 0) plat::fault_arm(plat::FaultOp::Write, fault_at, kind);
        Run r;
        db::mailbag_hold hold;
        for (uint8_t i = 0; i < 5; ++i) {
            mailbag_entry_rec e = entry_with(static_cast<uint8_t>(0x40 + 0x10 * i));
            r.results.push_back(code(held ? db::mailbag_add_entry(hold, dir, name, e) : db::mailbag_add_entry(dir, name, e)));
        }
        hold.release();
        plat::fault_clear();
        r.entry_file = bytes(mbg());
        r.key_file = bytes(key());
        return r;
    };
    for (plat::FaultKind kind : {plat::FaultKind::Fail, plat::FaultKind::Short}) {
        // Each successful add writes the entry and then the key, so five adds make ten writes, and
        // the values 1 to 10 put the fault on each of them in turn.
        for (int fault_at = 0; fault_at <= 10; ++fault_at) {
            SCOPED_TRACE(fault_at);
            Run one = run(false, fault_at, kind);
            Run held = run(true, fault_at, kind);
            EXPECT_EQ(held.results, one.results);
            EXPECT_EQ(held.entry_file, one.entry_file);
            EXPECT_EQ(held.key_file, one.key_file);
            if (fault_at == 0) {
                // Slots 3 and 17 come from the bitmap, then 20 to 22 from the file length. The
                // 40-byte piece at the end does not count as an entry and does not shift slot 20.
                EXPECT_EQ(one.results, (std::vector<long>{3, 17, 20, 21, 22}));
            }
        }
    }
}

// While the mailbag is held, other writers of its key are refused; once it
// is released they get in.
TEST_F(MailbagTest, AHeldMailbagDeniesOtherWriters) {
    make({}, key_with(0, 0));
    std::string key_path = gt::text_path(host(key()));
    db::mailbag_hold hold;
    ASSERT_EQ(code(db::mailbag_add_entry(hold, dir, name, entry_with(1))), 0);
    // The refused open asks to share everything, so it is the hold's own denial that stops it. The
    // reader after it gets in on the same sharing terms.
    EXPECT_LE(plat::open_file(key_path, plat::ACCESS_READ_WRITE | plat::SHARE_DENY_NONE), 0);
    int reader = plat::open_file(key_path, plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    EXPECT_GT(reader, 0);
    if (reader > 0) plat::close_file(reader);
    hold.release();
    // This open asks for write access and denies it to others, so it also shows that the released
    // hold keeps no writing handle on the key.
    int writer = plat::open_file(key_path, plat::ACCESS_READ_WRITE | plat::SHARE_DENY_WRITE);
    EXPECT_GT(writer, 0);
    if (writer > 0) plat::close_file(writer);
}

TEST_F(MailbagTest, AddsInTheCurrentDirectory) {
    make({}, mailbag_key_rec{});
    std::string drive_dir;
    ASSERT_TRUE(plat::drive_current_dir(plat::current_drive(), drive_dir));
    // The drive letter, colon and first backslash are added here to make a full path that leads
    // back to the starting directory.
    std::string back = std::string(1, plat::current_drive()) + ":\\" + drive_dir;
    ASSERT_TRUE(plat::change_dir(dir));
    // The current directory belongs to the whole process, so the result is only stored here and
    // checked once the old directory is back.
    long slot = code(db::mailbag_add_entry(name, entry_with(2)));
    ASSERT_TRUE(plat::change_dir(back));
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(bytes(mbg()), as_bytes(entry_with(2)));
}

}  // namespace
