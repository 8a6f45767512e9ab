// The printed header block of a converted letter, line for line.
#include "mailtest.h"

namespace {

using namespace mt;
using mail::letter_rec;

// A text and the column, counted from 0, where it starts.
struct Cell {
    size_t column;
    std::string text;
};

// A 79-character line with the texts at their columns.
std::string line(std::initializer_list<Cell> cells) {
    // The texts overwrite blanks, so a row stays 79 characters long as long as each text ends
    // within it. One that ran over would make the row longer and the comparison fail.
    std::string l(79, ' ');
    for (const Cell& c : cells) l.replace(c.column, c.text.size(), c.text);
    return l;
}

// One character shorter than a row: the last column, 78, stays blank under the rule as well.
const std::string RULE(78, '_');

// Puts the byte 2 that a stored address starts with before the text. The printed rows show the
// address without it.
std::string addr(const char* text) { return std::string("\x02") + text; }

// The addressee lists stay empty for each test to fill. The date is given minute first: {30, 14,
// 5, 3, 1991} prints as 03/05/91 and 14:30.
letter_rec base_letter() {
    letter_rec l;
    l.format = 0;
    l.from = addr("NORTH/SALES/SMITH");
    l.subject = "Budget";
    l.priority = "Normal";
    l.date = {30, 14, 5, 3, 1991};
    l.text = {"first line", "second line"};
    return l;
}

// Fixes the date format and separator for each test, whatever the environment held. As members,
// the settings are removed again when the fixture is destroyed, also after a failed assertion.
class HeaderBlock : public MailTest {
protected:
    Setting format{"KORVANI_DATE_FORMAT", "0"};
    Setting sep{"KORVANI_DATE_SEP", "/"};
};

const std::string TO_ROW_DATE = "03/05/91";

TEST_F(HeaderBlock, OneAddresseeGivesNineLinesBeforeTheText) {
    letter_rec l = base_letter();
    l.to = {addr("NORTH/SALES/JONES")};
    // The block is put in front of the lines already in l.text, and 1 reports success.
    EXPECT_EQ(mail::letter_header_block(l), 1);
    std::vector<std::string> expected = {
        line({{0, "TO:"}, {4, "NORTH/SALES/JONES"}, {63, "DATE:"}, {69, TO_ROW_DATE}}),
        line({{63, "TIME:"}, {69, "14:30"}}),
        line({{0, "CC:"}}),
        line({{0, "FROM:"}, {7, "NORTH/SALES/SMITH"}}),
        line({{0, "SUBJECT:"}, {11, "Budget"}}),
        line({{0, "PRIORITY:"}, {11, "Normal"}}),
        line({{0, "ATTACHMENTS:"}}),
        line({}),
        line({{0, RULE}}),
        "first line",
        "second line",
    };
    EXPECT_EQ(l.text, expected);
}

// The first TO address shares the label's row and the second shares the TIME row, yet each one
// after the first inserts a line, which keeps a blank row above CC. Each CC address inserts a
// line, the first included. Two TO and one CC thus make 9 + 1 + 1 = 11 rows.
TEST_F(HeaderBlock, AddressListsPushTheLabelsBelowThemDown) {
    struct Case {
        const char* name;
        std::vector<std::string> to;
        std::vector<std::string> cc;
        std::vector<std::string> expected;  // the block, without the text
    } cases[] = {
        {"three TO",
         {addr("N/P/A"), addr("N/P/B"), addr("N/P/C")},
         {},
         {line({{0, "TO:"}, {4, "N/P/A"}, {63, "DATE:"}, {69, TO_ROW_DATE}}),
          line({{4, "N/P/B"}, {63, "TIME:"}, {69, "14:30"}}), line({{4, "N/P/C"}}), line({}),
          line({{0, "CC:"}}), line({{0, "FROM:"}, {7, "NORTH/SALES/SMITH"}}),
          line({{0, "SUBJECT:"}, {11, "Budget"}}), line({{0, "PRIORITY:"}, {11, "Normal"}}),
          line({{0, "ATTACHMENTS:"}}), line({}), line({{0, RULE}})}},
        {"one CC",
         {},
         {addr("N/P/X")},
         {line({{0, "TO:"}, {63, "DATE:"}, {69, TO_ROW_DATE}}), line({{63, "TIME:"}, {69, "14:30"}}),
          line({{0, "CC:"}, {4, "N/P/X"}}), line({}), line({{0, "FROM:"}, {7, "NORTH/SALES/SMITH"}}),
          line({{0, "SUBJECT:"}, {11, "Budget"}}), line({{0, "PRIORITY:"}, {11, "Normal"}}),
          line({{0, "ATTACHMENTS:"}}), line({}), line({{0, RULE}})}},
        {"two CC",
         {},
         {addr("N/P/X"), addr("N/P/Y")},
         {line({{0, "TO:"}, {63, "DATE:"}, {69, TO_ROW_DATE}}), line({{63, "TIME:"}, {69, "14:30"}}),
          line({{0, "CC:"}, {4, "N/P/X"}}), line({{4, "N/P/Y"}}), line({}),
          line({{0, "FROM:"}, {7, "NORTH/SALES/SMITH"}}), line({{0, "SUBJECT:"}, {11, "Budget"}}),
          line({{0, "PRIORITY:"}, {11, "Normal"}}), line({{0, "ATTACHMENTS:"}}), line({}), line({{0, RULE}})}},
        {"two TO and one CC",
         {addr("N/P/A"), addr("N/P/B")},
         {addr("N/P/X")},
         {line({{0, "TO:"}, {4, "N/P/A"}, {63, "DATE:"}, {69, TO_ROW_DATE}}),
          line({{4, "N/P/B"}, {63, "TIME:"}, {69, "14:30"}}), line({}), line({{0, "CC:"}, {4, "N/P/X"}}),
          line({}), line({{0, "FROM:"}, {7, "NORTH/SALES/SMITH"}}), line({{0, "SUBJECT:"}, {11, "Budget"}}),
          line({{0, "PRIORITY:"}, {11, "Normal"}}), line({{0, "ATTACHMENTS:"}}), line({}), line({{0, RULE}})}},
    };
    for (const Case& c : cases) {
        letter_rec l = base_letter();
        l.to = c.to;
        l.cc = c.cc;
        ASSERT_EQ(mail::letter_header_block(l), 1);
        // The table holds the block alone, so the two text lines of base_letter are added here.
        std::vector<std::string> expected = c.expected;
        expected.push_back("first line");
        expected.push_back("second line");
        EXPECT_EQ(l.text, expected) << c.name;
    }
}

// The first attachment stands on the label's row and the second inserts one, which gives 9 + 1 =
// 10 rows.
TEST_F(HeaderBlock, AttachmentsTakeOneRowEach) {
    letter_rec l = base_letter();
    l.attachments = {mail::attachment_make("REPORT.TXT", 1), mail::attachment_make("DATA.BIN", 2)};
    // Without text lines the size below counts the block alone.
    l.text.clear();
    ASSERT_EQ(mail::letter_header_block(l), 1);
    ASSERT_EQ(l.text.size(), 10u);
    EXPECT_EQ(l.text[6], line({{0, "ATTACHMENTS:"}, {14, "REPORT.TXT"}}));
    EXPECT_EQ(l.text[7], line({{14, "DATA.BIN"}}));
    EXPECT_EQ(l.text[8], line({}));
    EXPECT_EQ(l.text[9], line({{0, RULE}}));
}

TEST_F(HeaderBlock, TextsStopShortOfColumn78) {
    letter_rec l = base_letter();
    // Three characters too long: the subject starts at column 11 and must end before 78, which
    // leaves 78 - 11 = 67 of the 70. An address starts at column 4 and gets 74, enough to cover
    // DATE at column 63.
    std::string subject(70, '\0');
    for (size_t i = 0; i < subject.size(); ++i) subject[i] = static_cast<char>('A' + i % 26);
    l.subject = subject;
    l.to = {"\x02" + std::string(90, 'T')};
    ASSERT_EQ(mail::letter_header_block(l), 1);
    EXPECT_EQ(l.text[4], line({{0, "SUBJECT:"}, {11, subject.substr(0, 67)}}));
    // The addresses are placed last, over whatever the row already held.
    EXPECT_EQ(l.text[0], "TO: " + std::string(74, 'T') + " ");
    for (const std::string& row : l.text) EXPECT_LE(row.size(), 79u);
    EXPECT_EQ(l.text[4][78], ' ');
}

TEST_F(HeaderBlock, MissingTextsLeaveTheirValuesBlank) {
    // Sender and subject are never set here, so their rows must hold the label and nothing else.
    letter_rec l;
    l.to = {addr("N/P/A")};
    l.date = {0, 0, 5, 3, 1991};
    ASSERT_EQ(mail::letter_header_block(l), 1);
    EXPECT_EQ(l.text[3], line({{0, "FROM:"}}));
    EXPECT_EQ(l.text[4], line({{0, "SUBJECT:"}}));
}

TEST_F(HeaderBlock, OutOfMemory) {
    // While the nine base lines are made: nothing changes.
    letter_rec l = base_letter();
    l.to = {addr("N/P/A"), addr("N/P/B")};
    // The fifth allocation fails, in the middle of the nine base lines. The block is given up as a
    // whole: result 0, a message, and the text as it was, so the same letter can serve again
    // below.
    plat::fault_arm(plat::FaultOp::Alloc, 5);
    {
        // In a scope of its own because googletest allows one capture of standard output at a
        // time, and a second one starts below.
        Captured out;
        EXPECT_EQ(mail::letter_header_block(l), 0);
        EXPECT_EQ(out.take(), "\r\nError getting memory");
    }
    EXPECT_EQ(l.text, (std::vector<std::string>{"first line", "second line"}));

    // While a line is inserted: the addresses not yet placed are left out.
    plat::fault_arm(plat::FaultOp::Alloc, 10);
    Captured out;
    // Nine allocations make the base lines; the tenth, for the row of the second address, fails.
    // The result is still 1, and the letter has the 9 base rows and its 2 text lines.
    EXPECT_EQ(mail::letter_header_block(l), 1);
    out.take();
    ASSERT_EQ(l.text.size(), 11u);
    EXPECT_EQ(l.text[0], line({{0, "TO:"}, {4, "N/P/A"}, {63, "DATE:"}, {69, TO_ROW_DATE}}));
    EXPECT_EQ(l.text[1], line({{63, "TIME:"}, {69, "14:30"}}));
    EXPECT_EQ(l.text[2], line({{0, "CC:"}}));
}

}  // namespace
