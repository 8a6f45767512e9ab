// The mail reader: letters of every format read back field for field, the
// primitives' positions and results, the copy count rewritten in place, and
// malformed files of every kind.
#include "dblib/bytes.h"
#include "mailtest.h"

namespace {

using namespace mt;
using mail::letter_rec;
using mail::read_control_rec;

std::string addr(const char* text) { return std::string("\x02") + text; }

// A letter with the edge cases a round trip must keep: an empty subject, an empty text line, a
// 300-byte line whose length no longer fits in one byte, and an attachment id with all bits set.
letter_rec full_letter() {
    letter_rec l;
    l.copies = 1;
    l.from = addr("NORTH/SALES/SMITH");
    l.to = {addr("NORTH/SALES/JONES"), addr("EAST/PO/LEE")};
    l.cc = {addr("NORTH/SALES/CAROL"), addr("NORTH/SALES/DAVE")};
    // Minute first, then hour, day, month and year: this is 28 December 1999, 09:07, stored as
    // 19991228-0907.
    l.date = {7, 9, 28, 12, 1999};
    l.priority = "Urgent";
    l.subject = "";
    l.attachments = {mail::attachment_make("REPORT.TXT", 0x2A, 0x7000, 0x1665, 1234),
                     mail::attachment_make("DATA.BIN", 0xFFFFFFFF, 1, 2, 3)};
    l.text = {"Dear all,", "", std::string(300, 'x'), "Regards"};
    return l;
}

class MailReader : public MailTest {
protected:
    // Writes under the same name unless told otherwise, so a second call in a test replaces the
    // first file. The check is an EXPECT because googletest's ASSERT macros can't be used in a
    // function that returns a value.
    std::string write(const letter_rec& l, const char* name = "R.MAI") {
        std::string p = path(name);
        EXPECT_EQ(mail::mail_write_file(l, p, mail::Context{}), 0);
        return p;
    }
    // Stores bytes as given, without the library's writer, for version 1 letters and malformed
    // files that the writer would not produce.
    std::string put(const Bytes& file, const char* name = "H.MAI") {
        std::string p = path(name);
        ts::write_bytes(p, file);
        return p;
    }
    // A read control block open on the file.
    void open(read_control_rec& rc, const std::string& p, uint8_t sharing = mail::RCV_SHARE_READ) {
        // The block must be prepared before it is opened. A failed ASSERT leaves only this helper,
        // not the test that called it, so the test goes on with a block that is not open.
        ASSERT_TRUE(mail::mail_fp_prepare(rc));
        ASSERT_EQ(mail::mail_fp_open(rc, p, sharing), mail::RCV_SUCCESS);
    }
};

// Compares a letter read from a current file with the one it was written from. Format and kind are
// checked against fixed values, not against want, because want may have been read from a version 1
// letter and still carry that format.
void expect_same_letter(const letter_rec& got, const letter_rec& want) {
    EXPECT_EQ(got.format, 2);
    EXPECT_EQ(got.kind, 1);
    EXPECT_EQ(got.copies, want.copies);
    EXPECT_EQ(got.from, want.from);
    EXPECT_EQ(got.to, want.to);
    EXPECT_EQ(got.cc, want.cc);
    EXPECT_EQ(got.priority, want.priority);
    EXPECT_EQ(got.subject, want.subject);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.date.year, want.date.year);
    EXPECT_EQ(got.date.month, want.date.month);
    EXPECT_EQ(got.date.day, want.date.day);
    EXPECT_EQ(got.date.hour, want.date.hour);
    EXPECT_EQ(got.date.minute, want.date.minute);
    // Must stop here when the counts differ, since the loop below indexes both lists. The
    // attachments read are compared as raw item bytes with the item built from the wanted one.
    ASSERT_EQ(got.attachments.size(), want.attachments.size());
    for (size_t i = 0; i < want.attachments.size(); ++i)
        EXPECT_EQ(got.attachments[i].bytes, mail::attachment_item(want.attachments[i])) << i;
}

TEST_F(MailReader, CurrentLetterReadsBackFieldForField) {
    letter_rec want = full_letter();
    want.copies = 3;
    std::string p = write(want);
    letter_rec got;
    Captured out;
    EXPECT_EQ(mail::mail_read_letter(got, p, mail::ALL_FIELDS, mail::Context{}), 0);
    // Reading a good letter prints nothing. Taking the output here also ends the capture before
    // the second write.
    EXPECT_EQ(out.take(), "");
    expect_same_letter(got, want);
    EXPECT_EQ(mail::attachment_id(got.attachments[1]), 0xFFFFFFFFu);
    EXPECT_EQ(mail::attachment_size(got.attachments[0]), 1234u);

    // What was read writes back to the same bytes.
    std::string again = write(got, "AGAIN.MAI");
    // Compares whole files, so a value that the field checks above pass over would still show up
    // if it were lost or changed on the way.
    EXPECT_EQ(ts::read_bytes(again), ts::read_bytes(p));
}

