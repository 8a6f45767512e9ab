// Fuzz target of the mail reader: any bytes as a mail file. Reading must
// never crash, hang, leak or read out of bounds; what it reads must survive
// the header block and the writer, and the written letter must read back the
// same.
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = fz::path("IN.MAI");
    static const std::string out = fz::path("OUT.MAI");
    fz::put("IN.MAI", data, size);

    mail::letter_rec letter;
    int r = mail::mail_read_letter(letter, in, mail::ALL_FIELDS, mail::Context{});
    walk(in);

    if (r == 0) {
        mail::letter_header_block(letter);
        letter.copies = 1;
        check(mail::mail_write_file(letter, out, mail::Context{}) == 0);
        mail::letter_rec back;
        check(mail::mail_read_letter(back, out, mail::ALL_FIELDS, mail::Context{}) == 0);
        check(back.format == mail::MAIL_FORMAT_CURRENT && back.copies == 1);
        check(same_written(back.to, letter.to) && same_written(back.cc, letter.cc) &&
              same_written(back.text, letter.text));
        check(same_written(back.subject, letter.subject));
        check(same_written(back.priority, letter.priority));
        check(same_written(back.from, letter.from));
        check(back.attachments.size() == letter.attachments.size());
        for (size_t i = 0; i < back.attachments.size(); ++i) {
            mail::Bytes item = mail::attachment_item(letter.attachments[i]);
            if (item.size() <= mail::MAIL_ITEM_BUFFER_SIZE) check(back.attachments[i].bytes == item);
        }
    }

    // The copy count update, on the input as it came.
    mail::letter_rec copies;
    copies.copies = -1;
    mail::mail_read_letter(copies, in, mail::COPIES, mail::Context{});
    return 0;
}
