// The master record: made from MASTER.MAI, rewritten in place, summed up.
#include <gtest/gtest.h>

#include <cstring>

#include "dblib/bytes.h"
#include "helpers.h"
#include "update/master.h"
#include "update/state.h"
#include "mailfile/mail.h"

using updt::Bytes;

namespace {

// A record with every byte set, so that any byte the update should not touch
// shows when it changes; names with bytes behind their zero.
Bytes v1_master(uint16_t hop_count = 10, uint8_t type = 1) {
    // The record is 176 bytes, with the network name in the 11 bytes from 70 and the postoffice
    // name in the 11 bytes from 81. Both names end in a zero before the field does, so the filler
    // behind it shows whether a rewrite stops at its own zero.
    Bytes rec = updt::pattern(176, 0x40);
    const char net[11] = {'o', 'l', 'd', 'n', 'e', 't', 0, 'X', 'Y', 'Z', 'W'};
    const char po[11] = {'O', 'L', 'D', 'P', 'O', 0, 'Q', 'R', 'S', 'T', 'U'};
    std::memcpy(&rec[70], net, 11);
    std::memcpy(&rec[81], po, 11);
    db::put16(&rec[115], hop_count);
    rec[150] = type;
    return rec;
}

// Each test gets its own scratch directory as the working directory and a fresh run state. GLB is
// made up front because writing the master record fails without it.
struct Master : ::testing::Test {
    ts::ScratchDir dir;
    updt::InDir here{dir.path};
    upd::RunState st;  // the run's state, as the driver hands it over
    void SetUp() override { ts::make_dirs(dir / "GLB"); }
    Bytes glb() { return ts::read_bytes(dir / "GLB/MASTER.GLB"); }
};

// Four letters cover both cases of each network type. The expected record starts as a copy of the
// old one and is patched only where a change is allowed, so a stray write anywhere in the 176
// bytes fails the comparison.
TEST_F(Master, SinglePostofficeGetsTheTypedNamesInCapitals) {
    struct Case {
        char letter;
        uint8_t type;
    } cases[] = {{'i', 1}, {'I', 1}, {'n', 2}, {'N', 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        // Type 7 matches neither expected value, so the byte at 150 can only come out right if it
        // is set from the letter.
        Bytes v1 = v1_master(10, 7);
        ts::write_bytes(dir / "master.mai", v1);
        // The call before left capitalised names and a loaded master in the state, so each case
        // starts from a new one.
        st = upd::RunState{};
        st.version = upd::DbVersion::V1;
        st.kind = upd::DbKind::SinglePostoffice;
        st.network_type_letter = c.letter;
        st.network_name = "acme_1";
        st.postoffice_name = "sales";

        updt::CaptureOut out;
        ASSERT_TRUE(upd::write_master_from_v1(st));
        EXPECT_EQ(out.take(), "");

        Bytes want = v1;
        const char net[7] = {'A', 'C', 'M', 'E', '_', '1', 0};  // 77..80 keep "ZW" and beyond
        std::memcpy(&want[70], net, 7);
        const char po[6] = {'S', 'A', 'L', 'E', 'S', 0};
        // SALES and its zero fill 81 to 86; the old bytes 87 to 91 stay.
        std::memcpy(&want[81], po, 6);
        std::memset(&want[144], 0, 6);
        want[150] = c.type;
        EXPECT_EQ(glb(), want);
        EXPECT_EQ(st.network_name, "ACME_1");
        EXPECT_TRUE(st.master_loaded);
        EXPECT_EQ(Bytes(st.master, st.master + 176), want);
        EXPECT_TRUE(ts::exists(dir / "master.mai"));  // the caller deletes it
        // The call also hands the names and hop count to the mail code, not just to the file and
        // the run state.
        EXPECT_EQ(mail::mail_local_postoffice(), "SALES");
        EXPECT_EQ(mail::mail_local_network(), "ACME_1");
        EXPECT_EQ(mail::mail_hop_count(), 10);
    }
}

// The old names are in mixed case, so capitals in the result would show that the single postoffice
// path had been taken.
TEST_F(Master, InterNetworkKeepsItsOwnNamesByteForByte) {
    Bytes v1 = v1_master();
    ts::write_bytes(dir / "master.mai", v1);
    st.version = upd::DbVersion::V1;
    st.kind = upd::DbKind::InterNetwork;
    st.network_type_letter = 'N';
    ASSERT_TRUE(upd::write_master_from_v1(st));
    Bytes want = v1;
    std::memset(&want[144], 0, 6);
    want[150] = 2;
    EXPECT_EQ(glb(), want);
}

TEST_F(Master, WriteFromV1Failures) {
    st.kind = upd::DbKind::InterNetwork;
    {
        SCOPED_TRACE("no MASTER.MAI");
        updt::CaptureOut out;
        EXPECT_FALSE(upd::write_master_from_v1(st));
        EXPECT_EQ(out.take(), "\r\nError! Unable to update");
        EXPECT_FALSE(ts::exists(dir / "GLB/MASTER.GLB"));
    }
    {
        SCOPED_TRACE("a short MASTER.MAI");
        // One byte less than a whole record is refused, without a message.
        ts::write_bytes(dir / "master.mai", Bytes(175, 1));
        updt::CaptureOut out;
        EXPECT_FALSE(upd::write_master_from_v1(st));
        EXPECT_EQ(out.take(), "");
        EXPECT_FALSE(st.master_loaded);
    }
    {
        SCOPED_TRACE("no GLB directory");
        ts::write_bytes(dir / "master.mai", v1_master());
        ts::remove_tree(dir / "GLB");
        updt::CaptureOut out;
        EXPECT_FALSE(upd::write_master_from_v1(st));
        EXPECT_EQ(out.take(), "\r\nUnable to create MASTER.GLB");
    }
}

// Type 1 becomes 2 from the letter N, and the names keep their case.
TEST_F(Master, V2RewritesOnlyTheNetworkTypeAndReservedBytes) {
    Bytes before = v1_master(10, 1);
    ts::write_bytes(dir / "GLB/MASTER.GLB", before);
    st.network_type_letter = 'N';
    ASSERT_TRUE(upd::update_master_v2(st));
    Bytes want = before;
    std::memset(&want[144], 0, 6);
    want[150] = 2;
    EXPECT_EQ(glb(), want);
    EXPECT_TRUE(st.master_loaded);

    // A file too short for a record is refused and left with its bytes as they were.
    ts::write_bytes(dir / "GLB/MASTER.GLB", Bytes(100, 0));
    EXPECT_FALSE(upd::update_master_v2(st));
    EXPECT_EQ(glb(), Bytes(100, 0));
    ts::remove_tree(dir / "GLB/MASTER.GLB");
    EXPECT_FALSE(upd::update_master_v2(st));
}

TEST_F(Master, SummaryLines) {
    const std::string head =
        "\r\n\r\n\r\nAll executables are in:        F:\\EXE"
        "\r\nAll data files are in:         F:\\PO";
    const std::string names =
        "\r\nLocal postoffice name is:      OLDPO"
        "\r\nLocal network name is:         oldnet";
    // The names are printed up to a hop count of 32100 and left out at 32101. Separately, only
    // types 1 and 2 have a network line, so 32101 with type 9 leaves just the two directory lines.
    struct Case {
        uint16_t hop_count;
        uint8_t type;
        std::string tail;
    } cases[] = {
        {10, 1, names + "\r\nNetwork Type:                  IBM Compatible"},
        {10, 2, names + "\r\nNetwork Type:                  Novell"},
        {10, 0, names},
        {32100, 3, names},
        {32101, 2, "\r\nNetwork Type:                  Novell"},
        {32101, 9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hop_count);
        SCOPED_TRACE(int(c.type));
        // The state stays the same through the loop, so each summary has to come from the file
        // just written.
        ts::write_bytes(dir / "GLB/MASTER.GLB", v1_master(c.hop_count, c.type));
        updt::CaptureOut out;
        EXPECT_TRUE(upd::print_summary(st, "F:\\EXE", "F:\\PO"));
        EXPECT_EQ(out.take(), head + c.tail);
    }
    // With a short record not even the directory lines appear, so the record is read before
    // anything is printed.
    ts::write_bytes(dir / "GLB/MASTER.GLB", Bytes(175, 0));
    updt::CaptureOut out;
    EXPECT_FALSE(upd::print_summary(st, "F:\\EXE", "F:\\PO"));
    EXPECT_EQ(out.take(), "");
}

TEST(UpperCaseName, OnlyLettersAToZChange) {
    // The byte e4 lies outside ASCII and must pass through unchanged, as must the digit and the
    // punctuation.
    std::string name = "aZ_9-\xe4q";
    upd::upper_case_name(name);
    EXPECT_EQ(name, "AZ_9-\xe4Q");
}

}  // namespace