// The copy count and the format are filled in even though only SUBJECT is asked for; the other
// fields checked stay as they were in a new letter.
TEST_F(MailReader, ModeReadsTheFieldAskedForOnly) {
    letter_rec l = full_letter();
    l.copies = 4;
    std::string p = write(l);
    letter_rec got;
    EXPECT_EQ(mail::mail_read_letter(got, p, mail::SUBJECT, mail::Context{}), 0);
    EXPECT_EQ(got.copies, 4);
    EXPECT_EQ(got.format, 2);
    EXPECT_EQ(got.subject, "");
    EXPECT_FALSE(got.from.has_value());
    EXPECT_TRUE(got.to.empty());
    EXPECT_TRUE(got.attachments.empty());
    EXPECT_TRUE(got.text.empty());
}

TEST_F(MailReader, MissingFileIsOpenError) {
    letter_rec got;
    // The open error comes back unchanged in both modes, for reading fields and for updating the
    // copy count.
    EXPECT_EQ(mail::mail_read_letter(got, path("NONE.MAI"), mail::ALL_FIELDS, mail::Context{}), mail::RCV_OPEN_ERR);
    EXPECT_EQ(mail::mail_read_letter(got, path("NONE.MAI"), mail::COPIES, mail::Context{}), mail::RCV_OPEN_ERR);
}

TEST_F(MailReader, TraceSwitchPrintsTheReaderReports) {
    letter_rec got;
    {
        Captured out;
        mail::mail_read_letter(got, path("NONE.MAI"), mail::ALL_FIELDS, mail::Context{});
        EXPECT_EQ(out.take(), "") << "silent by default";
    }
    // The constructor sets the variable and has the settings read again, so the switch works
    // within this process. The destructor removes it, which keeps later tests silent.
    Setting trace("KORVANI_TRACE", "1");
    Captured out;
    mail::mail_read_letter(got, path("NONE.MAI"), mail::ALL_FIELDS, mail::Context{});
    EXPECT_EQ(out.take(), "mail_fp_open, error:  RCV_OPEN_ERR  -1 file open error occurred\r\n");
}

// The code passed in and the number inside the text need not agree: -99 gives the open error,
// whose text says -1, while -1 itself is UNKNOWN. The texts are compared whole, spacing included.
TEST(MailReports, ReaderTextsAsTheSystemPrintsThem) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "RCV_SUCCESS    0 operation was successful"},
        {-99, "RCV_OPEN_ERR  -1 file open error occurred"},
        {-1, "UNKNOWN"},
        {-2, "RCV_NO_OPEN   -2 file was not open"},
        {-3, "RCV_CLS_ERR   -3 file close error occurred"},
        {-4, "RCV_DATA_ERR  -4 file read error occurred or mal formed message"},
        {-5, "RCV_END_DATA  -5 no more data to read"},
        {-6, "RCV_BLK_ERR   -6 read control block corrupted or invalid"},
        {-7, "RCV_NO_SET    -7 fp_set_field not called yet"},
        {-8, "RCV_NO_FIELD  -8 field value not present"},
        {-9, "RCV_MODE_ERR  -9 operational not valid for open mode of mail file"},
        {-10, "RCV_UPD_ERR  -10 update size does not match data size exactly"},
        {-11, "RCV_END_MESS  -11 end of message"},
        {-12, "nRCV_WRT_ERR  -12 error writing to message"},
        {-13, "UNKNOWN"},
    };
    for (const Case& c : cases) EXPECT_STREQ(mail::mail_fp_text(c.code), c.text) << c.code;
}

// -------------------------------------------------------------------------
// Version 1 letters

