// The mail file format as the writer puts it on disk, byte for byte, and the
// writer's checks of what each field receives.
#include <filesystem>
#include <functional>

#include "dblib/bytes.h"
#include "mailtest.h"

namespace {

using namespace mt;
using mail::letter_rec;
using mail::send_control_rec;

// -------------------------------------------------------------------------
// Length encoding

TEST(MailLength, EncodesShortAndLongForms) {
    // Values up to 127 take one byte. Larger ones take 0x80 plus the number of length bytes, then
    // the value with its high byte first: 300 = 0x012C gives 82 01 2C. A width above 0 forces the
    // long form with at least that many length bytes, so 50 at width 2 becomes 82 00 32.
    struct Case {
        uint32_t value;
        int width;
        Bytes expected;
    } cases[] = {
        {0, 0, bytes({0x00})},
        {127, 0, bytes({0x7F})},
        {128, 0, bytes({0x81, 0x80})},
        {300, 0, bytes({0x82, 0x01, 0x2C})},
        {50, 2, bytes({0x82, 0x00, 0x32})},
        {0, 1, bytes({0x81, 0x00})},
        {5, 1, bytes({0x81, 0x05})},
        {300, 1, bytes({0x82, 0x01, 0x2C})},   // the value's own bytes win over a smaller width
        {0x12345678, 0, bytes({0x84, 0x12, 0x34, 0x56, 0x78})},
        {0x10000, 0, bytes({0x83, 0x01, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        uint8_t out[mail::MAX_LENGTH_ENCODING] = {};
        size_t n = mail::mail_put_length(out, c.value, c.width);
        EXPECT_EQ(Bytes(out, out + n), c.expected) << c.value << " width " << c.width;
        // mail_length_size takes no width, so it can only be compared with the shortest form.
        if (c.width == 0) {
            EXPECT_EQ(mail::mail_length_size(c.value), c.expected.size()) << c.value;
        }
    }
}

// -------------------------------------------------------------------------
// Fields written with the primitives

class MailWriter : public MailTest {
protected:
    // The bytes after the message header of a file written by fill.
    Bytes fields_of(const std::function<void(send_control_rec&)>& fill) {
        // Runs the whole life of a file: create, fill, close, read back. The checks here are
        // EXPECT because an ASSERT cannot be used in a function that returns a value. An ASSERT
        // inside fill leaves only the lambda, and the file is still closed afterwards.
        send_control_rec sc{};
        EXPECT_EQ(mail::mail_fs_create(sc, path("F.MAI")), mail::SND_SUCCESS);
        fill(sc);
        EXPECT_EQ(mail::mail_fs_close(sc), mail::SND_SUCCESS);
        Bytes file = ts::read_bytes(path("F.MAI"));
        EXPECT_GE(file.size(), mail::MESSAGE_HEADER_SIZE);
        // The total is stored high byte first in bytes 2 to 5 of the header and does not count the
        // header itself. The cast keeps a first byte of 0x80 or more from being shifted into the
        // sign bit of an int.
        uint32_t total = (uint32_t(file[2]) << 24) | (file[3] << 16) | (file[4] << 8) | file[5];
        EXPECT_EQ(total, file.size() - mail::MESSAGE_HEADER_SIZE) << "header total";
        return Bytes(file.begin() + mail::MESSAGE_HEADER_SIZE, file.end());
    }
};

// All items of a field use the same number of length bytes, set by the largest. The content length
// counts the code byte, a marker and a length encoding for each item, and the data. For sizes 255,
// 3 and 0 that is 1 + 3 x (1 + 2) + 258 = 268 = 0x010C.
TEST_F(MailWriter, ItemWidthFollowsTheLargestItem) {
    struct Case {
        const char* name;
        int code;
        std::vector<size_t> sizes;
        Bytes header;               // marker, content length, code
        std::vector<Bytes> lengths;  // each item's length encoding
    } cases[] = {
        {"content 127", 7, {124}, bytes({0x4C, 0x7F, 0x07}), {bytes({0x7C})}},
        {"content 128", 7, {125}, bytes({0x4C, 0x81, 0x80, 0x07}), {bytes({0x7D})}},
        {"largest 127", 4, {127, 5}, bytes({0x4C, 0x81, 0x89, 0x04}), {bytes({0x7F}), bytes({0x05})}},
        {"largest 128", 4, {128, 0}, bytes({0x4C, 0x81, 0x87, 0x04}),
         {bytes({0x81, 0x80}), bytes({0x81, 0x00})}},
        {"largest 255", 4, {255, 3, 0}, bytes({0x4C, 0x82, 0x01, 0x0C, 0x04}),
         {bytes({0x81, 0xFF}), bytes({0x81, 0x03}), bytes({0x81, 0x00})}},
        {"one item of 200", 7, {200}, bytes({0x4C, 0x81, 0xCC, 0x07}), {bytes({0x81, 0xC8})}},
        {"only empty items", 4, {0, 0}, bytes({0x4C, 0x05, 0x04}), {bytes({0x00}), bytes({0x00})}},
        {"empty subject", 7, {0}, bytes({0x4C, 0x03, 0x07}), {bytes({0x00})}},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> items;
        uint32_t total = 0, largest = 0;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // Each item is filled with a letter of its own, so items written in the wrong order
            // would show.
            items.emplace_back(c.sizes[i], static_cast<uint8_t>('a' + i));
            total += static_cast<uint32_t>(c.sizes[i]);
            largest = std::max<uint32_t>(largest, static_cast<uint32_t>(c.sizes[i]));
        }
        Bytes got = fields_of([&](send_control_rec& sc) {
            // Item count, total and largest size are announced before any item is written, because
            // the field header in front of the items already depends on all three.
            ASSERT_EQ(mail::mail_fs_cre_field(sc, c.code, static_cast<uint32_t>(items.size()), total, largest, true),
                      mail::SND_SUCCESS);
            for (const Bytes& item : items)
                ASSERT_EQ(mail::mail_fs_wrt_data(sc, item.data(), mail::ITEM_BYTES,
                                                 static_cast<uint32_t>(item.size()), nullptr),
                          mail::SND_SUCCESS);
        });
        Bytes expected = c.header;
        for (size_t i = 0; i < items.size(); ++i) {
            // Each item starts with the marker 0x02, then its length and its data. The data is
            // expected unchanged, since the writes above pass no scramble key.
            expected.push_back(0x02);
            append(expected, c.lengths[i]);
            append(expected, items[i]);
        }
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST_F(MailWriter, ScramblesLongItemsInRunsFromAReset) {
    // 70,000 bytes: one run of 65,534 and one of 4,466, each from a reset.
    std::string data(70000, '\0');
    // Steps of 7 run through all 256 byte values, zeros included, so this also shows that a zero
    // does not end the data given to mail_fs_wrt_data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    const std::string copy = data;
    Bytes got = fields_of([&](send_control_rec& sc) {
        // The largest size is announced as 0 here. With this single item both lengths still come
        // out right, as the item's own size needs three length bytes whatever the announced width.
        ASSERT_EQ(mail::mail_fs_cre_field(sc, mail::TEXT, 1, 70000, 0, true), mail::SND_SUCCESS);
        ASSERT_EQ(mail::mail_fs_wrt_data(sc, reinterpret_cast<const uint8_t*>(data.data()), mail::ITEM_BYTES,
                                         70000, db::scramble_key()),
                  mail::SND_SUCCESS);
    });
    EXPECT_EQ(data, copy) << "the caller's data is left as it was";
    // content 1 + (1 + 4) + 70,000 = 70,006 = 0x011176; item length 0x83 01 11 70.
    Bytes expected = bytes({0x4C, 0x83, 0x01, 0x11, 0x76, 0x04, 0x02, 0x83, 0x01, 0x11, 0x70});
    // The expected bytes are scrambled in two separate calls because the second run starts from a
    // reset and does not carry on from the first.
    append(expected, scrambled(std::string_view(data).substr(0, 65534)));
    append(expected, scrambled(std::string_view(data).substr(65534)));
    EXPECT_EQ(got, expected);
}

// What was announced for a field is compared with what was written when the next field is created
// or the file is closed, not at the write itself. The count is judged before the bytes: one item
// of two leaves both short and gives SND_SEQ_CNT. With the right count, too few and too many bytes
// both give SND_SEQ_SIZ.
TEST_F(MailWriter, HoldsEachFieldToWhatWasAnnounced) {
    const uint8_t two[2] = {1, 2};
    struct Case {
        const char* name;
        uint32_t announced_items;
        uint32_t announced_bytes;
        int writes;           // items of 2 bytes written
        bool then_close;      // the fault shows at close rather than at the next field
        int expected;
    } cases[] = {
        {"one item short, next field", 2, 4, 1, false, mail::SND_SEQ_CNT},
        {"one item short, close", 2, 4, 1, true, mail::SND_SEQ_CNT},
        {"bytes short, next field", 1, 3, 1, false, mail::SND_SEQ_SIZ},
        {"bytes over, close", 1, 1, 1, true, mail::SND_SEQ_SIZ},
        {"exact, close", 2, 4, 2, true, mail::SND_SUCCESS},
    };
    for (const Case& c : cases) {
        send_control_rec sc{};
        ASSERT_EQ(mail::mail_fs_create(sc, path("S.MAI")), mail::SND_SUCCESS);
        ASSERT_EQ(mail::mail_fs_cre_field(sc, mail::TEXT, c.announced_items, c.announced_bytes, 2, true), 0);
        for (int i = 0; i < c.writes; ++i) ASSERT_EQ(mail::mail_fs_wrt_data(sc, two, 2, 2, nullptr), 0);
        if (c.then_close) {
            EXPECT_EQ(mail::mail_fs_close(sc), c.expected) << c.name;
        } else {
            EXPECT_EQ(mail::mail_fs_cre_field(sc, mail::SUBJECT, 1, 0, 0, true), c.expected) << c.name;
            // The refused field leaves the closing to the caller. The result is not checked here,
            // only that no file is held afterwards.
            mail::mail_fs_close(sc);
        }
        EXPECT_LE(sc.file, 0) << c.name << ": the file is closed";
    }
}

// Unlike a shortfall, an item too many is refused at the write itself. Six bytes are announced for
// two items, so the third item of 2 bytes would still fit the byte total and only the count can
// refuse it.
TEST_F(MailWriter, RefusesAnItemBeyondTheAnnouncedCount) {
    const uint8_t two[2] = {1, 2};
    send_control_rec sc{};
    ASSERT_EQ(mail::mail_fs_create(sc, path("S.MAI")), 0);
    ASSERT_EQ(mail::mail_fs_cre_field(sc, mail::TEXT, 2, 6, 2, true), 0);
    EXPECT_EQ(mail::mail_fs_wrt_data(sc, two, 2, 2, nullptr), 0);
    EXPECT_EQ(mail::mail_fs_wrt_data(sc, two, 2, 2, nullptr), 0);
    size_t before = ts::read_bytes(path("S.MAI")).size();
    EXPECT_EQ(mail::mail_fs_wrt_data(sc, two, 2, 2, nullptr), mail::SND_SEQ_CNT);
    EXPECT_EQ(ts::read_bytes(path("S.MAI")).size(), before) << "nothing written";
    // The result is left unchecked because the field is short on purpose: 4 of its 6 announced
    // bytes were written.
    mail::mail_fs_close(sc);
}

// A zeroed control block holds no file, as a file value of 0 or less means none is open. Closing
// it is reported as an error and is not silently accepted.
TEST_F(MailWriter, CloseOnAClearedBlockIsNoOpen) {
    send_control_rec sc{};
    EXPECT_EQ(mail::mail_fs_close(sc), mail::SND_NO_OPEN);
}

TEST_F(MailWriter, CreateFailures) {
    send_control_rec sc{};
    plat::fault_arm(plat::FaultOp::Create, 1);
    EXPECT_EQ(mail::mail_fs_create(sc, path("C.MAI")), mail::SND_CRE_ERR);
    EXPECT_FALSE(ts::exists(path("C.MAI")));

    // The header written short: the file is closed again and nothing is held.
    plat::fault_arm(plat::FaultOp::Write, 1, plat::FaultKind::Short);
    // The same control block is used again after the failed create, without being cleared in
    // between.
    EXPECT_EQ(mail::mail_fs_create(sc, path("C.MAI")), mail::SND_WRT_ERR);
    EXPECT_LE(sc.file, 0);
    // mail_fs_create has already closed the file on its own failure, so a caller must not expect
    // to close it again.
    EXPECT_EQ(mail::mail_fs_close(sc), mail::SND_NO_OPEN);
}

// The texts are compared character by character, with their uneven spacing and wording. Codes run
// from 0 down to -8, and the neighbours on both sides, 1 and -9, give UNKNOWN.
TEST(MailReports, TextsAsTheSystemPrintsThem) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "SND_SUCCESS    0 operation was successful"},
        {-1, "SND_WRT_ERR   -1  error writing to message"},
        {-2, "SND_CRE_ERR   -2  error creating message"},
        {-3, "SND_SEEK_ERR  -3  error seeking within message"},
        {-4, "SND_NO_OPEN   -4  if mail file not open"},
        {-5, "SND_CLS_ERR   -5  if error closing mail item"},
        {-6, "SND_SEQ_CNT   -6  previous field, to few data items sent"},
        {-7, "SND_SEQ_SIZ   -7  previous field, insufficient data sent"},
        {-8, "SND_FILE_ERR  -8  read file from input file failure"},
        {-9, "UNKNOWN"},
        {1, "UNKNOWN"},
    };
    for (const Case& c : cases) EXPECT_STREQ(mail::mail_fs_text(c.code), c.text) << c.code;
    Captured out;
    mail::mail_fs_report("mail_fs_close", -5);
    // A report is the caller's context, one space, the text of the code and a line break at the
    // end.
    EXPECT_EQ(out.take(), "mail_fs_close SND_CLS_ERR   -5  if error closing mail item\r\n");
}

// -------------------------------------------------------------------------
// Whole letters

letter_rec sample_letter() {
    // The smallest letter the tests below build on: one addressee and no copies, attachments or
    // text. The byte counts in this file depend on its lengths, so changing a value here changes
    // them too. Names are written as a separate literal after the kind byte because a hex escape
    // would take in a following letter from A to F.
    letter_rec l;
    l.copies = 1;
    l.from = std::string("\x02" "NORTH/SALES/SMITHJO");  // 20 bytes with the kind byte
    l.to = {std::string("\x02" "NET/PO/JONES")};
    l.date = {30, 14, 5, 3, 1991};  // 5 March 1991, 14:30
    l.priority = "Normal";
    l.subject = "Budget";
    return l;
}

// The file of sample_letter(), built field by field without the library.
Bytes sample_letter_file(uint16_t hop_count) {
    letter_rec l = sample_letter();
    Bytes fields;
    // A number field has a content length of 5: the code, a type byte, a length byte and two bytes
    // of value, low byte first. With the marker and the length byte it takes 7 bytes.
    append(fields, bytes({0x7F, 0x05, 0x30, 0x20, 0x02, 0x01, 0x00}));  // COPIES 1
    append(fields, bytes({0x7F, 0x05, 0x32, 0x20, 0x02, 0x02, 0x00}));  // MFORMAT 2
    append(fields, bytes({0x7F, 0x05, 0x33, 0x20, 0x02, hop_count & 0xFF, hop_count >> 8}));
    // 0x17 = 23 is the code, the item's marker and length byte, and the 20 bytes of the name.
    append(fields, bytes({0x4C, 0x17, 0x01, 0x02, 0x14}));              // FROM, 20 bytes
    append(fields, scrambled(*l.from));
    // The same sum for TO: 13 bytes with the kind byte give 3 + 13 = 16. Writing the length as a
    // single byte holds only while the content stays at 127 or less, so for a name of up to 124
    // bytes.
    append(fields, bytes({0x4C, 0x03 + int(l.to[0].size()), 0x05, 0x02, int(l.to[0].size())}));
    append(fields, scrambled(l.to[0]));
    // The date is a text of 13 characters, year to day, a hyphen, then hour and minute. It is
    // scrambled like the names.
    append(fields, date_field(scrambled("19910305-1430")));
    append(fields, bytes({0x4C, 0x09, 0x18, 0x02, 0x06}));
    append(fields, scrambled("Normal"));
    append(fields, bytes({0x4C, 0x09, 0x07, 0x02, 0x06}));
    append(fields, scrambled("Budget"));
    return message(fields);
}

TEST_F(MailWriter, WholeLetterWithOneAddresseeHasEightFields) {
    uint8_t master[mail::MASTER_RECORD_SIZE] = {};
    // The hop count comes from the master record, as 16 bits at offset 115. With an empty context
    // the letter gets 0 instead, and the rest of the file is the same in both cases.
    db::put16(master + 115, 10);
    struct Case {
        bool master_held;
        uint16_t hop_count;
    } cases[] = {{false, 0}, {true, 10}};
    for (const Case& c : cases) {
        const mail::Context context =
            c.master_held ? mail::context_from_master(master, db::v1_mask_setting()) : mail::Context{};
        EXPECT_EQ(mail::mail_write_file(sample_letter(), path("W.MAI"), context), 0);
        Bytes file = ts::read_bytes(path("W.MAI"));
        EXPECT_EQ(file, sample_letter_file(c.hop_count)) << "hop count " << c.hop_count;
        // 7 + 7 + 7 + 25 + 18 + 20 + 11 + 11 bytes of fields after the header.
        EXPECT_EQ(file.size(), 6u + 106u);
    }
}

// Text is one field with an item for each line, and it follows the other fields. A line of 79
// bytes fits the one-byte length form, so each costs 2 bytes on top of its data.
TEST_F(MailWriter, TextOfAHundredLines) {
    letter_rec l = sample_letter();
    for (int i = 0; i < 100; ++i) l.text.push_back(std::string(79, static_cast<char>('A' + i % 26)));
    ASSERT_EQ(mail::mail_write_file(l, path("T.MAI"), mail::Context{}), 0);
    Bytes file = ts::read_bytes(path("T.MAI"));
    Bytes before = sample_letter_file(0);
    ASSERT_GE(file.size(), before.size());
    // content 1 + 100 x 2 + 7,900 = 8,101 = 0x1FA5
    Bytes expected(before.begin() + 6, before.end());
    append(expected, bytes({0x4C, 0x82, 0x1F, 0xA5, 0x04}));
    for (const std::string& line : l.text) {
        append(expected, bytes({0x02, 79}));
        append(expected, scrambled(line));
    }
    // The 6 header bytes are left out of the comparison because the total in them differs from the
    // letter without text.
    EXPECT_EQ(Bytes(file.begin() + 6, file.end()), expected);
    // The 5 are the marker, three length bytes and the code. The remaining 8,100 of the 8,101
    // content bytes are the items.
    EXPECT_EQ(file.size(), 6u + 106u + 5u + 8100u);
}

TEST_F(MailWriter, TextLargerThanTheWritersQueue) {
    // A hundred lines, then one of 70,000 bytes (two runs): the letter writer
    // holds more than it writes at once, and its queue grows and is written
    // before the end.
    letter_rec l = sample_letter();
    for (int i = 0; i < 100; ++i) l.text.push_back(std::string(79, static_cast<char>('A' + i % 26)));
    std::string long_line(70000, '\0');
    // The values run from 1 to 251 and skip 0, because a letter's text is written only up to its
    // first zero.
    for (size_t i = 0; i < long_line.size(); ++i) long_line[i] = static_cast<char>(1 + i % 251);
    l.text.push_back(long_line);
    ASSERT_EQ(mail::mail_write_file(l, path("T.MAI"), mail::Context{}), 0);
    Bytes file = ts::read_bytes(path("T.MAI"));
    Bytes before = sample_letter_file(0);
    ASSERT_GE(file.size(), before.size());
    // Every item's length in four bytes, as the longest needs: content
    // 1 + 101 x 5 + 7,900 + 70,000 = 78,406 = 0x013246.
    Bytes expected(before.begin() + 6, before.end());
    append(expected, bytes({0x4C, 0x83, 0x01, 0x32, 0x46, 0x04}));
    for (size_t i = 0; i < 100; ++i) {
        // 79 would fit in one byte, but 70,000 = 0x011170 needs three, so the short lines also get
        // three length bytes, filled with zeros in front.
        append(expected, bytes({0x02, 0x83, 0x00, 0x00, 79}));
        append(expected, scrambled(l.text[i]));
    }
    append(expected, bytes({0x02, 0x83, 0x01, 0x11, 0x70}));
    append(expected, scrambled(std::string_view(long_line).substr(0, 65534)));
    append(expected, scrambled(std::string_view(long_line).substr(65534)));
    EXPECT_EQ(Bytes(file.begin() + 6, file.end()), expected);
    // The total in the message header counts every field.
    ASSERT_EQ(file.size(), 6u + 106u + 5u + 78406u);
    // The total is the file without its header: 106 + 5 + 78,406 = 78,517 = 0x0132B5.
    EXPECT_EQ(Bytes(file.begin() + 2, file.begin() + 6), bytes({0x00, 0x01, 0x32, 0xB5}));
}

TEST_F(MailWriter, AttachmentsAndCopiesFields) {
    letter_rec l = sample_letter();
    l.cc = {std::string("\x02" "NET/PO/A"), std::string("\x02" "NET/PO/BB")};
    l.attachments = {mail::attachment_make("REPORT.TXT", 0x2A, 0x7000, 0x1665, 1234)};
    ASSERT_EQ(mail::mail_write_file(l, path("A.MAI"), mail::Context{}), 0);
    Bytes file = ts::read_bytes(path("A.MAI"));

    // Two addressees share one CC field: the code, 2 bytes for each item, and names of 9 and 10
    // bytes with their kind bytes, 24 in all.
    Bytes cc = bytes({0x4C, 1 + 2 * 2 + 9 + 10, 0x06, 0x02, 9});
    append(cc, scrambled(l.cc[0]));
    append(cc, bytes({0x02, 10}));
    append(cc, scrambled(l.cc[1]));
    // The record's numbers are stored low byte first: 0x7000, 0x1665, then 1234 = 0x04D2 and 0x2A
    // in four bytes each. With two leading zeros that makes 14 bytes before the name, and 14 + 10
    // + 1 for its terminator gives 25.
    Bytes rec = bytes({0, 0, 0x00, 0x70, 0x65, 0x16, 0xD2, 0x04, 0, 0, 0x2A, 0, 0, 0});
    append(rec, text_bytes("REPORT.TXT"));
    rec.push_back(0);
    ASSERT_EQ(rec.size(), 25u);
    // 0x1C = 28 is the code, the type and length bytes, and the 25 bytes of the record, which is
    // scrambled whole.
    Bytes att = bytes({0x7F, 0x1C, 0x31, 0x02, 25});
    append(att, scrambled(std::string(rec.begin(), rec.end())));

    Bytes plain = sample_letter_file(0);
    // CC goes between TO and DATE; ATTACHMENTS at the end.
    size_t date_at = 6 + 7 * 3 + 25 + 18;
    Bytes expected(plain.begin() + 6, plain.begin() + static_cast<long>(date_at));
    append(expected, cc);
    expected.insert(expected.end(), plain.begin() + static_cast<long>(date_at), plain.end());
    append(expected, att);
    EXPECT_EQ(Bytes(file.begin() + 6, file.end()), expected);
}

TEST_F(MailWriter, TextsAreWrittenUpToTheirZero) {
    // A version 1 item may carry its terminator inside its data; what the
    // letter holds after it is not written.
    using namespace std::string_literals;
    letter_rec clean = sample_letter();
    clean.cc = {"\x02" "NET/PO/A"s};
    clean.text = {"one", "", "three"};
    letter_rec zeros = clean;
    *zeros.from += "\0junk"s;
    zeros.to[0] += "\0"s;
    zeros.cc[0] += "\0more"s;
    *zeros.priority += "\0"s;
    *zeros.subject += "\0x"s;
    // The line holding just a zero becomes an empty item and is not dropped, matching the empty
    // second line of the clean letter.
    zeros.text = {"one\0two"s, "\0"s, "three"};
    ASSERT_EQ(mail::mail_write_file(clean, path("CLEAN.MAI"), mail::Context{}), 0);
    ASSERT_EQ(mail::mail_write_file(zeros, path("ZEROS.MAI"), mail::Context{}), 0);
    EXPECT_EQ(ts::read_bytes(path("ZEROS.MAI")), ts::read_bytes(path("CLEAN.MAI")));
}

// -------------------------------------------------------------------------
// Saving a letter: its place, and no incomplete file left behind

class SaveLetter : public MailTest {
protected:
    void SetUp() override {
        MailTest::SetUp();
        old_cwd = std::filesystem::current_path();
        ts::make_dirs(dir / "MAI/MAF");
        std::filesystem::current_path(dir.path);
        plat::working_dir_changed();
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd);
        plat::working_dir_changed();
        MailTest::TearDown();
    }
    // The tests pass the identifier as "0000001f", while the file's name has it in capitals.
    std::string mail_path() const { return dir / "MAI/MAF/0000001F.MAI"; }
    std::filesystem::path old_cwd;
};

// The caller's own letter is changed: saving sets its copies to 1, and the file carries that value
// instead of 7. A successful save prints nothing.
TEST_F(SaveLetter, WritesWithCopiesOneUnderTheMailDirectory) {
    letter_rec l = sample_letter();
    l.copies = 7;
    Captured out;
    EXPECT_EQ(mail::mail_save_letter(l, "0000001f", mail::Context{}), 0);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(l.copies, 1);
    EXPECT_EQ(ts::read_bytes(mail_path()), sample_letter_file(0));
}

TEST_F(SaveLetter, FiveDigitYearFailsAtPriorityAndLeavesNoFile) {
    letter_rec l = sample_letter();
    // "100000305-1430" has one character more than the 13 the DATE field announces. The write
    // itself passes, and the mismatch comes out when PRIORITY is created, so the report names
    // PRIORITY although DATE is at fault. The function returns -1, not the -7 of the report.
    l.date.year = 10000;  // a 14-character date text
    Captured out;
    EXPECT_EQ(mail::mail_save_letter(l, "0000001f", mail::Context{}), -1);
    EXPECT_EQ(out.take(), "mail_fs_cre_field, PRIORITY SND_SEQ_SIZ   -7  previous field, insufficient data sent\r\n");
    EXPECT_FALSE(ts::exists(mail_path()));
}

TEST_F(SaveLetter, FailedSubjectWritePrintsOneLine) {
    // Writes: header 1; COPIES, MFORMAT, HOPCOUNT, FROM, TO three each (field
    // header, item header, data) 2 to 16; DATE 17 to 19; PRIORITY 20 to 22;
    // SUBJECT field header 23, item header 24, data 25.
    plat::fault_arm(plat::FaultOp::Write, 25);
    Captured out;
    letter_rec l = sample_letter();
    EXPECT_EQ(mail::mail_save_letter(l, "0000001f", mail::Context{}), -1);
    EXPECT_EQ(out.take(), "mail_fs_wrt_data, SUBJECT SND_WRT_ERR   -1  error writing to message\r\n");
    EXPECT_FALSE(ts::exists(mail_path()));
}

TEST_F(SaveLetter, EveryFailedWriteIsReportedOnceAndLeavesNoFile) {
    letter_rec l = sample_letter();
    l.cc = {std::string("\x02" "N/P/C")};
    l.attachments = {mail::attachment_make("A.TXT", 1)};
    l.text = {"one", "two"};
    // The count is cleared so that one save without a fault measures how many writes there are.
    // Each of them is then made to fail in turn, once completely and once by writing short.
    plat::fault_clear();
    ASSERT_EQ(mail::mail_save_letter(l, "0000001f", mail::Context{}), 0);
    const long writes = plat::fault_count(plat::FaultOp::Write);
    ASSERT_GT(writes, 30);
    for (plat::FaultKind kind : {plat::FaultKind::Fail, plat::FaultKind::Short}) {
        for (long n = 1; n <= writes; ++n) {
            plat::fault_arm(plat::FaultOp::Write, n, kind);
            Captured out;
            // For the first write a complete file from the save above is still there, and it must
            // be gone as well. Once the create has succeeded, a failing save leaves nothing under
            // the name, not even an older letter.
            int r = mail::mail_save_letter(l, "0000001f", mail::Context{});
            std::string text = out.take();
            EXPECT_EQ(r, -1) << "write " << n;
            // The first line break must also be the end of the text, which means exactly one line.
            // Empty output fails too, since find then gives npos, which is not size() - 2.
            EXPECT_EQ(text.find("\r\n"), text.size() - 2) << "write " << n << ": " << text;
            EXPECT_EQ(text.rfind("mail_fs_", 0), 0u) << text;
            EXPECT_FALSE(ts::exists(mail_path())) << "write " << n;
        }
    }
}

// The writer queues its writes and hands them over in few calls; a write
// that fails is still reported as the call that made it. The letter has a
// text line longer than one scrambled run, written in two runs with the
// queue handed over between them.
TEST_F(SaveLetter, AFailedWriteIsReportedAsTheCallThatMadeIt) {
    letter_rec l = sample_letter();
    l.cc = {std::string("\x02" "N/P/C")};
    l.attachments = {mail::attachment_make("A.TXT", 1)};
    // One line of a full scramble run and 100 bytes more needs a second run, so it takes three
    // writes: item header, first run, second run. The short lines take two each.
    l.text = {"one", std::string(mail::MAIL_SCRAMBLE_RUN + 100, 'x'), "two"};
    // The writes in order, as runs of writes of one call.
    const struct {
        const char* context;
        int writes;
    } calls[] = {
        {"mail_fs_create", 1},
        {"mail_fs_cre_field, COPIES", 1},   {"mail_fs_wrt_data, COPIES", 2},
        {"mail_fs_cre_field, MFORMAT", 1},  {"mail_fs_wrt_data, MFORMAT", 2},
        {"mail_fs_cre_field, HOPCOUNT", 1}, {"mail_fs_wrt_data, HOPCOUNT", 2},
        {"mail_fs_cre_field, FROM", 1},     {"mail_fs_wrt_data, FROM", 2},
        {"mail_fs_cre_field, TO", 1},       {"mail_fs_wrt_data, address", 2},
        {"mail_fs_cre_field, TO", 1},       {"mail_fs_wrt_data, address", 2},  // CC
        {"mail_fs_cre_field, DATE", 1},     {"mail_fs_wrt_data, DATE", 2},
        {"mail_fs_cre_field, PRIORITY", 1}, {"mail_fs_wrt_data, PRIORITY", 2},
        {"mail_fs_cre_field, SUBJECT", 1},  {"mail_fs_wrt_data, SUBJECT", 2},
        {"mail_fs_cre_field, list", 1},     {"mail_fs_wrt_data, list", 2},  // ATTACHMENTS
        {"mail_fs_cre_field, list", 1},     {"mail_fs_wrt_data, list", 2 + 3 + 2},  // TEXT
        {"mail_fs_close", 1},               // the total
    };
    std::vector<std::string> expected;
    for (const auto& call : calls) {
        for (int i = 0; i < call.writes; ++i) {
            // Each write gets its own expected line, so that entry n - 1 belongs to write n.
            expected.push_back(std::string(call.context) + " SND_WRT_ERR   -1  error writing to message\r\n");
        }
    }
    plat::fault_clear();
    ASSERT_EQ(mail::mail_save_letter(l, "0000001f", mail::Context{}), 0);
    // Ties the table to the real number of writes, here 40. If a field gains or loses a write, the
    // test stops here and does not compare shifted entries below.
    ASSERT_EQ(plat::fault_count(plat::FaultOp::Write), static_cast<long>(expected.size()));
    for (plat::FaultKind kind : {plat::FaultKind::Fail, plat::FaultKind::Short}) {
        for (size_t n = 1; n <= expected.size(); ++n) {
            plat::fault_arm(plat::FaultOp::Write, static_cast<long>(n), kind);
            Captured out;
            EXPECT_EQ(mail::mail_save_letter(l, "0000001f", mail::Context{}), -1) << "write " << n;
            // The line must name the call that made the write, even when the failure only comes to
            // light in a later call that hands over the queue.
            EXPECT_EQ(out.take(), expected[n - 1]) << "write " << n;
            EXPECT_FALSE(ts::exists(mail_path())) << "write " << n;
        }
    }
}

// A save removes only a file it has created itself. When the create is refused, the letter already
// under that name stays, and the create's own code is returned instead of -1.
TEST_F(SaveLetter, RefusedCreateLeavesAnExistingFileAlone) {
    ts::write_text(mail_path(), "kept");
    plat::fault_arm(plat::FaultOp::Create, 1);
    Captured out;
    letter_rec l = sample_letter();
    EXPECT_EQ(mail::mail_save_letter(l, "0000001f", mail::Context{}), mail::SND_CRE_ERR);
    EXPECT_EQ(out.take(), "mail_fs_create SND_CRE_ERR   -2  error creating message\r\n");
    EXPECT_EQ(ts::read_text(mail_path()), "kept");
}

}  // namespace
