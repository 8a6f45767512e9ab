// The support entry: its mailbag, USR, XTN and NETWORK.GLB files byte for
// byte, for each program.
#include <cstring>
#include <string>

#include "dblib/control.h"
#include "dblib/network.h"
#include "dbtest.h"
#include "platform/platform.h"

namespace {

using Bytes = ts::Bytes;

// Stores v low byte first, so 60 becomes 0x3C, 0x00. Nothing checks the range: at + 1 must lie
// inside the buffer.
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Copies the characters only; the zero after them comes from the buffer's zero fill. The caller
// must keep the text inside the buffer.
void put_str(Bytes& b, size_t at, const std::string& s) { std::memcpy(b.data() + at, s.data(), s.size()); }

// Gives a user record as it reads after unscrambling. The name has room from 2 to 12:
// "suggestion", ten characters, ends at 11 and leaves a zero before the description at 13.
Bytes expected_usr(const std::string& name, const std::string& description) {
    Bytes b(53, 0);
    put_str(b, 2, name);
    put_str(b, 13, description);
    put16(b, 44, 0xFFFF);
    put16(b, 46, 0xFFFF);
    return b;
}

// Every byte not set here must be zero in the file too, since the tests compare all 698. The
// mailbag identifier at 12 ties this record to the mailbag drawn just before it.
Bytes expected_xtn(const std::string& po, const std::string& mailbag, const std::string& script) {
    Bytes b(698, 0);
    b[0] = 1;
    put_str(b, 1, po);
    put_str(b, 12, mailbag);
    put16(b, 23, 60);
    put16(b, 78, 3);
    put16(b, 80, 10);
    put16(b, 82, 10);
    put_str(b, 116, script);
    return b;
}

Bytes expected_network(const std::string& xtn) {
    Bytes b(122, 0);
    b[0] = 1;
    put_str(b, 2, "TRELLWICK");
    put_str(b, 13, xtn);
    return b;
}

class SupportEntry : public dbt::DbTest {
protected:
    void SetUp() override {
        // The base goes first because dir is used next. Without CONTROL.GLB no identifier could be
        // drawn, and a failed assertion here keeps the test body from running.
        dbt::DbTest::SetUp();
        ASSERT_TRUE(db::gen_control(db::build_db_path(dir, "CONTROL", ".GLB")));
    }
    // Moves the object counter on as the generator's earlier steps do.
    void draw(int n) {
        std::string id;
        // The identifiers are thrown away; only the counter matters. It starts at 0, so draw(5)
        // uses up 0 to 4 and the next one is 5.
        for (int i = 0; i < n; ++i) ASSERT_TRUE(db::draw_object_id(db::POGEN_OPTIONS, dir, db::COUNTER_OBJECT, id));
    }
};

TEST_F(SupportEntry, AsPogenMakesIt) {
    dbt::ScopedSetting pw("KORVANI_SUPPORT_DIAL_PW", std::nullopt);
    // Takes identifier 0, so the support mailbag gets 00000001 and the XTN file 00000002.
    draw(1);  // the administrator's mailbag
    ASSERT_TRUE(db::gen_support_entry(db::POGEN_OPTIONS, dir));

    EXPECT_EQ(bytes("MBG/00000001.MBG").size(), 0u);
    EXPECT_EQ(bytes("KEY/00000001.KEY"), Bytes(560, 0));

    const Bytes usr = bytes("USR/00000001.USR");
    ASSERT_EQ(usr.size(), 106u);
    EXPECT_EQ(dbt::unscrambled(usr, 0, 53), expected_usr("Comments", "ID for reporting suggestions"));
    EXPECT_EQ(dbt::unscrambled(usr, 53, 53), expected_usr("Bugs", "ID for reporting errors"));

    // The first part is made a std::string because two character pointers can't be joined with +.
    // In the script itself a backslash stands before the colon of each prompt.
    const std::string script = std::string("8014Q7T3PQRI") + db::POGEN_SUPPORT_PHONE + ":Logon\\: ?" +
                               db::POGEN_SUPPORT_LOGON + "^M:Password\\: ?kelp^M:^J?:";
    EXPECT_EQ(bytes("XTN/00000002.XTN"), expected_xtn("CORPORATE", "00000001", script));
    EXPECT_EQ(bytes("GLB/NETWORK.GLB"), expected_network("00000002"));
    // Three draws, 0, 1 and 2, leave the counter at 3.
    EXPECT_EQ(bytes("GLB/CONTROL.GLB"), (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SupportEntry, AsUpdateMakesItAfterCounterFive) {
    dbt::ScopedSetting pw("KORVANI_SUPPORT_DIAL_PW", "seaweed");
    draw(5);
    // Longer than the 122 bytes written over it, so an old tail left behind would show in the
    // comparison.
    ts::write_text(host("GLB/NETWORK.GLB"), std::string(500, 'n'));  // replaced entirely
    ASSERT_TRUE(db::gen_support_entry(db::UPDATE_OPTIONS, dir));

    const Bytes usr = bytes("USR/00000005.USR");
    ASSERT_EQ(usr.size(), 159u);
    EXPECT_EQ(dbt::unscrambled(usr, 0, 53), expected_usr("comments", "ID for comments"));
    EXPECT_EQ(dbt::unscrambled(usr, 53, 53), expected_usr("bugs", "ID for error reporting"));
    EXPECT_EQ(dbt::unscrambled(usr, 106, 53), expected_usr("suggestion", "ID for suggestions"));

    const std::string script = std::string("8014Q7T3PQRI") + db::UPDATE_SUPPORT_PHONE + ":Logon\\: ?" +
                               db::UPDATE_SUPPORT_LOGON + "^M:Password\\: ?seaweed^M:^J?:";
    EXPECT_EQ(bytes("XTN/00000006.XTN"), expected_xtn("TECHSUPP", "00000005", script));
    EXPECT_EQ(bytes("GLB/NETWORK.GLB"), expected_network("00000006"));
    EXPECT_TRUE(ts::exists(host("MBG/00000005.MBG")));
    EXPECT_TRUE(ts::exists(host("KEY/00000005.KEY")));
}

TEST(SupportConstants, FormsOfTheTelephoneNumberAndLogon) {
    for (const char* phone : {db::POGEN_SUPPORT_PHONE, db::UPDATE_SUPPORT_PHONE}) {
        const std::string p = phone;
        EXPECT_EQ(p.size(), 14u) << p;
        EXPECT_EQ(p.find_first_not_of("0123456789-"), std::string::npos) << p;
    }
    for (const char* logon : {db::POGEN_SUPPORT_LOGON, db::UPDATE_SUPPORT_LOGON}) {
        const std::string l = logon;
        // This one must stop the test: the index and the substr calls below need the length to
        // hold.
        ASSERT_EQ(l.size(), 8u) << l;
        EXPECT_EQ(l[2], '-');
        EXPECT_EQ(l.substr(0, 2).find_first_not_of("0123456789"), std::string::npos) << l;
        EXPECT_EQ(l.substr(3).find_first_not_of("0123456789"), std::string::npos) << l;
    }
}

TEST_F(SupportEntry, StopsAtTheFirstFailure) {
    // No CONTROL.GLB: nothing drawn, nothing made.
    ASSERT_TRUE(plat::delete_file(db::build_db_path(dir, "CONTROL", ".GLB")));
    EXPECT_FALSE(db::gen_support_entry(db::POGEN_OPTIONS, dir));
    EXPECT_EQ(ts::list_tree(host("USR")).size(), 0u);

    // No USR directory: the mailbag is made, the XTN and network files not.
    ASSERT_TRUE(db::gen_control(db::build_db_path(dir, "CONTROL", ".GLB")));
    ts::remove_tree(host("USR"));
    EXPECT_FALSE(db::gen_support_entry(db::POGEN_OPTIONS, dir));
    // CONTROL.GLB was made afresh and nothing was drawn first, so the mailbag gets identifier 0.
    EXPECT_TRUE(ts::exists(host("MBG/00000000.MBG")));
    EXPECT_EQ(ts::list_tree(host("XTN")).size(), 0u);
    EXPECT_FALSE(ts::exists(host("GLB/NETWORK.GLB")));
}

}  // namespace