Bytes v1_letter(int format, long total = -1, db::V1Mask mask = db::v1_mask_setting()) {
    // Builds a version 1 letter by hand. TO, CC and TEXT are masked; FROM, DATE, PRIORITY, SUBJECT
    // and the attachments are plain. COPIES must stay first, in bytes 6 to 12, since other tests
    // change or drop it by its offset.
    Bytes f;
    append(f, word_field(mail::COPIES, 2));
    append(f, word_field(mail::MFORMAT, static_cast<uint16_t>(format)));
    append(f, field(0x4C, mail::FROM, {text_bytes("SMITH")}));
    append(f, field(0x4C, mail::TO, {masked("JONES", mask), masked("ANN LEE", mask), masked("EAST/SALES/BOB", mask)}));
    append(f, field(0x4C, mail::CC, {masked("CAROL", mask)}));
    append(f, date_field(text_bytes("19910305-1430")));
    append(f, field(0x4C, mail::PRIORITY, {text_bytes("Normal")}));
    append(f, field(0x4C, mail::SUBJECT, {text_bytes("Hi")}));
    // Attachments are pairs of items: a name, then its id as eight hexadecimal digits. 0000002A is
    // 42 and 000000FF is 255.
    append(f, field(0x7F, mail::ATTACHMENTS,
                    {text_bytes("REPORT.TXT"), text_bytes("0000002A"), text_bytes("DATA.BIN"), text_bytes("000000FF")}));
    append(f, field(0x4C, mail::TEXT, {masked("line one", mask), masked("line two", mask)}));
    // A total of -1 stands for the true length of the fields; another value goes into the header
    // as given.
    return message(f, total);
}

TEST_F(MailReader, VersionOneLettersAreUnmaskedAndQualified) {
    // The letters are unmasked with the context's mask, whichever the
    // setting names.
    struct Case {
        int format;
        db::V1Mask mask;
    } cases[] = {{0, db::v1_mask_setting()}, {1, db::v1_mask_setting()}, {0, db::V1Mask{0x21}}, {1, db::V1Mask{0x21}}};
    for (const Case& c : cases) {
        const int format = c.format;
        SCOPED_TRACE("mask " + std::to_string(c.mask.byte));
        mail::Context north = master_context("NORTH", "SALES");
        // master_context puts the setting's mask into the context, so it is replaced by the one
        // the letter is built with. Where the two differ, a reader that used the setting would
        // give garbled names and text.
        north.v1_mask = c.mask;
        letter_rec got;
        ASSERT_EQ(mail::mail_read_letter(got, put(v1_letter(format, -1, c.mask)), mail::ALL_FIELDS, north), 0) << format;
        EXPECT_EQ(got.format, format);
        EXPECT_EQ(got.copies, 2);
        EXPECT_EQ(got.from, addr("NORTH/SALES/SMITH"));
        // The three forms of address: a bare name gets the network and post office of the master
        // record, a name with a space is turned round into LEE/ANN, and one that has slashes
        // already stays as it is.
        EXPECT_EQ(got.to, (std::vector<std::string>{addr("NORTH/SALES/JONES"), addr("LEE/ANN"), addr("EAST/SALES/BOB")}));
        EXPECT_EQ(got.cc, std::vector<std::string>{addr("NORTH/SALES/CAROL")});
        EXPECT_EQ(got.subject, "Hi");
        EXPECT_EQ(got.priority, "Normal");
        EXPECT_EQ(got.date.year, 1991);
        EXPECT_EQ(got.date.minute, 30);
        EXPECT_EQ(got.text, (std::vector<std::string>{"line one", "line two"}));
        ASSERT_EQ(got.attachments.size(), 2u);
        // The whole item expected for the first attachment: the id 42 at offset 10, low byte
        // first, the name from offset 14, and zeros everywhere else, since a version 1 letter
        // holds nothing more than name and id.
        Bytes first(mail::ATT_FIXED_SIZE + 10, 0);
        first[10] = 42;
        std::copy_n("REPORT.TXT", 10, first.begin() + 14);
        EXPECT_EQ(got.attachments[0].bytes, first);
        EXPECT_EQ(mail::attachment_name(got.attachments[1]), "DATA.BIN");
        EXPECT_EQ(mail::attachment_id(got.attachments[1]), 255u);
    }
}

TEST_F(MailReader, VersionOneLetterConvertsToACurrentOne) {
    letter_rec got;
    ASSERT_EQ(mail::mail_read_letter(got, put(v1_letter(1)), mail::ALL_FIELDS, mail::Context{}), 0);
    // Without a master record a bare name has empty local names.
    EXPECT_EQ(got.from, addr("//SMITH"));
    // Changed in got itself, which is also what the letter read back is compared with.
    got.copies = 1;
    std::string p = write(got);
    letter_rec back;
    ASSERT_EQ(mail::mail_read_letter(back, p, mail::ALL_FIELDS, mail::Context{}), 0);
    // got still says format 1 here; the helper asks for format 2 in the letter read back, which
    // shows that writing converts.
    expect_same_letter(back, got);
}

