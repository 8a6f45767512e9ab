// Fuzz target of the mail reader: any bytes as a mail file. Reading must
// never crash, hang, leak or read out of bounds; what it reads must survive
// the header block and the writer, and the written letter must read back the
// same.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_files.h"
#include "mailfile/mail.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A text as the writer puts it on disk: up to its terminating zero.
std::string_view written(const std::string& text) { return std::string_view(text).substr(0, text.find('\0')); }

// Whether a text read back is the one the writer was given, as it went on
// disk; compared in place, so that the check costs no copies.
bool same_written(const std::string& back, const std::string& given) { return back == written(given); }

bool same_written(const std::vector<std::string>& back, const std::vector<std::string>& given) {
    if (back.size() != given.size()) return false;
    for (size_t i = 0; i < back.size(); ++i) {
        if (!same_written(back[i], given[i])) return false;
    }
    return true;
}

bool same_written(const std::optional<std::string>& back, const std::optional<std::string>& given) {
    static const std::string none;
    return same_written(back ? *back : none, given ? *given : none);
}

// Walks fields and items with the primitives in an order the letter reader
// does not use: specific codes after ALL_FIELDS, the same field twice, and
// small capacities.
// One block serves every input: an open starts it afresh and keeps its
// buffer (the letter reader prepares its own each time).
void walk(const std::string& path) {
    static mail::read_control_rec rc;
    static const bool prepared = mail::mail_fp_prepare(rc);
    if (!prepared) return;
    if (mail::mail_fp_open(rc, path, mail::RCV_SHARE_READ) != mail::RCV_SUCCESS) return;
    const int codes[] = {mail::TEXT, mail::SUBJECT, mail::ALL_FIELDS, mail::DATE, mail::DATE,
                         mail::ATTACHMENTS, 99, mail::ALL_FIELDS, mail::COPIES};
    uint8_t item[16];
    for (int code : codes) {
        if (mail::mail_fp_set_field(rc, code) != mail::RCV_SUCCESS) continue;
        for (int i = 0; i < 4; ++i) {
            uint32_t capacity = sizeof item;
            if (mail::mail_fp_next(rc, item, capacity) != mail::RCV_SUCCESS) break;
        }
    }
    mail::mail_fp_close(rc);
}

// Whether an attachment read back is the item the writer makes of the one
// given (attachment_item): the record's fixed part (zeros where the record
// is shorter), its name up to the first zero, and a closing zero. Compared
// in place, so that the check costs no copy.
size_t item_size(const mail::attachment_rec& given) {
    const mail::Bytes& g = given.bytes;
    if (g.size() <= mail::ATT_NAME) return mail::ATT_FIXED_SIZE;
    const uint8_t* name = g.data() + mail::ATT_NAME;
    const size_t room = g.size() - mail::ATT_NAME;
    const void* zero = std::memchr(name, 0, room);
    return mail::ATT_FIXED_SIZE + (zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - name) : room);
}

bool same_item(const mail::Bytes& back, const mail::attachment_rec& given) {
    const mail::Bytes& g = given.bytes;
    const size_t name = item_size(given) - mail::ATT_FIXED_SIZE;
    if (back.size() != mail::ATT_FIXED_SIZE + name) return false;
    // The record's bytes up to the name's end, then zeros (at most the fixed
    // part and the closing zero).
    static const uint8_t zeros[mail::ATT_FIXED_SIZE] = {};
    const size_t from_record = std::min(g.size(), mail::ATT_NAME + name);
    return std::memcmp(back.data(), g.data(), from_record) == 0 &&
           std::memcmp(back.data() + from_record, zeros, back.size() - from_record) == 0;
}

// Makes the letter empty, as a new one (letter_rec's defaults), keeping the
// room of its lists for the next input: field by field, so that no letter is
// built and moved for it.
void empty_letter(mail::letter_rec& letter) {
    letter.format = 0;
    letter.copies = 0;
    letter.to.clear();
    letter.cc.clear();
    letter.from.reset();
    letter.subject.reset();
    letter.priority.reset();
    letter.date = mail::letter_date{};
    letter.attachments.clear();
    letter.kind = 0;
    letter.text.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = fz::path("IN.MAI");
    static const std::string out = fz::path("OUT.MAI");
    fz::put("IN.MAI", data, size);

    // Each input reads into empty letters, as the programs do, and empties
    // them again before it returns: what it allocated is freed by the same
    // input (libFuzzer runs an input again, looking for a leak, whenever it
    // allocated more than it freed), and only the lists' room is kept.
    static mail::letter_rec letter, back, copies;
    int r = mail::mail_read_letter(letter, in, mail::ALL_FIELDS, mail::Context{});
    walk(in);

    if (r == 0) {
        mail::letter_header_block(letter);
        letter.copies = 1;
        check(mail::mail_write_file(letter, out, mail::Context{}) == 0);
        check(mail::mail_read_letter(back, out, mail::ALL_FIELDS, mail::Context{}) == 0);
        check(back.format == mail::MAIL_FORMAT_CURRENT && back.copies == 1);
        check(same_written(back.to, letter.to) && same_written(back.cc, letter.cc) &&
              same_written(back.text, letter.text));
        check(same_written(back.subject, letter.subject));
        check(same_written(back.priority, letter.priority));
        check(same_written(back.from, letter.from));
        check(back.attachments.size() == letter.attachments.size());
        for (size_t i = 0; i < back.attachments.size(); ++i) {
            // An item longer than the reader keeps comes back cut.
            if (item_size(letter.attachments[i]) <= mail::MAIL_ITEM_BUFFER_SIZE) {
                check(same_item(back.attachments[i].bytes, letter.attachments[i]));
            }
        }
    }

    // The copy count update, on the input as it came.
    copies.copies = -1;
    mail::mail_read_letter(copies, in, mail::COPIES, mail::Context{});
    empty_letter(letter);
    empty_letter(back);
    empty_letter(copies);
    return 0;
}
