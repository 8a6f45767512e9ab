/*
 * Turns a Database description into the byte layout of a version 1.0 postoffice and reads back
 * what update makes of it. write_database builds each file in memory from fixed-size records,
 * masks those that are stored masked and writes them under capital names. A test first creates a
 * Volume, writes the database into its po(), passes the text from answers to run_update, and then
 * inspects the tree with the readers at the end. The put and get helpers at the top carry both
 * directions, and scramble and its relatives encode expected version 2.0 bytes independently of
 * the program under test.
 */
#include "v1fixture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "mailfile/mail.h"
#include "platform/platform.h"

namespace v1t {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Bytes

void put16(Bytes& b, size_t at, uint16_t v) {
    // Low byte first, as in all the records here. at() throws when a field would run past the end
    // of the record, so a wrong offset stops the test.
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// Writes a closing zero after the text and knows nothing of field widths. The caller must leave
// room for size + 1 bytes: eight digits at offset 13 take bytes 13 to 20 and the zero goes to 21.
void put_text(Bytes& b, size_t at, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) b.at(at + i) = static_cast<uint8_t>(text[i]);
    b.at(at + text.size()) = 0;
}
uint16_t get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
uint32_t get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
           (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
std::string get_text(const Bytes& b, size_t at, size_t width) {
    std::string out;
    // Stops at the zero, at the field width or at the end of the buffer, so a field without a zero
    // still reads correctly and a short buffer does not throw.
    for (size_t i = 0; i < width && at + i < b.size() && b[at + i] != 0; ++i) out.push_back(static_cast<char>(b[at + i]));
    return out;
}
Bytes slice(const Bytes& b, size_t at, size_t size) {
    if (at > b.size()) return {};
    // Clamping against what is left, instead of testing at + size, avoids overflow with a huge
    // size. A slice starting at the end or beyond it is empty.
    size = std::min(size, b.size() - at);
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + size));
}

// XOR with a constant is its own inverse, so the same call masks and unmasks. It does not depend
// on position, so masking a whole file equals masking its records one by one.
Bytes masked(Bytes bytes) {
    for (auto& c : bytes) c ^= MASK;
    return bytes;
}

static const char KEY[] = "GoqTzehW";

Bytes scramble(const Bytes& plain) {
    Bytes out(plain.size());
    unsigned position = 0;
    uint8_t chain = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        // Positions run from 0 to 253. As 254 is not a multiple of 8, the key index falls from 253
        // % 8 = 5 straight back to 0 here, so a plain i % 8 would go wrong from byte 254 on.
        if (position > 253) position = 0;
        out[i] = static_cast<uint8_t>(plain[i] ^ position ^ static_cast<uint8_t>(KEY[position % 8]) ^ chain);
        // Chains on the scrambled byte, so each output byte depends on all the bytes before it
        // since the reset.
        chain = out[i];
        ++position;
    }
    return out;
}