// The split is made at the first space: "A B C" becomes "B C/A". Without a master record the two
// local names are empty but their slashes remain, and a bare name of 40 characters is cut to 32.
TEST_F(MailReader, QualifiesTheThreeAddressForms) {
    struct Case {
        bool master;
        std::string address;
        std::string expected;
    } cases[] = {
        {true, "SMITH", addr("NORTH/SALES/SMITH")},
        {true, "SMITH SALES", addr("SALES/SMITH")},
        {true, "EAST/SALES/SMITH", addr("EAST/SALES/SMITH")},
        {true, "A B C", addr("B C/A")},
        {false, "SMITH", addr("//SMITH")},
        {true, std::string(40, 'Q'), addr(("NORTH/SALES/" + std::string(32, 'Q')).c_str())},
        {true, "", addr("NORTH/SALES/")},
    };
    for (const Case& c : cases) {
        const mail::Context context = c.master ? master_context("NORTH", "SALES") : mail::Context{};
        // Filled with zeros, so the address copied in is already terminated.
        uint8_t buffer[mail::MAIL_ITEM_BUFFER_SIZE + 1] = {};
        std::copy(c.address.begin(), c.address.end(), buffer);
        // Works in place. The result counts the kind byte put in front but not the terminating
        // zero, so buffer[n] must be that zero.
        size_t n = mail::mail_qualify_address(buffer, sizeof buffer, context);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), c.expected) << c.address;
        EXPECT_EQ(buffer[n], 0) << c.address;
    }
}

TEST_F(MailReader, QualifiedAddressIsCutToTheBuffer) {
    // The kind byte and the terminating zero take two bytes of the buffer;
    // the qualified address gets the rest, whichever of its parts that cuts,
    // and nothing past the buffer is touched.
    struct Case {
        // The buffer size the function is told, not that of the array. With 8, the kind byte and
        // the zero leave 6 characters, NORTH/; with 19 the 17 characters of NORTH/SALES/SMITH fit
        // exactly.
        size_t capacity;
        std::string address;
        std::string expected;  // kind byte and address, without the zero
    } cases[] = {
        {1, "SMITH", "\x02"},
        {2, "SMITH", "\x02"},
        {8, "SMITH", "\x02NORTH/"},
        {12, "SMITH", "\x02NORTH/SALE"},
        {19, "SMITH", "\x02NORTH/SALES/SMITH"},
        {14, "SMITH SALES", "\x02SALES/SMITH"},
        {10, "SMITH SALES", "\x02SALE/SMI"},  // read as "SMITH SALE"
        {7, "EAST/SALES/SMITH", "\x02" "EAST/"},
        {5, "JONES", "\x02NOR"},  // read only as far as the buffer goes
    };
    const mail::Context context = master_context("NORTH", "SALES");
    for (const Case& c : cases) {
        uint8_t buffer[40];
        // A filler that occurs in none of the addresses, so a byte written past the capacity can
        // be seen.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        std::copy(c.address.begin(), c.address.end(), buffer);
        // An address that fills the capacity or runs past it gets no terminating zero, so the
        // function must stop reading at the capacity by itself.
        if (c.address.size() < c.capacity) buffer[c.address.size()] = 0;
        size_t n = mail::mail_qualify_address(buffer, c.capacity, context);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), c.expected) << c.capacity;
        // A capacity of 1 holds the kind byte alone, with no room for the zero.
        if (c.capacity >= 2) {
            EXPECT_EQ(buffer[n], 0) << c.capacity;
        }
        // The first byte past the capacity must be what was put there: for "SMITH" with capacity 2
        // its third letter, I, and for shorter addresses the filler.
        EXPECT_EQ(buffer[c.capacity], c.capacity < c.address.size() ? c.address[c.capacity] : 0xEE) << c.capacity;
    }
}

// The items are read in pairs, so a name that ends the field without an id fails the whole read,
// and the name is not kept as an attachment.
TEST_F(MailReader, VersionOneAttachmentWithoutItsIdFails) {
    Bytes f;
    append(f, word_field(mail::MFORMAT, 1));
    append(f, field(0x7F, mail::ATTACHMENTS, {text_bytes("LONELY.TXT")}));
    letter_rec got;
    EXPECT_EQ(mail::mail_read_letter(got, put(message(f)), mail::ALL_FIELDS, mail::Context{}), -1);
    EXPECT_TRUE(got.attachments.empty());
}

// -------------------------------------------------------------------------
// Primitives

