// Writes the seed corpus of the mail reader's fuzz target: letters the writer
// produced (with and without copy addressees, attachments, text, long items),
// the same letter as an interrupted write left it, and version 1 letters of
// formats 0 and 1. Usage: fuzz_mail_seeds <seed dir> <work dir>; both are
// made empty first.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dblib/dbfile.h"
#include "mailfile/mail.h"

namespace {

using mail::Bytes;

// Puts the byte 2 in front of the text. Sender and addressees of the letters handed to the writer
// go through here; the names in the version 1 letters are stored without it.
std::string addr(const char* text) { return std::string("\x02") + text; }

// A file that cannot be opened gives an empty vector, not an error, so the caller has to bound its
// indexes by the size.
Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_all(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A field of items shorter than 128 bytes, as the version 1 programs wrote it.
Bytes field(uint8_t marker, uint8_t code, const std::vector<std::string>& items, bool masked) {
    // The body starts with the field's code, so the length written in front of it later counts the
    // code as well as the items.
    Bytes body{code};
    for (const std::string& text : items) {
        Bytes data(text.begin(), text.end());
        // Each item is masked on its own, starting at its first text byte; its marker and length
        // stay readable.
        if (masked) db::unmask_v1(db::v1_mask_setting(), data.data(), data.size());
        body.push_back(mail::ITEM_BYTES);
        body.push_back(static_cast<uint8_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
    }
    // One byte holds the length, so code and items together must stay below 256. FROM with "SMITH"
    // gives 1 + 2 + 5 = 8; an empty item still takes two bytes.
    Bytes out{marker, static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The format reaches only the low byte of the MFORMAT value, so it must be below 256. Everything
// else in the letter is the same for each format.
Bytes v1_letter(uint16_t format) {
    Bytes f = {0x7F, 0x05, mail::COPIES, 0x20, 0x02, 0x01, 0x00,
               0x7F, 0x05, mail::MFORMAT, 0x20, 0x02, static_cast<uint8_t>(format), 0x00};
    auto add = [&f](const Bytes& more) { f.insert(f.end(), more.begin(), more.end()); };
    add(field(0x4C, mail::FROM, {"SMITH"}, false));
    add(field(0x4C, mail::TO, {"JONES", "ANN LEE", "EAST/SALES/BOB"}, true));
    add(field(0x4C, mail::CC, {"CAROL"}, true));
    // The lengths nest: 0x0D counts the 13 characters of the date, 0x0F those plus the two bytes
    // before them, 0x12 all that follows it. A date text of another length needs all three
    // changed.
    add({0x4C, 0x12, mail::DATE, 0x28, 0x0F, 0x02, 0x0D});
    for (char c : std::string("19910305-1430")) f.push_back(static_cast<uint8_t>(c));
    add(field(0x4C, mail::PRIORITY, {"Normal"}, false));
    add(field(0x4C, mail::SUBJECT, {"Quarterly figures"}, false));
    // Names and eight-digit hexadecimal numbers alternate, a pair for each attachment.
    add(field(0x7F, mail::ATTACHMENTS, {"REPORT.TXT", "0000002A", "DATA.BIN", "000000FF"}, false));
    add(field(0x4C, mail::TEXT, {"Dear all,", "", "the figures are attached."}, true));
    // The total leaves out the six bytes in front of the fields. It is stored high byte first,
    // unlike the two-byte values inside the fields.
    uint32_t total = static_cast<uint32_t>(f.size());
    Bytes out = {mail::MESSAGE_MARK, 0x84, static_cast<uint8_t>(total >> 24), static_cast<uint8_t>(total >> 16),
                 static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
    out.insert(out.end(), f.begin(), f.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_mail_seeds <seed dir> <work dir>\n");
        return 2;
    }
    const std::string seeds = argv[1];
    for (const char* d : {argv[1], argv[2]}) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
        std::filesystem::create_directories(d, ec);
        if (ec) {
            std::fprintf(stderr, "cannot make %s\n", d);
            return 1;
        }
    }

    mail::letter_rec full;
    full.copies = 1;
    full.from = addr("NORTH/SALES/SMITH");
    full.to = {addr("NORTH/SALES/JONES"), addr("EAST/PO/LEE")};
    full.cc = {addr("NORTH/SALES/CAROL")};
    full.date = {7, 9, 28, 12, 1999};
    full.priority = "Urgent";
    full.subject = "Figures";
    full.attachments = {mail::attachment_make("REPORT.TXT", 0x2A, 0x7000, 0x1665, 1234)};
    full.text = {"Dear all,", "", "see the attachment."};

    mail::letter_rec minimal;
    minimal.copies = 1;
    minimal.from = addr("N/P/A");
    minimal.to = {addr("N/P/B")};
    // Subject and priority are set but empty, which the optional fields tell apart from not being
    // set.
    minimal.subject = "";
    minimal.priority = "";

    mail::letter_rec wide = minimal;
    // 128 is the first length beyond what field() above writes, and 600 does not fit in one byte;
    // the empty line between them must keep its place.
    wide.text = {std::string(128, 'w'), "", std::string(600, 'z')};

    bool ok = mail::mail_write_file(full, seeds + "/FULL.MAI", mail::Context{}) == 0 &&
              mail::mail_write_file(minimal, seeds + "/MINIMAL.MAI", mail::Context{}) == 0 &&
              mail::mail_write_file(wide, seeds + "/WIDE.MAI", mail::Context{}) == 0;
    if (ok) {
        Bytes interrupted = read_all(seeds + "/FULL.MAI");
        // Bytes 2 to 5 are where the total length stands, behind the mark and the byte after it.
        // The rest of the letter stays whole.
        for (size_t i = 2; i < 6 && i < interrupted.size(); ++i) interrupted[i] = 0;
        ok = write_all(seeds + "/INTERRUPTED.MAI", interrupted) && write_all(seeds + "/V1F0.MAI", v1_letter(0)) &&
             write_all(seeds + "/V1F1.MAI", v1_letter(1));
    }
    if (!ok) {
        std::fprintf(stderr, "cannot write the seed letters into %s\n", seeds.c_str());
        return 1;
    }
    return 0;
}
