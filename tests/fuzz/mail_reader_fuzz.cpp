// Fuzz target of the mail reader: any bytes as a mail file. Reading must
// never crash, hang, leak or read out of bounds; what it reads must survive
// the header block and the writer, and the written letter must read back the
// same.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "mailfile/mail.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A text as the writer puts it on disk: up to its terminating zero.
std::string written(const std::string& text) { return text.substr(0, text.find('\0')); }

std::vector<std::string> written(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& t : texts) out.push_back(written(t));
    return out;
}

// Walks fields and items with the primitives in an order the letter reader
// does not use: specific codes after ALL_FIELDS, the same field twice, and
// small capacities.
void walk(const std::string& path) {
    mail::read_control_rec rc;
    if (!mail::mail_fp_prepare(rc)) return;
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
    const std::string in = fz::path("IN.MAI");
    const std::string out = fz::path("OUT.MAI");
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
        check(back.to == written(letter.to) && back.cc == written(letter.cc) && back.text == written(letter.text));
        check(back.subject.value_or("") == written(letter.subject.value_or("")));
        check(back.priority.value_or("") == written(letter.priority.value_or("")));
        check(back.from.value_or("") == written(letter.from.value_or("")));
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