TEST_F(MailReader, NextStoresWhatFitsAndReportsTheWholeLength) {
    letter_rec l = full_letter();
    l.text = {"twenty characters!!!", "second"};
    ASSERT_EQ(l.text[0].size(), 20u);
    read_control_rec rc;
    open(rc, write(l));
    ASSERT_EQ(mail::mail_fp_set_field(rc, mail::TEXT), 0);
    uint8_t buffer[9];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    // capacity goes both ways: the room in the buffer on the way in, the item's full length on the
    // way out. 8 bytes are stored and 20 reported, which tells the caller that the item was cut.
    uint32_t capacity = 8;
    ASSERT_EQ(mail::mail_fp_next(rc, buffer, capacity), 0);
    EXPECT_EQ(capacity, 20u);
    // The primitives hand over the bytes as stored, so they are compared with the scrambled form.
    // Turning them back into text is left to the caller.
    Bytes first = scrambled(l.text[0]);
    EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes(first.begin(), first.begin() + 8));
    EXPECT_EQ(buffer[8], 0xEE) << "nothing past the capacity";

    uint8_t item[32] = {};
    // Has to be set again before every call, because the last one overwrote it with an item
    // length.
    capacity = sizeof item;
    ASSERT_EQ(mail::mail_fp_next(rc, item, capacity), 0) << "positioned at the next item";
    EXPECT_EQ(Bytes(item, item + capacity), scrambled("second"));
    capacity = sizeof item;
    // TEXT is the last field, so running out of its items is the end of the message. In a field
    // with others after it the result is RCV_END_DATA, as the next test shows for SUBJECT.
    EXPECT_EQ(mail::mail_fp_next(rc, item, capacity), mail::RCV_END_MESS);
    EXPECT_EQ(mail::mail_fp_close(rc), 0);
    EXPECT_EQ(mail::mail_fp_close(rc), mail::RCV_NO_OPEN);
}

TEST_F(MailReader, SetFieldWalksAndSearches) {
    read_control_rec rc;
    open(rc, write(full_letter()));
    uint8_t item[600];
    uint32_t capacity = sizeof item;
    // Opening the file does not choose a field, so asking for an item before the first
    // mail_fp_set_field is refused.
    EXPECT_EQ(mail::mail_fp_next(rc, item, capacity), mail::RCV_NO_SET);

    // Every field in order, then the end, then the first field again.
    std::vector<int> codes;
    int r;
    while ((r = mail::mail_fp_set_field(rc, mail::ALL_FIELDS)) == 0) codes.push_back(rc.code);
    EXPECT_EQ(r, mail::RCV_END_MESS);
    // The order in which the writer puts the fields in the file, beginning with COPIES (48) and
    // ending with TEXT (4).
    EXPECT_EQ(codes, (std::vector<int>{48, 50, 51, 1, 5, 6, 2, 24, 7, 49, 4}));
    // Reaching the end is not final: the next call starts a new walk at the first field, without
    // closing the file.
    ASSERT_EQ(mail::mail_fp_set_field(rc, mail::ALL_FIELDS), 0);
    EXPECT_EQ(rc.code, mail::COPIES);

    // From TEXT, SUBJECT lies behind: the search starts at the first field.
    ASSERT_EQ(mail::mail_fp_set_field(rc, mail::TEXT), 0);
    capacity = sizeof item;
    ASSERT_EQ(mail::mail_fp_next(rc, item, capacity), 0);
    ASSERT_EQ(mail::mail_fp_set_field(rc, mail::SUBJECT), 0);
    EXPECT_EQ(rc.code, mail::SUBJECT);
    capacity = sizeof item;
    ASSERT_EQ(mail::mail_fp_next(rc, item, capacity), 0);
    // An empty subject is a field with one item of length 0, so the first call succeeds and the
    // second one finds no more data.
    EXPECT_EQ(capacity, 0u) << "the empty subject";
    capacity = sizeof item;
    EXPECT_EQ(mail::mail_fp_next(rc, item, capacity), mail::RCV_END_DATA);

    // The same field again starts over at its first item; DATE's wrapper is skipped.
    ASSERT_EQ(mail::mail_fp_set_field(rc, mail::DATE), 0);
    capacity = sizeof item;
    ASSERT_EQ(mail::mail_fp_next(rc, item, capacity), 0);
    ASSERT_EQ(mail::mail_fp_set_field(rc, mail::DATE), 0);
    capacity = sizeof item;
    ASSERT_EQ(mail::mail_fp_next(rc, item, capacity), 0);
    EXPECT_EQ(Bytes(item, item + capacity), scrambled("19991228-0907"));

    // The search has to go round the whole letter before it can say that a field is missing.
    EXPECT_EQ(mail::mail_fp_set_field(rc, 99), mail::RCV_NO_FIELD);
    ASSERT_EQ(mail::mail_fp_set_field(rc, mail::ALL_FIELDS), 0) << "a failed search starts again at the top";
    EXPECT_EQ(rc.code, mail::COPIES);
    mail::mail_fp_close(rc);
}

