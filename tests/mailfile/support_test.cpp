// The mail library's support services: memory that reports its exhaustion,
// the identifier-named files of a directory, identifiers and decimal numbers
// read from texts, and the printed date and time.
#include <filesystem>

#include "mailtest.h"

namespace {

using namespace mt;

TEST_F(MailTest, AllocReportsEveryFailure) {
    std::optional<Bytes> block = mail::mail_alloc(100);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(*block, Bytes(100, 0));

    Captured out;
    // The fault is armed again before the second call, so the test sees both failures reported and
    // not just the first.
    plat::fault_arm(plat::FaultOp::Alloc, 1);
    EXPECT_FALSE(mail::mail_alloc(10).has_value());
    plat::fault_arm(plat::FaultOp::Alloc, 1);
    EXPECT_FALSE(mail::mail_alloc(10).has_value());
    // The message has its line break in front and none behind, unlike the writer's reports, which
    // end with one.
    EXPECT_EQ(out.take(), "\r\nError getting memory\r\nError getting memory");
}

// list_id_files is given bare patterns without a directory, so these tests run with the fixture's
// directory as the working directory. plat::working_dir_changed() follows each change of it, on
// the way in and on the way out.
class IdFiles : public MailTest {
protected:
    void SetUp() override {
        MailTest::SetUp();
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        plat::working_dir_changed();
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd);
        plat::working_dir_changed();
        MailTest::TearDown();
    }
    // The names a search of the pattern returns, in its order.
    static std::vector<std::string> search_order(const char* pattern) {
        std::vector<std::string> names;
        plat::FindState s;
        for (bool found = plat::find_first(pattern, 0, s); found; found = plat::find_next(s))
            names.push_back(s.entry.name);
        return names;
    }
    std::filesystem::path old_cwd;
};

// No search order is assumed: the test runs the same search itself and builds the expected list
// from it. An entry takes 116 bytes and a partial one is not counted: 348 / 116 = 3, while 231 =
// 116 + 115 counts as 1.
TEST_F(IdFiles, ListsFullNamesInReverseSearchOrderWithEntryCounts) {
    ts::write_bytes(path("00000000.MBG"), {});
    ts::write_bytes(path("0000001F.MBG"), Bytes(348, 1));   // three entries
    ts::write_bytes(path("0000002A.MBG"), Bytes(231, 1));   // one whole entry
    ts::write_bytes(path("INQUEUE.MBG"), Bytes(116, 1));
    ts::write_bytes(path("1F.MBG"), {});
    ts::write_bytes(path(".0000003.MBG"), {});  // hidden
    ts::make_dirs(path("00000004.MBG"));
    ts::write_bytes(path("00000005.MAI"), {});
    ts::write_bytes(path("MAILBAGX.MBG"), Bytes(116, 1));  // not an identifier

    std::vector<std::string> order = search_order("*.mbg");
    std::vector<mail::id_file_node> expected;
    for (const std::string& name : order) {
        // Eight digits and ".MBG" make 12 characters, which drops INQUEUE.MBG (11) and 1F.MBG (6).
        // The hidden name and the directory also have 12, so only the count of three below catches
        // them if the search returns them.
        if (name.size() != 12 || name == "MAILBAGX.MBG") continue;
        uint16_t entries = name == "0000001F.MBG" ? 3 : name == "0000002A.MBG" ? 1 : 0;
        // Inserting at the front reverses the search order.
        expected.insert(expected.begin(), {mail::parse_object_id(name), entries});
    }
    ASSERT_EQ(expected.size(), 3u) << "the hidden file, the directory and a name that is no identifier are not listed";

    mail::id_file_list list = mail::list_id_files("*.mbg");
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, expected[i].id) << i;
        EXPECT_EQ(list[i].entries, expected[i].entries) << i;
    }

    // Only a mailbag listing counts entries.
    ts::write_bytes(path("0000001F.KEY"), Bytes(560, 0));
    // At 116 bytes an entry these 560 bytes would count as four, so the 0 below shows that the
    // size is not used here.
    mail::id_file_list keys = mail::list_id_files("*.key");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].id, 31u);
    EXPECT_EQ(keys[0].entries, 0);
}

TEST_F(IdFiles, OutOfMemoryGivesAnEmptyList) {
    ts::write_bytes(path("00000000.MBG"), {});
    ts::write_bytes(path("00000001.MBG"), {});
    // The second allocation fails while two files match. The list comes back empty rather than
    // partial, so an empty list alone does not tell a failure from a search without matches.
    plat::fault_arm(plat::FaultOp::Alloc, 2);
    Captured out;
    EXPECT_TRUE(mail::list_id_files("*.mbg").empty());
    EXPECT_EQ(out.take(), "\r\nError getting memory");
    EXPECT_TRUE(mail::list_id_files("*.none").empty());
}

TEST(MailParse, ObjectIdentifiers) {
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"0000002A", 42},
        {"FFFFFFFF", 4294967295u},
        {"0000001F.MBG", 31},
        {"00000010", 16},
        {"12345678", 0x12345678},
    };
    // The digits are hexadecimal and reading stops at the dot: "0000001F.MBG" gives 1 x 16 + 15 =
    // 31.
    for (const Case& c : cases) EXPECT_EQ(mail::parse_object_id(c.text), c.value) << c.text;
}

TEST(MailParse, DecimalNumbers) {
    struct Case {
        const char* text;
        size_t count;
        int16_t value;
    } cases[] = {
        {"19x1", 4, 19}, {"0730", 2, 7}, {"1991", 0, 1991}, {"", 0, 0},
        {"x12", 0, 0},   {"12", 5, 12},  {"123", 2, 12},
    };
    // The count limits the characters read and 0 means no limit: "0730" with 2 reads "07" and
    // gives 7. A character that is no digit or the end of the text stops the reading earlier.
    for (const Case& c : cases) EXPECT_EQ(mail::parse_decimal(c.text, c.count), c.value) << c.text;
}

// A letter_date starts with the minute, then hour, day, month and year. Format 0 prints month
// first, 1 day first and 2 year first, with the year cut to two digits.
TEST(MailDates, DateInTheCountrysOrderAndTime) {
    struct Case {
        const char* format;
        const char* sep;
        mail::letter_date date;
        const char* expected;
    } cases[] = {
        {"1", ".", {0, 0, 5, 3, 1991}, "05.03.91"},
        {"0", "/", {0, 0, 5, 3, 1991}, "03/05/91"},
        {"2", "-", {0, 0, 5, 3, 1991}, "91-03-05"},
        {"0", "/", {0, 0, 31, 12, 2005}, "12/31/05"},
        {"2", "/", {0, 0, 1, 1, 2000}, "00/01/01"},
    };
    for (const Case& c : cases) {
        Setting format("KORVANI_DATE_FORMAT", c.format);
        Setting sep("KORVANI_DATE_SEP", c.sep);
        EXPECT_EQ(mail::date_text(c.date), c.expected) << c.expected;
    }
    EXPECT_EQ(mail::time_text({7, 9, 0, 0, 0}), "09:07");
    EXPECT_EQ(mail::time_text({59, 23, 0, 0, 0}), "23:59");
}

}  // namespace
