// The administrator's account records, byte for byte, and the account reader.
#include <cstring>
#include <string>

#include "dblib/accounts.h"
#include "dbtest.h"
#include "platform/platform.h"

namespace {

using Bytes = ts::Bytes;

// Stores the low byte first whatever the machine's own order: 255 becomes FF 00.
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Copies no terminating zero; the callers rely on a buffer that was filled with zeros.
void put_str(Bytes& b, size_t at, const std::string& s) { std::memcpy(b.data() + at, s.data(), s.size()); }

// The records as the account tables give them, built here offset by offset.
Bytes expected_access(const std::string& password) {
    // The text fields leave room for a closing zero: the name at 2 to 12 holds 10 characters, the
    // number at 13 to 21 and the password at 22 to 30 hold 8 each.
    Bytes b(586, 0);
    put16(b, 0, 1);
    put_str(b, 2, "Admin");
    put_str(b, 13, "00000000");
    put_str(b, 22, password);
    put16(b, 31, 255);
    b[46] = 2;
    put16(b, 76, 24);
    put16(b, 78, 2);
    put16(b, 90, 60);
    put16(b, 96, 2);
    put_str(b, 574, "M:");
    return b;
}

// Starts with the same in-use mark, name and number as the ACCESS record; the full name follows at
// 22, where that record has the password.
Bytes expected_access2() {
    Bytes b(69, 0);
    put16(b, 0, 1);
    put_str(b, 2, "Admin");
    put_str(b, 13, "00000000");
    put_str(b, 22, "Administrator");
    put16(b, 53, 255);
    return b;
}

Bytes expected_access3(const std::string& script) {
    Bytes b(512, 0);
    put16(b, 0, 1);
    put_str(b, 2, "Admin");
    put16(b, 93, 30);
    put_str(b, 250, script);
    return b;
}

// A failed ASSERT in generate() returns from generate() only, so the calling test still runs on to
// its own checks.
class Accounts : public dbt::DbTest {
protected:
    void generate() {
        ASSERT_TRUE(db::gen_access(db::build_db_path(dir, "ACCESS", ".GLB")));
        ASSERT_TRUE(db::gen_access2(db::build_db_path(dir, "ACCESS2", ".GLB")));
        ASSERT_TRUE(db::gen_access3(db::build_db_path(dir, "ACCESS3", ".GLB")));
    }
};

TEST_F(Accounts, AdministratorRecordsWithTheDefaultPassword) {
    // Both settings are cleared so that values from the tester's environment cannot replace the
    // defaults checked here.
    dbt::ScopedSetting pw("KORVANI_ADMIN_PW", std::nullopt);
    dbt::ScopedSetting key("KORVANI_SCRAMBLE_KEY", std::nullopt);
    generate();
    const Bytes access = bytes("GLB/ACCESS.GLB"), access2 = bytes("GLB/ACCESS2.GLB"), access3 = bytes("GLB/ACCESS3.GLB");
    ASSERT_EQ(access.size(), 586u);
    ASSERT_EQ(access2.size(), 69u);
    ASSERT_EQ(access3.size(), 512u);
    EXPECT_NE(access, expected_access("MAILROOM"));  // stored scrambled
    EXPECT_EQ(dbt::unscrambled(access, 0, 586), expected_access("MAILROOM"));
    EXPECT_EQ(dbt::unscrambled(access2, 0, 69), expected_access2());

    const std::string script = "8014Q7T3PQRI:Logon\\: ?Admin^M:Password\\: ?MAILROOM^M:^J?:";
    // Guards the literal above: each doubled backslash counts as one character. The fixed text
    // takes 44, the name 5 and the password 8, which makes 57.
    ASSERT_EQ(script.size(), 57u);
    EXPECT_EQ(dbt::unscrambled(access3, 0, 512), expected_access3(script));
}

TEST_F(Accounts, FiveCharacterPassword) {
    dbt::ScopedSetting pw("KORVANI_ADMIN_PW", "pearl");
    generate();
    const Bytes access = dbt::unscrambled(bytes("GLB/ACCESS.GLB"), 0, 586);
    // The three bytes after the password, and the closing one, have to be zero and not leftovers
    // of a longer value.
    EXPECT_EQ(Bytes(access.begin() + 22, access.begin() + 31), (Bytes{'p', 'e', 'a', 'r', 'l', 0, 0, 0, 0}));
    EXPECT_EQ(access, expected_access("pearl"));

    const Bytes access3 = dbt::unscrambled(bytes("GLB/ACCESS3.GLB"), 0, 512);
    const std::string script = db::get_text(access3.data() + 250, 100);
    EXPECT_EQ(script, "8014Q7T3PQRI:Logon\\: ?Admin^M:Password\\: ?pearl^M:^J?:");
    // Three less than with the default password: 44 + 5 + 5.
    EXPECT_EQ(script.size(), 54u);
}

TEST_F(Accounts, OtherScrambleKey) {
    // Stays in force until the end of the test, so the record is written and read back under the
    // same key.
    dbt::ScopedSetting key("KORVANI_SCRAMBLE_KEY", "k3y-k3y!");
    generate();
    EXPECT_EQ(dbt::unscrambled(bytes("GLB/ACCESS2.GLB"), 0, 69), expected_access2());
}

TEST_F(Accounts, FailedCreateAndShortWrite) {
    // Without its directory the file cannot be created.
    ts::remove_tree(host("GLB"));
    EXPECT_FALSE(db::gen_access(db::build_db_path(dir, "ACCESS", ".GLB")));
    ts::make_dirs(host("GLB"));
    // Cuts the first write short, which has to count as a failure even though some bytes may have
    // reached the file.
    plat::fault_arm(plat::FaultOp::Write, 1, plat::FaultKind::Short);
    EXPECT_FALSE(db::gen_access3(db::build_db_path(dir, "ACCESS3", ".GLB")));
    plat::fault_clear();
    EXPECT_LT(bytes("GLB/ACCESS3.GLB").size(), 512u);
}

TEST(DialScript, LongestAccountFitsItsField) {
    Bytes rec(512);
    ASSERT_TRUE(db::build_access3_rec(rec.data(), "ABCDEFGHIJ", "12345678"));
    const std::string script = db::get_text(rec.data() + 250, 100);
    // The fixed 44 characters plus the longest name of 10 and the longest password of 8.
    EXPECT_EQ(script.size(), 62u);
    EXPECT_EQ(script, "8014Q7T3PQRI:Logon\\: ?ABCDEFGHIJ^M:Password\\: ?12345678^M:^J?:");
    // A script that would not fit is refused rather than cut.
    EXPECT_FALSE(db::build_access3_rec(rec.data(), std::string(40, 'N'), std::string(30, 'P')));
    // The refused script would have had 44 + 40 + 30 = 114 characters. The buffer still held the
    // record built above, so this also shows that a refusal clears it.
    EXPECT_EQ(rec, Bytes(512, 0));
}

// The three files are written in step, so that record n of each belongs to the same account, which
// is what the lookup depends on.
class AccountReader : public dbt::DbTest {
protected:
    // Three accounts, the second free: Admin, (free) Gone, Smith.
    void SetUp() override {
        dbt::DbTest::SetUp();
        const char* names[] = {"Admin", "Gone", "Smith"};
        int h2 = db::create_db_file(dir, "ACCESS2", ".GLB");
        int h1 = db::create_db_file(dir, "ACCESS", ".GLB");
        int h3 = db::create_db_file(dir, "ACCESS3", ".GLB");
        ASSERT_GT(h1, 0);
        ASSERT_GT(h2, 0);
        ASSERT_GT(h3, 0);
        for (int n = 0; n < 3; ++n) {
            Bytes a(586, 0), a2(69, 0), a3(512, 0);
            // The free record keeps its name in all three files; only this word tells it from one
            // in use.
            const uint16_t in_use = n == 1 ? 0 : 1;
            put16(a, 0, in_use);
            put16(a2, 0, in_use);
            put16(a3, 0, in_use);
            put_str(a, 2, names[n]);
            put_str(a2, 2, names[n]);
            put_str(a3, 2, names[n]);
            // Marks the ACCESS record with its own index, so a test can tell which one was read:
            // '2' for Smith.
            a[574] = static_cast<uint8_t>('0' + n);
            ASSERT_EQ(db::write_scrambled(h1, a.data(), 586), 586);
            ASSERT_EQ(db::write_scrambled(h2, a2.data(), 69), 69);
            ASSERT_EQ(db::write_scrambled(h3, a3.data(), 512), 512);
        }
        db::close_record_file(h1);
        db::close_record_file(h2);
        db::close_record_file(h3);
    }
};

TEST_F(AccountReader, FindsRecordNOfEveryFile) {
    db::AccountRecords account;
    ASSERT_EQ(db::find_account(db::POGEN_OPTIONS, dir, "SMITH", account), db::AccountLookup::Found);
    // Counted from 0 and including the free record, so Smith is 2 and not 1. The search also has
    // to ignore case.
    EXPECT_EQ(account.record, 2);
    EXPECT_EQ(db::get_text(account.access2.data() + 2, 11), "Smith");
    EXPECT_EQ(db::get_text(account.access.data() + 2, 11), "Smith");
    EXPECT_EQ(account.access[574], '2');
    EXPECT_EQ(db::get_text(account.access3.data() + 2, 11), "Smith");

    ASSERT_EQ(db::find_account(db::POGEN_OPTIONS, dir, "admin", account), db::AccountLookup::Found);
    EXPECT_EQ(account.record, 0);
}

TEST_F(AccountReader, FreeRecordsAndMissingFiles) {
    db::AccountRecords account;
    EXPECT_EQ(db::find_account(db::POGEN_OPTIONS, dir, "Gone", account), db::AccountLookup::Absent);
    EXPECT_EQ(db::find_account(db::POGEN_OPTIONS, dir, "Nobody", account), db::AccountLookup::Absent);
    ASSERT_TRUE(plat::delete_file(db::build_db_path(dir, "ACCESS3", ".GLB")));
    // Smith is still listed in ACCESS2, but a missing companion file makes the lookup fail; it is
    // not reported as an absent account.
    EXPECT_EQ(db::find_account(db::POGEN_OPTIONS, dir, "Smith", account), db::AccountLookup::Failed);
    ASSERT_TRUE(plat::delete_file(db::build_db_path(dir, "ACCESS2", ".GLB")));
    EXPECT_EQ(db::find_account(db::POGEN_OPTIONS, dir, "Admin", account), db::AccountLookup::Failed);
}

}  // namespace