TEST_F(MailReader, SmallLetterIsReadFromTheFileOnce) {
    std::string p = write(full_letter());
    // The read count below holds only for a file that fits in one buffer, so make sure of that
    // first.
    ASSERT_LT(ts::read_bytes(p).size(), mail::MAIL_READ_BUFFER_SIZE);
    // Sets the counts back, so that just the reads of the call below are counted.
    plat::fault_clear();
    letter_rec got;
    ASSERT_EQ(mail::mail_read_letter(got, p, mail::ALL_FIELDS, mail::Context{}), 0);
    // One read fills the buffer; the only other finds the end of the file.
    EXPECT_LE(plat::fault_count(plat::FaultOp::Read), 2);
}

TEST_F(MailReader, AReadThatReachedTheEndIsNotFollowedByAnother) {
    // A letter inside one buffer is read from the file once, however often
    // its fields are walked; one of several buffers is read whole again by
    // every walk from the top (the buffer holding the end is no longer the
    // one at the start).
    letter_rec big = full_letter();
    // 60 lines of 70 bytes are 4200 bytes of text alone. The check in the loop makes sure that
    // this is more than one buffer.
    big.text.assign(60, std::string(70, 't'));
    struct Case {
        const char* what;
        letter_rec letter;
        bool one_buffer;
    } cases[] = {{"one buffer", full_letter(), true}, {"several buffers", big, false}};
    for (const Case& c : cases) {
        std::string p = write(c.letter);
        ASSERT_EQ(ts::read_bytes(p).size() < mail::MAIL_READ_BUFFER_SIZE, c.one_buffer) << c.what;
        // Each round opens the file anew and so needs its own single read; nothing is kept from
        // one open to the next.
        for (int round = 0; round < 2; ++round) {
            plat::fault_clear();
            letter_rec got;
            ASSERT_EQ(mail::mail_read_letter(got, p, mail::ALL_FIELDS, mail::Context{}), 0) << c.what;
            expect_same_letter(got, c.letter);
            if (c.one_buffer) {
                EXPECT_EQ(plat::fault_count(plat::FaultOp::Read), 1) << c.what;
            }
        }

        read_control_rec rc;
        open(rc, p, mail::RCV_SHARE_READ);
        plat::fault_clear();
        // The number of fields found by two walks of the same open file. The first walk stops at
        // the end of the message, from where the second one starts again at the top.
        int fields[2] = {0, 0};
        for (int& count : fields) {
            while (mail::mail_fp_set_field(rc, mail::ALL_FIELDS) == 0) ++count;
        }
        // Guards the equality below, which would also hold if both walks had found nothing.
        EXPECT_GT(fields[0], 3) << c.what;
        EXPECT_EQ(fields[1], fields[0]) << c.what;
        if (c.one_buffer) {
            EXPECT_EQ(plat::fault_count(plat::FaultOp::Read), 1) << c.what;
        }
        mail::mail_fp_close(rc);
    }
}

TEST_F(MailReader, UpdateChecksModeAndLength) {
    std::string p = write(full_letter());
    // The third byte is there for the update of the wrong length; the count itself takes two.
    uint8_t word[3] = {5, 0, 0};
    uint32_t capacity = 2;
    {
        read_control_rec rc;
        open(rc, p, mail::RCV_SHARE_READ);
        ASSERT_EQ(mail::mail_fp_set_field(rc, mail::COPIES), 0);
        ASSERT_EQ(mail::mail_fp_next(rc, word, capacity), 0);
        // A file opened for reading only can't be updated, even when the position and the length
        // are right.
        EXPECT_EQ(mail::mail_fp_update(rc, word, 2), mail::RCV_MODE_ERR);
        mail::mail_fp_close(rc);
    }
    read_control_rec rc;
    open(rc, p, mail::RCV_SHARE_UPDATE);
    ASSERT_EQ(mail::mail_fp_set_field(rc, mail::COPIES), 0);
    capacity = 2;
    ASSERT_EQ(mail::mail_fp_next(rc, word, capacity), 0);
    // A refused update leaves the position alone: the one of the right length below works on the
    // same item, without another mail_fp_next.
    EXPECT_EQ(mail::mail_fp_update(rc, word, 3), mail::RCV_UPD_ERR);
    word[0] = 9;
    EXPECT_EQ(mail::mail_fp_update(rc, word, 2), 0);
    mail::mail_fp_close(rc);
    // The message header takes 6 bytes and the field's marker, length, code, item type and item
    // length 5 more, so the low byte of the count is at offset 11.
    EXPECT_EQ(ts::read_bytes(p)[6 + 5], 9) << "COPIES rewritten in place";
}