Bytes scramble_records(const Bytes& plain, size_t size) {
    Bytes out;
    // size must be above zero, or the loop would not advance. A last piece shorter than size is
    // scrambled as a short record of its own.
    for (size_t at = 0; at < plain.size(); at += size) {
        Bytes rec = scramble(slice(plain, at, size));
        out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
}

Bytes unscramble_record(const Bytes& scrambled) {
    Bytes out(scrambled.size());
    unsigned position = 0;
    uint8_t chain = 0;
    for (size_t i = 0; i < scrambled.size(); ++i) {
        if (position > 253) position = 0;
        out[i] = static_cast<uint8_t>(scrambled[i] ^ chain ^ position ^ static_cast<uint8_t>(KEY[position % 8]));
        // The chain takes the scrambled input byte, not the plain result, to mirror scramble. Data
        // from scramble_records must be cut up and passed one record at a time, since position and
        // chain start afresh on each call.
        chain = scrambled[i];
        ++position;
    }
    return out;
}

static Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

static void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// ---------------------------------------------------------------------------
// Version 1 letters: the container of the current letters without scrambling

static size_t length_size(uint32_t v) {
    // Counts the bytes a length takes up: one below 128, otherwise a prefix byte plus the value's
    // own bytes. For 300, n grows to 2 and the result is 3. Stopping at n = 4 also avoids a shift
    // by 32 bits, which is undefined.
    if (v < 128) return 1;
    size_t n = 1;
    while (n < 4 && (v >> (8 * n)) != 0) ++n;
    return n + 1;
}

static void put_length(Bytes& out, uint32_t v, size_t min_width) {
    if (min_width == 0 && v < 128) {
        out.push_back(static_cast<uint8_t>(v));
        return;
    }
    // A min_width above zero forces the long form even for small values, padded with leading
    // zeros. With min_width 2, the value 5 becomes 82 00 05; with min_width 0, 300 becomes 82 01
    // 2C.
    size_t n = std::max(min_width, v < 128 ? size_t{1} : length_size(v) - 1);
    out.push_back(static_cast<uint8_t>(0x80 | n));
    // High byte first, unlike the words inside the items, which are low byte first.
    for (size_t i = n; i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

static void add_field(Bytes& out, uint8_t marker, uint8_t code, uint8_t item_type, const std::vector<Bytes>& items) {
    uint32_t total = 0, largest = 0;
    for (const Bytes& i : items) {
        total += static_cast<uint32_t>(i.size());
        largest = std::max(largest, static_cast<uint32_t>(i.size()));
    }
    // All items of a field share one length width, set by the largest. Items of 5 and 300 bytes
    // both get three length bytes, so w - 1 = 2 is passed to put_length below; w = 1 passes 0 and
    // allows the short form.
    size_t w = length_size(items.size() > 1 && largest > 0 ? largest : total);
    // Counts the code byte, a type byte and a length for each item, and the data. Items of 5 and
    // 300 bytes give 1 + 2 * (1 + 3) + 305 = 314. A single word gives 5, which makes a field of
    // seven bytes with its marker and length.
    uint32_t content = static_cast<uint32_t>(1 + items.size() * (1 + w) + total);
    out.push_back(marker);
    put_length(out, content, 0);
    out.push_back(code);
    for (const Bytes& i : items) {
        out.push_back(item_type);
        put_length(out, static_cast<uint32_t>(i.size()), w - 1);
        append(out, i);
    }
}

static Bytes word(uint16_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// Recipients, copies and text lines are masked item by item, while sender, subject, priority and
// attachment names stay plain. An empty list writes no field at all, but an empty subject still
// writes a field with one empty item.
Bytes v1_letter(const Letter& l) {
    Bytes fields;
    add_field(fields, 0x7F, 48, 0x20, {word(1)});
    add_field(fields, 0x7F, 50, 0x20, {word(static_cast<uint16_t>(l.format))});
    add_field(fields, 0x4C, 1, 0x02, {text_bytes(l.from)});
    std::vector<Bytes> to, cc, atts, text;
    for (const auto& a : l.to) to.push_back(masked(text_bytes(a)));
    for (const auto& a : l.cc) cc.push_back(masked(text_bytes(a)));
    if (!to.empty()) add_field(fields, 0x4C, 5, 0x02, to);
    if (!cc.empty()) add_field(fields, 0x4C, 6, 0x02, cc);
    char date[32];
    std::snprintf(date, sizeof date, "%4d%02d%02d-%02d%02d", l.year, l.month, l.day, l.hour, l.minute);
    // The lengths are fixed for a date text of 13 characters (0x0D), such as 19910305-1430: 0x0F
    // adds the inner type and length, 0x12 the code and the outer type and length. Values with
    // more digits than the format allows for would break them.
    Bytes date_field = {0x4C, 0x12, 0x02, 0x28, 0x0F, 0x02, 0x0D};
    append(date_field, text_bytes(date));
    append(fields, date_field);
    add_field(fields, 0x4C, 24, 0x02, {text_bytes(l.priority)});
    add_field(fields, 0x4C, 7, 0x02, {text_bytes(l.subject)});
    for (const auto& a : l.attachments) {
        atts.push_back(text_bytes(a.name));
        char id[16];
        std::snprintf(id, sizeof id, "%08X", a.id);
        // Name and identifier alternate in one field, so two attachments give four items. The
        // identifier is text: 0x2A is stored as 0000002A.
        atts.push_back(text_bytes(id));
    }
    if (!atts.empty()) add_field(fields, 0x7F, 49, 0x02, atts);
    for (const auto& line : l.text) text.push_back(masked(text_bytes(line)));
    if (!text.empty()) add_field(fields, 0x4C, 4, 0x02, text);
    Bytes out = {0x4D, 0x84};
    uint32_t n = static_cast<uint32_t>(fields.size());
    // The total length takes four bytes even when it is small, so the first field starts at offset
    // 6.
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    append(out, fields);
    return out;
}

// ---------------------------------------------------------------------------
// Records

// Version 1.0 texts end with a zero byte; what stands behind it in the field
// belongs to nothing, and the fixtures fill it so that a conversion that
// copies more than the text shows.
constexpr uint8_t LEFT_OVER = 0xA5;

static void put_v1_text(Bytes& b, size_t at, size_t width, const std::string& text) {
    // The text may have at most width - 1 characters, since a longer one spills into the next
    // field. In a field of 11, a text of four characters is followed by its zero and six LEFT_OVER
    // bytes.
    put_text(b, at, text);
    for (size_t i = text.size() + 1; i < width; ++i) b.at(at + i) = LEFT_OVER;
}

static void fill(Bytes& b, size_t at, size_t size) {
    for (size_t i = 0; i < size; ++i) b.at(at + i) = LEFT_OVER;
}

Bytes access_record(const User& u) {
    Bytes r(586, 0);
    // The first word is 1 for a record in use and 0 for a free one. A free record still carries
    // its other fields, so a reader has to go by this word.
    put16(r, 0, u.free ? 0 : 1);
    put_v1_text(r, 2, 11, u.mailbox);
    put_text(r, 13, u.mailbag);
    put_text(r, 22, "PW" + u.mailbox.substr(0, 3));
    put16(r, 31, u.privileges);
    r[46] = 2;
    put16(r, 76, 24);
    put_text(r, 574, "M:");
    return r;
}

static Bytes access2_v1_record(const User& u, size_t index) {
    Bytes r(64, 0);
    put16(r, 0, u.free ? 0 : 1);
    put_v1_text(r, 2, 11, u.mailbox);
    put_text(r, 13, u.mailbag);
    put_v1_text(r, 22, 26, u.full_name);
    put16(r, 48, u.privileges);
    // Puts the user's index into the low bits, so that records can be told apart: index 2 gives
    // 0x11223302.
    put32(r, 50, 0x11223300u + static_cast<uint32_t>(index));
    for (size_t i = 54; i < 64; ++i) r[i] = 0xEE;
    return r;
}

static Bytes access3_v1_record(const User& u) {
    Bytes r(512, 0);
    put16(r, 0, u.free ? 0 : 1);
    put_text(r, 2, u.mailbox);
    put16(r, 93, 30);
    put_text(r, 250, "8014Q7T3PQRI555-0100:Logon\\: ?" + u.mailbox);
    return r;
}

Bytes entry_record(const Entry& e) {
    Bytes r(116, 0);
    r[0] = e.tag;
    put_text(r, 2, e.sender);
    put_text(r, 13, e.subject);
    // Copies at most nine characters and adds no zero; with eight digits, byte 75 stays zero from
    // the initial fill. A subject can have up to 53 characters before the identifier overwrites
    // its end.
    for (size_t i = 0; i < e.mail_id.size() && i < 9; ++i) r[67 + i] = static_cast<uint8_t>(e.mail_id[i]);
    // The tail depends on both tag and offset, wrapping at 256, so a swapped entry or a shifted
    // copy shows. With tag 1, byte 76 holds 77.
    for (size_t i = 76; i < 116; ++i) r[i] = static_cast<uint8_t>(e.tag + i);
    return r;
}

Bytes master_record(const Database& db) {
    Bytes r(176, 0);
    put_text(r, 0, "Version 1.0 master file\r\n\x1a");
    if (db.inter_network) {
        put_text(r, 70, db.network);
        put_text(r, 81, db.postoffice);
    } else {
        // A single-postoffice database has no names; the bytes are left over.
        for (size_t i = 70; i < 92; ++i) r[i] = static_cast<uint8_t>('a' + i % 26);
    }
    r[103] = 0x33;
    put16(r, 115, db.hop_count);
    r[117] = 0x0D;
    r[118] = 0x0A;
    r[119] = 0x1A;
    r[144] = 0x77;
    r[150] = 1;
    return r;
}

Bytes modem_record() {
    Bytes r(64, 0);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 3 + 1);
    return r;
}

Bytes network_record() {
    Bytes r(122, 0);
    r[0] = 1;
    r[1] = 3;
    put_text(r, 2, "FARNET");
    put_text(r, 13, "00000030");
    return r;
}

// ---------------------------------------------------------------------------
// Writing a database

// The old system kept its names in capitals.
static void write(const std::string& dir, const std::string& name, const Bytes& bytes) {
    std::string upper_name = name;
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ts::write_bytes(dir + "/" + upper_name, bytes);
}

static std::string hex_name(uint32_t id, const char* ext) {
    char text[32];
    std::snprintf(text, sizeof text, "%08x%s", id, ext);
    return text;
}

void write_database(const Database& db, const std::string& dir) {
    write(dir, "MASTER.MAI", master_record(db));
    Bytes control(8, 0);
    put32(control, 0, db.next_object);
    put32(control, 4, db.next_mail);
    write(dir, "CONTROL.MAI", control);

    Bytes access, access2, access3;
    // One pass appends to all three buffers, so record i belongs to the same user in each file.
    for (size_t i = 0; i < db.users.size(); ++i) {
        append(access, access_record(db.users[i]));
        append(access2, access2_v1_record(db.users[i], i));
        append(access3, access3_v1_record(db.users[i]));
    }
    write(dir, "ACCESS.MAI", masked(access));
    if (db.inter_network) {
        // The trailing bytes join before masking, so they are given plain in the description.
        append(access2, db.access2_trailing);
        write(dir, "ACCESS2.MAI", masked(access2));
        write(dir, "ACCESS3.MAI", masked(access3));
        write(dir, "MODEM.MAI", modem_record());
        write(dir, "NETWORK.MAI", network_record());
        if (!db.server_records.empty()) {
            Bytes server;
            for (const Bytes& r : db.server_records) append(server, r);
            write(dir, "SERVER.MAI", server);
        }
    }

    // GROUP.GRP starts with a record that belongs to no group, so that no
    // chain starts at offset 0.
    Bytes group_mai, group_grp(28, 0);
    // Holds one entry per group, including free and sharing ones, so that shares_chain_of can
    // index it directly.
    std::vector<uint16_t> firsts;
    for (const Group& g : db.groups) {
        Bytes rec(20, 0);
        put16(rec, 0, g.free ? 0 : 1);
        put_v1_text(rec, 2, 11, g.name);
        // An index that does not name an earlier group is ignored, and the group then gets a chain
        // of its own.
        bool shared = g.shares_chain_of >= 0 && static_cast<size_t>(g.shares_chain_of) < firsts.size();
        // A chain's first offset is the current size of GROUP.GRP, so the first one starts at 28.
        // 0xFFFF means no members. Offsets are cut to 16 bits, which limits how many member
        // records a database can use.
        uint16_t first = shared               ? firsts[static_cast<size_t>(g.shares_chain_of)]
                         : g.members.empty() ? 0xFFFF
                                             : static_cast<uint16_t>(group_grp.size());
        firsts.push_back(first);
        put16(rec, 13, first);
        fill(rec, 15, 5);
        append(group_mai, rec);
        for (size_t m = 0; m < g.members.size() && !shared; ++m) {
            Bytes member(28, 0);
            put_v1_text(member, 0, 22, g.members[m]);
            // The member is not appended yet, so size() is its own offset and 28 more is the next
            // record. Three members from 28 on link 28 to 56 to 84, and the last holds 0xFFFF, or
            // 28 when the group loops.
            uint16_t next = static_cast<uint16_t>(group_grp.size() + 28);
            if (m + 1 == g.members.size()) next = g.loops ? first : 0xFFFF;
            put16(member, 22, next);
            fill(member, 24, 4);
            append(group_grp, member);
        }
    }
    write(dir, "GROUP.MAI", masked(group_mai));
    write(dir, "GROUP.GRP", masked(group_grp));

    for (const auto& [mailbag, aliases] : db.aliases) {
        Bytes ali;
        for (const PersonalAlias& a : aliases) {
            Bytes rec(182, 0);
            put16(rec, 0, a.free ? 0 : 1);
            put_v1_text(rec, 2, 11, a.name);
            // The identifier fills its eight bytes without a closing zero, and the two bytes after
            // it are left-over filler, so a reader must go by the width.
            for (size_t i = 0; i < 8 && i < a.object_id.size(); ++i) rec[13 + i] = static_cast<uint8_t>(a.object_id[i]);
            fill(rec, 21, 2);
            // The three names are stored in reverse order: name3 comes first and name1 last.
            put_v1_text(rec, 23, 11, a.name3);
            put_v1_text(rec, 34, 11, a.name2);
            put_v1_text(rec, 45, 11, a.name1);
            for (size_t i = 56; i < 182; ++i) rec[i] = 0xCC;
            append(ali, rec);
        }
        write(dir, mailbag + ".ALI", ali);
    }

    for (const Letter& l : db.letters) {
        if (l.file == LetterFile::Present) write(dir, l.id + ".MAI", v1_letter(l));
        if (l.file == LetterFile::Unreadable) write(dir, l.id + ".MAI", text_bytes("not a letter at all"));
        // Attachments are written even when their letter is missing or unreadable. They use the
        // same .MAI names as letters here, so an attachment's identifier must differ from every
        // letter's in the database.
        for (const Attachment& a : l.attachments) {
            if (!a.missing) write(dir, hex_name(a.id, ".MAI"), masked(a.bytes));
        }
    }

    for (const Mailbag& m : db.mailbags) {
        Bytes entries, key(560, 0);
        for (size_t s = 0; s < m.entries.size(); ++s) {
            append(entries, entry_record(m.entries[s]));
            // The free bits start at byte 4, highest bit first: slot 10 sets 0x20 in byte 5. The
            // 556 bytes from there on cover 4448 slots, and a mailbag must not go beyond them.
            if (m.entries[s].free) key[4 + s / 8] |= static_cast<uint8_t>(0x80 >> (s % 8));
        }
        put16(key, 0, 5);
        write(dir, m.id + ".MBG", entries);
        write(dir, m.id + ".KEY", key);
    }

    for (const auto& [id, bytes] : db.xtn_files) write(dir, id + ".XTN", bytes);
    for (const UsrFile& u : db.usr_files) {
        Bytes usr;
        for (const auto& [name, description] : u.users) {
            Bytes rec(38, 0);
            put_v1_text(rec, 0, 11, name);
            put_v1_text(rec, 11, 27, description);
            append(usr, rec);
        }
        // Goes in before masking, like the trailing bytes of ACCESS2.MAI, so the last piece of the
        // file is masked too.
        append(usr, u.trailing);
        write(dir, u.id + ".USR", masked(usr));
    }
}

// ---------------------------------------------------------------------------
// Runs

Volume::Volume() {
    ts::make_dirs(po());
    ts::make_dirs(exe());
}

ts::Env Volume::env(ts::Env extra) const {
    ts::Env e = {{"KORVANI_DRIVE_F", root.path},
                 {"KORVANI_DRIVE_A", ts::dist_dir()},
                 {"KORVANI_V1_MASK", MASK_SETTING},
                 {"KORVANI_DATE_FORMAT", "0"},
                 {"KORVANI_DATE_SEP", "/"}};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
}

std::string answers(const Database& db, char network_type) {
    std::string in = "y\n";
    in += network_type;
    in += "\n";
    // Whether the names are sent depends on the database, not on network_type. The postoffice
    // comes before the network; a missing or extra line would shift all the later answers.
    if (!db.inter_network) in += db.postoffice + "\n" + db.network + "\n";
    return in + "F:\\EXE\ny\n\n\n\n\n";
}

ts::RunResult run_update(const Volume& v, const std::string& input, ts::Env extra) {
    return ts::run(ts::bin("update"), {"-DA"}, v.po(), v.env(std::move(extra)), input, 120);
}

std::string conversion_lines(const std::string& out) {
    const std::string start = "Creating database subdirectories in F:\\PO\r\n";
    size_t from = out.find(start);
    // Returns a text of its own, so a comparison against expected lines fails with a readable
    // reason and not with an empty string.
    if (from == std::string::npos) return "<no subdirectory message>";
    from += start.size();
    size_t to = out.find("\r\nKept ", from);
    if (to == std::string::npos) to = out.find("\r\n\r\nA:\\", from);
    if (to == std::string::npos) to = out.size();
    return out.substr(from, to - from);
}

std::vector<std::string> root_files(const Volume& v) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(v.po())) {
        if (e.is_regular_file()) out.push_back(e.path().filename().string());
    }
    // directory_iterator gives no particular order, so sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> holding_files(const Volume& v) {
    std::vector<std::string> out;
    // A missing holding directory gives the same empty list as an empty one. Subdirectories are
    // listed here as well, unlike in root_files.
    if (!ts::is_dir(v.at("KEPT0001"))) return out;
    for (const auto& e : fs::directory_iterator(v.at("KEPT0001"))) {
        std::string name = e.path().filename().string();
        if (name != ".MANIFEST") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<Bytes> mailbag_entries(const Volume& v, const std::string& id) {
    Bytes entries = ts::read_bytes(v.at("MBG/" + upper(id) + ".MBG"));
    Bytes key = ts::read_bytes(v.at("KEY/" + upper(id) + ".KEY"));
    std::vector<Bytes> out;
    for (size_t s = 0; (s + 1) * 116 <= entries.size(); ++s) {
        // A set bit marks a free slot, as write_database lays it out. With a key shorter than 560
        // bytes, and for slots from 4096 on, entries count as in use. The size checks come first
        // because key[] itself is unchecked.
        bool free = s < 4096 && key.size() >= 560 && (key[4 + s / 8] & (0x80 >> (s % 8)));
        if (!free) out.push_back(slice(entries, s * 116, 116));
    }
    return out;
}

std::vector<Bytes> alias_records(const Volume& v, const std::string& base) {
    Bytes file = ts::read_bytes(v.at("NME/" + upper(base) + ".NME"));
    std::vector<Bytes> out;
    for (size_t at = 0; at + 45 <= file.size(); at += 45) out.push_back(slice(file, at, 45));
    return out;
}

std::string letter_path(const Volume& v, const std::string& id) {
    std::string u = upper(id);
    // The last of the eight digits picks the subdirectory: 0000002a becomes MAI/MAA/0000002A.MAI.
    // An id shorter than seven characters makes substr throw.
    return v.at("MAI/MA" + u.substr(7) + "/" + u + ".MAI");
}

std::string attachment_path(const Volume& v, uint32_t id) {
    std::string u = upper(hex_name(id, ""));
    return v.at("ATT/AT" + u.substr(7) + "/" + u + ".ATT");
}

static std::string c_path(const std::string& host) {
    std::string t = host;
    std::replace(t.begin(), t.end(), '/', '\\');
    return t;
}

DecodedLetter decode_letter(const std::string& host_path) {
    DecodedLetter d;
    Bytes raw = ts::read_bytes(host_path);
    // COPIES, MFORMAT and HOPCOUNT are the first three fields, seven bytes
    // each: marker, length, code, item type, item length and the word.
    if (raw.size() >= 27 && raw[6] == 0x7F && raw[8] == 48) d.copies = get16(raw, 11);
    if (raw.size() >= 27 && raw[20] == 0x7F && raw[22] == 51) d.hop_count = get16(raw, 25);
    mail::letter_rec l;
    // The result is stored and not acted on, so the test has to check read_result before it relies
    // on the fields below.
    d.read_result = mail::mail_read_letter(l, c_path(host_path), mail::ALL_FIELDS, mail::Context{});
    d.format = l.format;
    // Tells a field that is absent from one that is present but empty.
    d.from = l.from.value_or("<none>");
    d.subject = l.subject.value_or("<none>");
    d.priority = l.priority.value_or("<none>");
    d.to = l.to;
    d.cc = l.cc;
    d.text = l.text;
    d.year = l.date.year;
    d.month = l.date.month;
    d.day = l.date.day;
    d.hour = l.date.hour;
    d.minute = l.date.minute;
    for (const auto& a : l.attachments) {
        d.attachments.push_back({mail::attachment_name(a), mail::attachment_id(a), mail::attachment_time(a),
                                 mail::attachment_date(a), mail::attachment_size(a)});
    }
    // Must come last, after everything has been copied into d.
    mail::mail_reset_letter(l);
    return d;
}

FileStamp stamp(const std::string& host_path) {
    plat::FindState search;
    FileStamp s;
    // A file that is not found leaves time, date and size at zero, with no other sign of it.
    if (plat::find_first(c_path(host_path), 0, search)) {
        s.time = search.entry.time;
        s.date = search.entry.date;
        s.size = search.entry.size;
    }
    return s;
}

}  // namespace v1t
