// The control files byte for byte, MASTER.GLB with its scrambled password,
// the identifier draw, and update leaving existing files alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dblib/control.h"
#include "dbtest.h"
#include "platform/platform.h"

namespace {

using Bytes = ts::Bytes;

// Stores v low byte first: 1200 (0x04B0) becomes B0 04. The offset is not checked, so at + 1 must
// lie inside b.
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Four bytes, lowest first: 0x1234ABCD is laid down as CD AB 34 12.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The inverse of put32. The top byte is widened to unsigned before the shift, because a byte of
// 0x80 or more moved up 24 places would not fit a signed int; the lower three fit.
uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Builds the 512-byte GLOBAL.GLB image that gen_global must match; offsets not set here are
// expected to be zero. The password is copied without a terminator and the next field starts at 9,
// so an eight-letter one such as MAILROOM fills bytes 0 to 7 and leaves byte 8 zero. A password
// longer than nine characters would be overwritten by the fields below.
Bytes expected_global(const std::string& password) {
    Bytes b(512, 0);
    std::memcpy(b.data(), password.data(), password.size());
    put16(b, 9, 112);
    b[11] = 8;
    b[12] = 59;
    b[13] = 2;
    put16(b, 14, 1);
    put16(b, 17, 24);
    put16(b, 19, 2);
    put16(b, 21, 50);
    put16(b, 23, 60);
    put16(b, 29, 2);
    put16(b, 102, 12);
    return b;
}

// The 64-byte MODEM.GLB image. As in expected_global, bytes not set here must be zero in the real
// file too, so a stray write by the builder fails the comparison.
Bytes expected_modem() {
    Bytes b(64, 0);
    b[0] = 1;
    put16(b, 4, 1);
    put16(b, 6, 1200);
    put16(b, 10, 1);
    put16(b, 12, 8);
    put16(b, 16, 1);
    put16(b, 18, 1);
    return b;
}

// The builders that take no options, in the shape of those that do.
constexpr bool (*GEN_CONTROL)(const db::Options&, std::string_view) = [](const db::Options&, std::string_view p) {
    // The options are dropped, so an update run and a pogen run do the same here. That is why the
    // update test lists CONTROL and GROUP as not kept.
    return db::gen_control(p);
};
constexpr bool (*GEN_GROUP_GLB)(const db::Options&, std::string_view) = [](const db::Options&, std::string_view p) {
    return db::gen_group_glb(p);
};

class ControlFiles : public dbt::DbTest {
protected:
    // Gives the path in the form the db builders take. The tests read the same file back through
    // bytes() or host() with a relative name, so path("TID") pairs with "GLB/TID.GLB".
    std::string path(const char* name) const { return db::build_db_path(dir, name, ".GLB"); }
};

TEST_F(ControlFiles, PlainFilesByteForByte) {
    // With no value for the setting, gen_global is expected to fall back to MAILROOM. The object
    // must outlive the builder calls below.
    dbt::ScopedSetting pw("KORVANI_ADMIN_PW", std::nullopt);
    ASSERT_TRUE(db::gen_control(path("CONTROL")));
    ASSERT_TRUE(db::gen_global(db::POGEN_OPTIONS, path("GLOBAL")));
    ASSERT_TRUE(db::gen_modem(db::POGEN_OPTIONS, path("MODEM")));
    ASSERT_TRUE(db::gen_group_glb(path("GROUP")));
    ASSERT_TRUE(db::gen_netpo(db::POGEN_OPTIONS, path("NETPO")));
    ASSERT_TRUE(db::gen_tid(db::POGEN_OPTIONS, path("TID")));
    EXPECT_EQ(bytes("GLB/CONTROL.GLB"), Bytes(8, 0));
    EXPECT_EQ(bytes("GLB/GLOBAL.GLB"), expected_global("MAILROOM"));
    EXPECT_EQ(bytes("GLB/MODEM.GLB"), expected_modem());
    EXPECT_EQ(bytes("GLB/GROUP.GLB"), Bytes(4, 0));
    EXPECT_EQ(bytes("GLB/NETPO.GLB"), Bytes(4, 0));
    // A fresh TID file holds 2, low byte first, where the other counters start at 0. The extra
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(bytes("GLB/TID.GLB"), (Bytes{2, 0, 0, 0}));
}

TEST_F(ControlFiles, GlobalHoldsThePasswordSetting) {
    dbt::ScopedSetting pw("KORVANI_ADMIN_PW", "pearl");
    ASSERT_TRUE(db::gen_global(db::POGEN_OPTIONS, path("GLOBAL")));
    EXPECT_EQ(bytes("GLB/GLOBAL.GLB"), expected_global("pearl"));
}

// Each builder must report both kinds of failure by returning false. POGEN_OPTIONS is used for
// both tries, so anything the first try left at the path cannot make the second skip its write.
TEST_F(ControlFiles, BuildersFailOnARefusedCreateOrAShortWrite) {
    using Builder = bool (*)(const db::Options&, std::string_view);
    const Builder builders[] = {GEN_CONTROL, db::gen_global, db::gen_modem,
                                GEN_GROUP_GLB, db::gen_netpo, db::gen_tid};
    for (Builder build : builders) {
        plat::fault_arm(plat::FaultOp::Create, 1);
        EXPECT_FALSE(build(db::POGEN_OPTIONS, path("X")));
        plat::fault_arm(plat::FaultOp::Write, 1, plat::FaultKind::Short);
        EXPECT_FALSE(build(db::POGEN_OPTIONS, path("X")));
        // Disarmed before the next builder so that no fault carries over into its run.
        plat::fault_clear();
    }
}

TEST_F(ControlFiles, UpdateLeavesExistingFilesAlone) {
    const Bytes foreign = {'k', 'e', 'e', 'p'};
    struct Case {
        const char* name;
        bool (*build)(const db::Options&, std::string_view);
        // Whether an update run must leave the foreign bytes in place.
        bool kept;
    };
    const Case cases[] = {
        {"TID", db::gen_tid, true},         {"MODEM", db::gen_modem, true},
        {"NETPO", db::gen_netpo, true},     {"GLOBAL", db::gen_global, true},
        {"GROUP", GEN_GROUP_GLB, false},    {"CONTROL", GEN_CONTROL, false},
    };
    for (const Case& c : cases) {
        const std::string rel = std::string("GLB/") + c.name + ".GLB";
        ts::write_bytes(host(rel), foreign);
        EXPECT_TRUE(c.build(db::UPDATE_OPTIONS, path(c.name))) << c.name;
        // Comparing the equality with kept checks both directions in one line: a kept file must
        // still read "keep", and a rewritten one must not.
        EXPECT_EQ(bytes(rel) == foreign, c.kept) << c.name;

        // pogen always writes afresh.
        ts::write_bytes(host(rel), foreign);
        EXPECT_TRUE(c.build(db::POGEN_OPTIONS, path(c.name))) << c.name;
        EXPECT_NE(bytes(rel), foreign) << c.name;
    }
    // update makes the files that are missing.
    ASSERT_TRUE(db::gen_tid(db::UPDATE_OPTIONS, path("NEWTID")));
    EXPECT_EQ(bytes("GLB/NEWTID.GLB"), (Bytes{2, 0, 0, 0}));
}

// --- MASTER.GLB

Bytes expected_master_plain(uint8_t network_type, const std::string& network, const std::string& po) {
    // The 176-byte MASTER.GLB image apart from the banner (bytes 0 to 39) and the scrambled
    // password (103 to 110), which stay zero here; the caller has to blank both in the real record
    // before comparing. Names are copied as given, so they must be passed already upper-cased.
    Bytes b(176, 0);
    std::memcpy(b.data() + 70, network.data(), network.size());
    std::memcpy(b.data() + 81, po.data(), po.size());
    put16(b, 115, 10);
    b[117] = 0x0D;
    b[118] = 0x0A;
    b[119] = 0x1A;
    b[150] = network_type;
    return b;
}

TEST_F(ControlFiles, MasterRecordByteForByte) {
    dbt::ScopedSetting pw("KORVANI_ADMIN_PW", "pearl");
    // Not const, because gen_master changes both strings in place.
    std::string network = "acme_1", po = "Sales9";
    ASSERT_TRUE(db::gen_master(path("MASTER"), 'N', network, po));
    EXPECT_EQ(network, "ACME_1");  // the caller's texts are upper-cased
    EXPECT_EQ(po, "SALES9");

    const Bytes m = bytes("GLB/MASTER.GLB");
    ASSERT_EQ(m.size(), 176u);

    // The banner: one line, then CR LF Ctrl-Z NUL, zero-filled to 40 bytes.
    const std::string banner = db::get_text(m.data(), 40);
    ASSERT_LE(banner.size(), 40u);
    const size_t eol = banner.find("\r\n\x1A");
    ASSERT_NE(eol, std::string::npos);
    EXPECT_EQ(eol + 3, banner.size());
    // At most 36, so that CR, LF, Ctrl-Z and the closing NUL still fit: 36 + 4 = 40.
    EXPECT_LE(eol, 36u);
    // The first CR or LF is the one that ends the text, so the banner has no earlier line break.
    EXPECT_EQ(banner.find_first_of("\r\n"), eol);
    for (size_t i = eol + 3; i < 40; ++i) EXPECT_EQ(m[i], 0) << "banner byte " << i;

    // The password: eight bytes scrambled as one stream, byte 111 zero.
    Bytes plain_pw(8);
    db::Unscrambler(db::scramble_key()).unscramble(m.data() + 103, plain_pw.data(), 8);
    // The zeros that pad "pearl" to eight bytes are scrambled along with it, so they are checked
    // after unscrambling and not in the raw record.
    EXPECT_EQ(plain_pw, (Bytes{'p', 'e', 'a', 'r', 'l', 0, 0, 0}));
    EXPECT_EQ(db::master_password(m.data()), "pearl");

    // Everything else as tabled.
    Bytes rest = m;
    std::fill(rest.begin(), rest.begin() + 40, 0);
    // Stops before byte 111, so the comparison below also proves that byte is zero.
    std::fill(rest.begin() + 103, rest.begin() + 111, 0);
    EXPECT_EQ(rest, expected_master_plain(2, "ACME_1", "SALES9"));
}

TEST_F(ControlFiles, MasterNetworkTypeAndFullPassword) {
    dbt::ScopedSetting pw("KORVANI_ADMIN_PW", std::nullopt);
    const struct {
        char letter;
        uint8_t type;
    } cases[] = {{'i', 1}, {'I', 1}, {'n', 2}, {'N', 2}, {'x', 2}};
    for (const auto& c : cases) {
        std::string network = "NET", po = "PO";
        ASSERT_TRUE(db::gen_master(path("MASTER"), c.letter, network, po));
        const Bytes m = bytes("GLB/MASTER.GLB");
        EXPECT_EQ(m[150], c.type) << c.letter;
        EXPECT_EQ(db::master_password(m.data()), "MAILROOM");
        EXPECT_EQ(m[111], 0);
        Bytes read_back(176);
        ASSERT_TRUE(db::read_master(db::POGEN_OPTIONS, dir, read_back.data()));
        EXPECT_EQ(read_back, m);
    }
}

TEST(MasterFields, NamesKeepTheBytesBehindTheirZeroAndTheTypeFollowsTheLetter) {
    // A non-zero fill shows exactly which bytes each setter touches.
    Bytes m(176, 0xAB);
    db::set_master_network_name(m.data(), "NET");
    db::set_master_po_name(m.data(), "A_LONGER_NAME");  // ten characters kept
    // "NET" and its zero take bytes 70 to 73; the remaining seven bytes of the field keep the
    // fill.
    EXPECT_EQ(Bytes(m.begin() + 70, m.begin() + 81),
              (Bytes{'N', 'E', 'T', 0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
    EXPECT_EQ(db::master_network_name(m.data()), "NET");
    EXPECT_EQ(db::master_po_name(m.data()), "A_LONGER_N");
    // The ten characters kept occupy 81 to 90, so the terminator lands on 91 and byte 92 is not
    // touched.
    EXPECT_EQ(m[91], 0);
    EXPECT_EQ(m[92], 0xAB);
    EXPECT_EQ(db::master_hop_count(m.data()), 0xABAB);
    for (auto [letter, type] : {std::pair{'i', 1}, {'I', 1}, {'n', 2}, {'x', 2}}) {
        db::set_master_network_type(m.data(), letter);
        EXPECT_EQ(db::master_network_type(m.data()), type) << letter;
    }
    db::clear_master_reserved(m.data());
    // Only bytes 144 to 149 are cleared. Byte 143 keeps the fill, and byte 150 still holds the 2
    // set by 'x', the last letter of the loop above.
    EXPECT_EQ(Bytes(m.begin() + 143, m.begin() + 151), (Bytes{0xAB, 0, 0, 0, 0, 0, 0, 2}));
}

// A name field has 11 bytes including its zero, so ten characters is the limit. The
// eleven-character name must be refused before any file is made, and the ten-character one must be
// stored whole.
TEST_F(ControlFiles, MasterRefusesNamesLongerThanItsFields) {
    std::string network = "elevenchars", po = "PO";
    EXPECT_FALSE(db::gen_master(path("MASTER"), 'i', network, po));
    EXPECT_FALSE(ts::exists(host("GLB/MASTER.GLB")));
    std::string ten = "tenchars_0";
    EXPECT_TRUE(db::gen_master(path("MASTER"), 'i', ten, po));
    EXPECT_EQ(db::get_text(bytes("GLB/MASTER.GLB").data() + 70, 11), "TENCHARS_0");
}

TEST_F(ControlFiles, ReadOnlyMasterIsReported) {
    ts::write_bytes(host("GLB/MASTER.GLB"), Bytes(176, 0x77));
    // The file has to exist before it can be marked, so it is written first.
    ASSERT_TRUE(plat::set_read_only(path("MASTER"), true));
    std::string network = "net", po = "po";
    ::testing::internal::CaptureStdout();
    const bool made = db::gen_master(path("MASTER"), 'i', network, po);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(made);
    // The message opens with a line break and ends without one.
    EXPECT_EQ(out, "\n" + path("MASTER") + " specifies an existing read-only file");
    EXPECT_EQ(bytes("GLB/MASTER.GLB"), Bytes(176, 0x77));
    EXPECT_FALSE(db::read_master(db::POGEN_OPTIONS, dir + "\\NONE", Bytes(176).data()));
}

// --- Drawing identifiers

TEST_F(ControlFiles, DrawsFromEitherCounter) {
    ASSERT_TRUE(db::gen_control(path("CONTROL")));
    std::string id;
    // A draw hands out the counter's present value and stores that value plus one, so after 0, 1
    // and 2 the file holds 3. The mail counter at offset 4 must not move.
    for (const char* want : {"00000000", "00000001", "00000002"}) {
        ASSERT_TRUE(db::draw_object_id(db::POGEN_OPTIONS, dir, db::COUNTER_OBJECT, id));
        EXPECT_EQ(id, want);
    }
    Bytes c = bytes("GLB/CONTROL.GLB");
    EXPECT_EQ(get32(c, 0), 3u);
    EXPECT_EQ(get32(c, 4), 0u);

    ASSERT_TRUE(db::draw_object_id(db::POGEN_OPTIONS, dir, db::COUNTER_MAIL, id));
    EXPECT_EQ(id, "00000000");
    ASSERT_TRUE(db::draw_object_id(db::POGEN_OPTIONS, dir, 7, id));  // any other selector: the mail counter
    EXPECT_EQ(id, "00000001");
    c = bytes("GLB/CONTROL.GLB");
    EXPECT_EQ(get32(c, 0), 3u);
    EXPECT_EQ(get32(c, 4), 2u);
}

// Drawing 0xFFFFFFFF succeeds and stores 0, so the next draw starts over at "00000000". The wrap
// must not carry into the neighbouring mail counter, which goes from 0x1234ABCD to 0x1234ABCE by
// its own draw alone. Identifiers are eight lower-case hex digits.
TEST_F(ControlFiles, CounterWrapsAtTheTop) {
    Bytes c(8, 0);
    put32(c, 0, 0xFFFFFFFFu);
    put32(c, 4, 0x1234ABCDu);
    ts::write_bytes(host("GLB/CONTROL.GLB"), c);
    std::string id;
    ASSERT_TRUE(db::draw_object_id(db::POGEN_OPTIONS, dir, db::COUNTER_OBJECT, id));
    EXPECT_EQ(id, "ffffffff");
    ASSERT_TRUE(db::draw_object_id(db::POGEN_OPTIONS, dir, db::COUNTER_MAIL, id));
    EXPECT_EQ(id, "1234abcd");
    c = bytes("GLB/CONTROL.GLB");
    EXPECT_EQ(get32(c, 0), 0u);
    EXPECT_EQ(get32(c, 4), 0x1234ABCEu);
    ASSERT_TRUE(db::draw_object_id(db::POGEN_OPTIONS, dir, db::COUNTER_OBJECT, id));
    EXPECT_EQ(id, "00000000");
}

// Covers a missing file, one a byte too short for two counters, and a failed write. The same id
// string goes through all three, so the single check near the end proves that none of them changed
// it.
TEST_F(ControlFiles, FailedDrawsLeaveTheIdAndTheCounter) {
    std::string id = "untouched";
    EXPECT_FALSE(db::draw_object_id(db::POGEN_OPTIONS, dir, db::COUNTER_OBJECT, id));  // no CONTROL.GLB
    ts::write_bytes(host("GLB/CONTROL.GLB"), Bytes(7, 0));
    EXPECT_FALSE(db::draw_object_id(db::POGEN_OPTIONS, dir, db::COUNTER_OBJECT, id));
    EXPECT_EQ(bytes("GLB/CONTROL.GLB"), Bytes(7, 0));

    ts::write_bytes(host("GLB/CONTROL.GLB"), Bytes(8, 0));
    plat::fault_arm(plat::FaultOp::Write, 1);
    EXPECT_FALSE(db::draw_object_id(db::POGEN_OPTIONS, dir, db::COUNTER_OBJECT, id));
    plat::fault_clear();
    EXPECT_EQ(id, "untouched");
    EXPECT_EQ(bytes("GLB/CONTROL.GLB"), Bytes(8, 0));
}

TEST_F(ControlFiles, DrawsRelativeToTheCurrentDirectory) {
    ASSERT_TRUE(db::gen_control(path("CONTROL")));
    // The tool runs with scratch.path as its current directory and "-" in place of a data
    // directory, and must find the CONTROL.GLB made above. The identifiers 0 and 1 show that it
    // drew from that fresh file.
    const ts::RunResult r = ts::run(ts::bin("kv_dblib_tool"), {"draw", "-", "2", "0"}, scratch.path, {}, "", 30);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "00000000\n00000001\n");
}

}  // namespace