// The letter's own count tells what to do: -1 takes one off the stored count, 0 leaves it and
// returns 0, and a positive number replaces it. Taking one off 3 stores 2; taking one off 1
// returns 0 but leaves the 1 in the file.
TEST_F(MailReader, UpdateCopies) {
    struct Case {
        int16_t letter_copies;
        uint16_t stored;
        int result;
        uint16_t stored_after;
    } cases[] = {
        {-1, 1, 0, 1},
        {-1, 3, 2, 2},
        {0, 3, 0, 3},
        {5, 1, 5, 5},
    };
    for (const Case& c : cases) {
        letter_rec l = full_letter();
        std::string p = write(l);
        Bytes file = ts::read_bytes(p);
        // Puts the stored count straight into its low byte, which is enough for the small numbers
        // used here.
        file[6 + 5] = static_cast<uint8_t>(c.stored);
        ts::write_bytes(p, file);
        letter_rec in;
        in.copies = c.letter_copies;
        EXPECT_EQ(mail::mail_read_letter(in, p, mail::COPIES, mail::Context{}), c.result) << c.letter_copies << " " << c.stored;
        file[6 + 5] = static_cast<uint8_t>(c.stored_after);
        // Compares the whole file, so that a change to any other byte is noticed too.
        EXPECT_EQ(ts::read_bytes(p), file) << c.letter_copies << " " << c.stored;
    }
}

// The count set in one open: written in place when it differs, the file left
// alone when it holds it already, refused for a letter of another format or
// none at all.
TEST_F(MailReader, SetCopiesWritesOnlyAChangedCount) {
    struct Case {
        const char* what;
        uint16_t stored;
        int count;
        bool current;  // a letter of the current format, else version 1
        int result;
        long writes;  // host writes the call makes
    } cases[] = {
        {"raised", 1, 3, true, 0, 1},
        {"lowered", 4, 2, true, 0, 1},
        {"already so", 2, 2, true, 0, 0},
        {"another format", 1, 3, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = c.current ? write(full_letter()) : put(v1_letter(1));
        Bytes file = ts::read_bytes(p);
        // Only for a current letter; the version 1 file stays as v1_letter built it.
        if (c.current) file[6 + 5] = static_cast<uint8_t>(c.stored);
        ts::write_bytes(p, file);
        // Comes after the file is prepared, so that the writes made for the set-up are not
        // counted.
        plat::fault_clear();
        EXPECT_EQ(mail::mail_set_copies(p, c.count), c.result);
        EXPECT_EQ(plat::fault_count(plat::FaultOp::Write), c.writes);
        // After a refusal the file is expected back byte for byte, so the new count is put in only
        // for a success.
        if (c.current && c.result == 0) file[6 + 5] = static_cast<uint8_t>(c.count);
        EXPECT_EQ(ts::read_bytes(p), file);
    }
    EXPECT_LT(mail::mail_set_copies(path("NONE.MAI"), 2), 0);
}

TEST_F(MailReader, LetterWithoutCopiesKeepsTheCountItHad) {
    Bytes v1 = v1_letter(1);
    // Drop the COPIES field (7 bytes after the header).
    Bytes f(v1.begin() + 13, v1.end());
    letter_rec got;
    // A number that could not come from the file, which shows that reading leaves the caller's
    // count alone when the field is missing.
    got.copies = 42;
    ASSERT_EQ(mail::mail_read_letter(got, put(message(f)), mail::ALL_FIELDS, mail::Context{}), 0);
    EXPECT_EQ(got.copies, 42);
    EXPECT_EQ(got.subject, "Hi");
    EXPECT_EQ(got.text.size(), 2u);
}

TEST_F(MailReader, InterruptedWriteReadsAsAnEmptyLetter) {
    letter_rec got;
    got.copies = 42;
    // The fields are all in the file, but the total in the header is 0. The reader goes by the
    // total, so it finds no field and still succeeds.
    ASSERT_EQ(mail::mail_read_letter(got, put(v1_letter(1, 0)), mail::ALL_FIELDS, mail::Context{}), 0);
    EXPECT_EQ(got.copies, 42);
    EXPECT_FALSE(got.from.has_value());
    EXPECT_TRUE(got.to.empty());
    EXPECT_TRUE(got.text.empty());
    EXPECT_TRUE(got.attachments.empty());
    // The copy count of such a file cannot be read.
    letter_rec none;
    // In this mode a missing COPIES field is an error, while reading all fields lets it pass, as
    // above.
    EXPECT_EQ(mail::mail_read_letter(none, put(v1_letter(1, 0)), mail::COPIES, mail::Context{}), mail::RCV_END_MESS);
}

// -------------------------------------------------------------------------
// Malformed files

TEST_F(MailReader, MalformedFilesFailOrReadEmpty) {
    const Bytes good = v1_letter(1);
    // Overwrites bytes of the good letter from a given offset without changing its size. Offset 0
    // is the message marker, 6 the marker of the first field, 7 its length and 10 the length of
    // its item.
    auto with = [&](size_t at, std::initializer_list<int> replacement) {
        Bytes b = good;
        size_t i = at;
        for (int v : replacement) b[i++] = static_cast<uint8_t>(v);
        return b;
    };
    // Keeps the first size bytes, while the header goes on promising the full total.
    auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + static_cast<long>(size)); };
    // A TEXT field of one 600-byte item: content 1 + 3 + 600 = 605.
    Bytes long_item_fields = bytes({0x4C, 0x82, 0x02, 0x5D, 0x04, 0x02, 0x82, 0x02, 0x58});
    append(long_item_fields, Bytes(600, 'z'));
    // A length byte from 0x80 up gives the number of length bytes that follow: 0x82 0x02 0x58 is
    // 600, and 0x82 0x02 0x5D is 605.
    Bytes long_item = message(long_item_fields);
    // The length is the largest that 32 bits can hold, so adding it to a position goes round past
    // zero. The reader must report this instead of carrying on at an earlier place.
    Bytes huge_field = message(bytes({0x4C, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x02, 0x01, 'a'}));
    Bytes code_254 = message(bytes({0x7F, 0x05, 0xFE, 0x20, 0x02, 0x01, 0x00, 0x7F, 0x05, 0xFE, 0x20, 0x02,
                                    0x01, 0x00}));
    // The item claims 0x100000 bytes, over a million, where two are left in the file.
    Bytes item_past_end = message(bytes({0x4C, 0x0A, 0x04, 0x02, 0x84, 0x00, 0x10, 0x00, 0x00, 'a', 'b'}));
    // The field claims 126 bytes but has 4. Its one item is complete, so the letter still reads
    // with result 0, unlike one whose item is cut short.
    Bytes field_past_end = message(bytes({0x4C, 0x7E, 0x04, 0x02, 0x01, 'a'}));

    struct Case {
        const char* name;
        Bytes file;
        // 0 for a file that reads, if only as an empty letter, and -1 for one that is refused.
        int result;
    } cases[] = {
        {"empty file", Bytes{}, 0},
        {"header only", message(Bytes{}), 0},
        {"not a message", with(0, {0x4E}), -1},
        {"bad field marker", with(6, {0x55}), -1},
        {"field length count 0", with(7, {0x80}), -1},
        {"field length count 5", with(7, {0x85}), -1},
        {"item length count 0", with(10, {0x80}), -1},
        {"item length count 7", with(10, {0x87}), -1},
        {"header cut short", cut(4), -1},
        {"cut inside a field header", cut(6 + 7 + 1), -1},
        {"cut inside an item", cut(good.size() - 3), -1},
        {"field length past the end of the file", field_past_end, 0},
        {"field length that wraps", huge_field, -1},
        {"item length past the end of the file", item_past_end, -1},
        {"fields of code 254", code_254, 0},
        {"item longer than the buffer", long_item, 0},
    };
    for (const Case& c : cases) {
        // A new letter for each case, so that nothing read from one file is left over for the
        // next.
        letter_rec got;
        EXPECT_EQ(mail::mail_read_letter(got, put(c.file), mail::ALL_FIELDS, mail::Context{}), c.result) << c.name;
    }
}

TEST_F(MailReader, ItemLongerThanTheBufferKeepsItsFirstBytes) {
    letter_rec l = full_letter();
    // The letters repeat every 26, so text taken from the wrong place in the item would differ
    // from the expected beginning.
    std::string line(600, '\0');
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
    l.text = {line, "after"};
    letter_rec got;
    ASSERT_EQ(mail::mail_read_letter(got, write(l), mail::ALL_FIELDS, mail::Context{}), 0);
    // The cut item is still unscrambled correctly up to the cut, and "after" shows that the reader
    // skips the rest of it and goes on at the next item.
    EXPECT_EQ(got.text, (std::vector<std::string>{line.substr(0, mail::MAIL_ITEM_BUFFER_SIZE), "after"}));
}

}  // namespace
