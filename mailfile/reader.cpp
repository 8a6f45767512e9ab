// The mail reader: the primitives that walk a mail file field by field and
// item by item through one read buffer, and the letter reader that fills a
// letter_rec from a current or version 1 letter and rewrites COPIES in place.
//
// Mail files come from other programs and from interrupted writes, so every
// length read from a file is taken as a claim: nothing is read past what the
// file holds, no position may wrap, and every walk moves strictly forward.
#include <algorithm>
#include <cstring>
#include <new>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "mailfile/internal.h"
#include "mailfile/mail.h"
#include "platform/platform.h"

namespace mail {

const char* mail_fp_text(int code) {
    switch (code) {
        case RCV_SUCCESS: return "RCV_SUCCESS    0 operation was successful";
        case RCV_OPEN_ERR: return "RCV_OPEN_ERR  -1 file open error occurred";
        case RCV_NO_OPEN: return "RCV_NO_OPEN   -2 file was not open";
        case RCV_CLS_ERR: return "RCV_CLS_ERR   -3 file close error occurred";
        case RCV_DATA_ERR: return "RCV_DATA_ERR  -4 file read error occurred or mal formed message";
        case RCV_END_DATA: return "RCV_END_DATA  -5 no more data to read";
        case RCV_BLK_ERR: return "RCV_BLK_ERR   -6 read control block corrupted or invalid";
        case RCV_NO_SET: return "RCV_NO_SET    -7 fp_set_field not called yet";
        case RCV_NO_FIELD: return "RCV_NO_FIELD  -8 field value not present";
        case RCV_MODE_ERR: return "RCV_MODE_ERR  -9 operational not valid for open mode of mail file";
        case RCV_UPD_ERR: return "RCV_UPD_ERR  -10 update size does not match data size exactly";
        case RCV_END_MESS: return "RCV_END_MESS  -11 end of message";
        case RCV_WRT_ERR: return "nRCV_WRT_ERR  -12 error writing to message";
        default: return "UNKNOWN";
    }
}

void mail_fp_report(std::string_view context, int code) {
    if (!plat::settings().trace) return;
    std::string line(context);
    line += ' ';
    line += mail_fp_text(code);
    line += "\r\n";
    plat::write_out(line);
}

bool mail_fp_prepare(read_control_rec& rc) {
    rc = read_control_rec{};
    std::optional<Bytes> buffer = mail_alloc(MAIL_READ_BUFFER_SIZE);
    if (!buffer) return false;
    rc.buffer = std::move(*buffer);
    return true;
}

namespace {

bool is_field_mark(uint16_t marker) { return marker == FIELD_MARK_TEXT || marker == FIELD_MARK_DATA; }

// A position computed from lengths read from the file; false when it cannot
// be a position in any file this reader walks.
bool add_position(uint64_t base, uint64_t offset, uint32_t& out) {
    uint64_t sum = base + offset;
    if (sum > 0xFFFFFFFFu) return false;
    out = static_cast<uint32_t>(sum);
    return true;
}

void empty_buffer(read_control_rec& rc) {
    rc.buffer_index = 0;
    rc.buffer_fill = 0;
    rc.buffer_to_end = false;
}

}  // namespace

int mail_fp_open(read_control_rec& rc, std::string_view path, uint8_t sharing) {
    if (rc.buffer.empty()) {
        std::optional<Bytes> buffer = mail_alloc(MAIL_READ_BUFFER_SIZE);
        if (!buffer) return RCV_OPEN_ERR;
        rc.buffer = std::move(*buffer);
    }
    int mode = sharing == RCV_SHARE_UPDATE ? (plat::ACCESS_READ_WRITE | plat::SHARE_DENY_WRITE)
                                           : (plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    int handle = plat::open_file(path, mode);
    if (handle <= 0) return RCV_OPEN_ERR;
    Bytes buffer = std::move(rc.buffer);
    rc = read_control_rec{};
    rc.buffer = std::move(buffer);
    rc.file = handle;
    rc.sharing = sharing;
    rc.at_start = true;
    return RCV_SUCCESS;
}

int mail_fp_close(read_control_rec& rc) {
    if (rc.file <= 0) return RCV_NO_OPEN;
    bool closed = plat::close_file(rc.file);
    rc.file = 0;
    empty_buffer(rc);
    return closed ? RCV_SUCCESS : RCV_CLS_ERR;
}

int mail_fp_read(read_control_rec& rc, uint8_t* out, size_t count) {
    // What the buffer holds already is taken at once: most reads are a few
    // bytes of a header.
    if (count <= rc.buffer_fill - rc.buffer_index) {
        if (out != nullptr && count == 1) {
            *out = rc.buffer[rc.buffer_index];
        } else if (out != nullptr && count > 0) {
            std::memcpy(out, rc.buffer.data() + rc.buffer_index, count);
        }
        rc.buffer_index += count;
        rc.position += static_cast<uint32_t>(count);
        return 1;
    }
    while (count > 0) {
        if (rc.buffer_index >= rc.buffer_fill) {
            if (rc.buffer.empty()) return -1;
            // A read that came back short reached the end of the file (a
            // regular file gives less only there): reading on finds
            // nothing, and is not asked of the file again. A read the fault
            // seam cut short says nothing of the end.
            if (rc.buffer_to_end) return 0;
            const long failed_before = plat::failed_calls();
            long n = plat::read_file(rc.file, rc.buffer.data(), static_cast<long>(rc.buffer.size()));
            if (n < 0) return -1;
            if (n == 0) return 0;
            rc.buffer_fill = static_cast<size_t>(n);
            rc.buffer_index = 0;
            rc.buffer_to_end = n < static_cast<long>(rc.buffer.size()) && plat::failed_calls() == failed_before;
        }
        size_t take = std::min(count, rc.buffer_fill - rc.buffer_index);
        if (out != nullptr) {
            std::memcpy(out, rc.buffer.data() + rc.buffer_index, take);
            out += take;
        }
        rc.buffer_index += take;
        rc.position += static_cast<uint32_t>(take);
        count -= take;
    }
    return 1;
}

namespace {

// One byte, as mail_fp_read(rc, &out, 1) reads it: from the buffer at once
// when it holds one (most bytes of the headers come this way).
int read_byte(read_control_rec& rc, uint8_t& out) {
    if (rc.buffer_index < rc.buffer_fill) {
        out = rc.buffer[rc.buffer_index++];
        rc.position += 1;
        return 1;
    }
    return mail_fp_read(rc, &out, 1);
}

}  // namespace

int mail_fp_seek(read_control_rec& rc, uint32_t position) {
    // The buffer holds the bytes from (position - index) on; a seek among
    // them costs no file access.
    // A buffer that reaches the end of the file holds the end too.
    uint64_t buffer_start = static_cast<uint64_t>(rc.position) - rc.buffer_index;
    uint64_t buffer_end = buffer_start + rc.buffer_fill;
    if (rc.buffer_fill > 0 && position >= buffer_start &&
        (position < buffer_end || (rc.buffer_to_end && position == buffer_end))) {
        rc.buffer_index = static_cast<size_t>(position - buffer_start);
        rc.position = position;
        return 1;
    }
    empty_buffer(rc);
    rc.position = position;
    long target = static_cast<long>(static_cast<uint64_t>(rc.start) + position);
    return plat::seek_file(rc.file, target, plat::SEEK_FROM_START) == target ? 1 : 0;
}

namespace {

// The most bytes a field or message header takes: marker, length, code.
constexpr size_t LONGEST_HEADER = 1 + MAX_LENGTH_ENCODING + 1;

// The bytes from the read position on that the buffer holds already.
size_t buffered(const read_control_rec& rc) { return rc.buffer_fill - rc.buffer_index; }

// Moves the read position over bytes the buffer holds.
void take_buffered(read_control_rec& rc, size_t count) {
    rc.buffer_index += count;
    rc.position += static_cast<uint32_t>(count);
}

// A length encoding read from bytes in hand (at least MAX_LENGTH_ENCODING
// of them), as mail_get_length reads it: the bytes it takes, or 0 for a
// malformed count (of which only the count byte is read).
size_t decode_length(const uint8_t* bytes, uint32_t& value) {
    const uint8_t first = bytes[0];
    if (first < 0x80) {
        value = first;
        return 1;
    }
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4) return 0;
    uint32_t v = 0;
    for (size_t i = 1; i <= count; ++i) v = (v << 8) | bytes[i];
    value = v;
    return 1 + count;
}

}  // namespace

int mail_get_length(read_control_rec& rc, uint32_t& value, uint16_t* header_size) {
    // A length whose bytes the buffer holds is read at once.
    if (buffered(rc) >= MAX_LENGTH_ENCODING) {
        const size_t taken = decode_length(rc.buffer.data() + rc.buffer_index, value);
        if (taken == 0) {
            take_buffered(rc, 1);
            return -2;
        }
        take_buffered(rc, taken);
        if (header_size != nullptr) *header_size = static_cast<uint16_t>(1 + taken);
        return 1;
    }
    uint8_t first;
    int r = read_byte(rc, first);
    if (r <= 0) return r;
    if (first < 0x80) {
        value = first;
        if (header_size != nullptr) *header_size = 2;
        return 1;
    }
    int count = first & 0x7F;
    if (count == 0 || count > 4) return -2;
    uint8_t bytes[4];
    r = mail_fp_read(rc, bytes, static_cast<size_t>(count));
    if (r <= 0) return r;
    value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    if (header_size != nullptr) *header_size = static_cast<uint16_t>(2 + count);
    return 1;
}

namespace {

// 1 a header was read, 0 the file ended before its marker, negative for a
// failed read or bytes that are no field header.
int get_field_header(read_control_rec& rc) {
    rc.field_start = rc.position;
    if (buffered(rc) >= LONGEST_HEADER) {
        // The header's bytes are in hand: read without a call per byte,
        // the same bytes taken and the block left the same, success or not.
        const uint8_t* bytes = rc.buffer.data() + rc.buffer_index;
        const uint8_t marker = bytes[0];
        rc.marker = marker;
        const bool field = is_field_mark(marker);
        if (!field && marker != MESSAGE_MARK) {
            take_buffered(rc, 1);
            return -1;
        }
        uint32_t length;
        const size_t taken = decode_length(bytes + 1, length);
        if (taken == 0) {
            take_buffered(rc, 2);
            return -1;
        }
        rc.header_size = static_cast<uint16_t>(1 + taken);
        rc.content_length = length;
        rc.code = field ? bytes[1 + taken] : 0;
        take_buffered(rc, field ? 2 + taken : 1 + taken);
        return 1;
    }
    uint8_t marker;
    int r = read_byte(rc, marker);
    if (r == 0) {
        rc.header_size = 0;
        rc.content_length = 0;
        return 0;
    }
    if (r < 0) return -1;
    rc.marker = marker;
    if (is_field_mark(marker)) {
        uint32_t content;
        if (mail_get_length(rc, content, &rc.header_size) != 1) return -1;
        uint8_t code;
        if (read_byte(rc, code) != 1) return -1;
        rc.content_length = content;
        rc.code = code;
        return 1;
    }
    if (marker == MESSAGE_MARK) {
        uint32_t total;
        if (mail_get_length(rc, total, &rc.header_size) != 1) return -1;
        rc.content_length = total;
        rc.code = 0;
        return 1;
    }
    return -1;
}

int search_from_first_field(read_control_rec& rc, int code) {
    rc.at_start = true;
    for (;;) {
        int r = mail_fp_set_field(rc, ALL_FIELDS);
        if (r == RCV_END_MESS) return RCV_NO_FIELD;
        if (r != RCV_SUCCESS) return r;
        if (is_field_mark(rc.marker) && rc.code == code) return RCV_SUCCESS;
    }
}

}  // namespace

int mail_fp_set_field(read_control_rec& rc, int code) {
    if (rc.file <= 0) return RCV_NO_OPEN;
    rc.items_read = 0;
    const bool from_top = rc.at_start;
    if (rc.at_start) {
        rc.at_start = false;
        rc.marker = 0;
        rc.code = 0;
        if (!mail_fp_seek(rc, 0)) return RCV_DATA_ERR;
        int h = get_field_header(rc);
        if (h < 0) return RCV_DATA_ERR;
        if (h > 0) {
            if (rc.marker != MESSAGE_MARK) return RCV_DATA_ERR;
            uint64_t end = static_cast<uint64_t>(rc.header_size) + rc.content_length;
            rc.end = static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu));
        }
    }

    // ALL_FIELDS always moves on, even past a field that carries code 254,
    // so that a walk over every field cannot stand still.
    if (code != ALL_FIELDS && is_field_mark(rc.marker) && rc.code == code) {
        if (!mail_fp_seek(rc, rc.field_start)) return RCV_DATA_ERR;
    } else if (rc.marker != MESSAGE_MARK) {
        uint32_t next;
        if (!add_position(rc.field_start, static_cast<uint64_t>(rc.header_size) + rc.content_length, next))
            return RCV_DATA_ERR;
        // Most moves go ahead among the bytes the buffer holds: taken at
        // once, as mail_fp_seek would take them.
        if (next >= rc.position && next - rc.position < buffered(rc)) {
            take_buffered(rc, next - rc.position);
        } else if (!mail_fp_seek(rc, next)) {
            return RCV_DATA_ERR;
        }
    }

    int h = get_field_header(rc);
    if (h < 0) return RCV_DATA_ERR;
    if (h == 0) {
        rc.at_start = true;
        if (code == ALL_FIELDS) return RCV_END_MESS;
        // The field may lie before the one this call started from.
        return from_top ? RCV_NO_FIELD : search_from_first_field(rc, code);
    }
    if (code != ALL_FIELDS && (!is_field_mark(rc.marker) || rc.code != code))
        return search_from_first_field(rc, code);

    if (is_field_mark(rc.marker) && rc.code == DATE) {
        // The wrapper byte and its length are passed over, not checked.
        if (mail_fp_read(rc, nullptr, 2) != 1) return RCV_DATA_ERR;
    }
    return RCV_SUCCESS;
}

namespace {

// The type and length of the next item read byte by byte: RCV_SUCCESS, or
// the code mail_fp_next gives for what stands there instead.
int read_item_header(read_control_rec& rc, uint32_t& length) {
    uint8_t type;
    int r = read_byte(rc, type);
    if (r < 0) return RCV_DATA_ERR;
    if (r == 0 || rc.position > rc.end) return RCV_END_MESS;
    if (type != ITEM_WORD && type != ITEM_BYTES) return RCV_END_DATA;
    rc.item_type = type;
    if (mail_get_length(rc, length, nullptr) != 1) return RCV_DATA_ERR;
    return RCV_SUCCESS;
}

// mail_fp_next, with a choice for the item's data (as much of it as the
// capacity takes): left in the read buffer when it holds it whole and the
// caller allows it, else read into the caller's buffer. data points at it,
// where it lies; bytes in the read buffer stay valid until the block reads
// again.
int next_item(read_control_rec& rc, uint8_t* buffer, uint32_t& capacity, const uint8_t*& data, bool leave_buffered) {
    if (rc.file <= 0) return RCV_NO_OPEN;
    if (!is_field_mark(rc.marker)) return RCV_NO_SET;

    uint32_t length;
    if (buffered(rc) >= 1 + MAX_LENGTH_ENCODING) {
        // The item's header is in hand: read in the same order, with the
        // same bytes taken, without a call per byte.
        const uint8_t* bytes = rc.buffer.data() + rc.buffer_index;
        const uint8_t type = bytes[0];
        take_buffered(rc, 1);
        if (rc.position > rc.end) return RCV_END_MESS;
        if (type != ITEM_WORD && type != ITEM_BYTES) return RCV_END_DATA;
        rc.item_type = type;
        const size_t taken = decode_length(bytes + 1, length);
        take_buffered(rc, taken == 0 ? 1 : taken);
        if (taken == 0) return RCV_DATA_ERR;
    } else {
        const int header = read_item_header(rc, length);
        if (header != RCV_SUCCESS) return header;
    }
    rc.last_length = length;
    rc.last_data = rc.position;
    // What does not fit is passed over.
    const uint32_t kept = std::min(length, capacity);
    data = buffer;
    if (leave_buffered && kept <= buffered(rc)) {
        data = rc.buffer.data() + rc.buffer_index;
        take_buffered(rc, kept);
    } else if (mail_fp_read(rc, buffer, kept) != 1) {
        capacity = 0;
        return RCV_DATA_ERR;
    }
    uint32_t past;
    if (kept < length && (!add_position(rc.position, length - kept, past) || !mail_fp_seek(rc, past))) {
        capacity = 0;
        return RCV_DATA_ERR;
    }
    capacity = length;
    rc.items_read += 1;
    return RCV_SUCCESS;
}

}  // namespace

int mail_fp_next(read_control_rec& rc, uint8_t* buffer, uint32_t& capacity) {
    const uint8_t* data;
    return next_item(rc, buffer, capacity, data, false);
}

int mail_fp_update(read_control_rec& rc, const uint8_t* data, uint32_t length) {
    if (rc.sharing != RCV_SHARE_UPDATE) return RCV_MODE_ERR;
    if (rc.file <= 0) return RCV_NO_OPEN;
    if (length != rc.last_length) return RCV_UPD_ERR;
    long target = static_cast<long>(static_cast<uint64_t>(rc.start) + rc.last_data);
    empty_buffer(rc);
    if (plat::seek_file(rc.file, target, plat::SEEK_FROM_START) != target) return RCV_DATA_ERR;
    long written = plat::write_file(rc.file, data, static_cast<long>(length));
    // The file now stands just past the bytes written; the position says so.
    rc.position = rc.last_data + static_cast<uint32_t>(std::max(written, 0L));
    if (written != static_cast<long>(length)) return RCV_WRT_ERR;
    return RCV_SUCCESS;
}

// ---------------------------------------------------------------------------
// The letter reader

namespace {

// The pieces of a text put one after the other into a room of fixed size:
// what does not fit is left out, as cutting the whole text would leave it.
struct CutText {
    uint8_t* out;
    size_t room;
    size_t size = 0;
    void add(std::string_view piece) {
        const size_t n = std::min(piece.size(), room - size);
        std::memcpy(out + size, piece.data(), n);
        size += n;
    }
};

}  // namespace

size_t mail_qualify_address(uint8_t* buffer, size_t capacity, const Context& context) {
    if (capacity == 0) return 0;
    constexpr size_t ADDRESS_MAX = 32;
    // The address runs to its zero, or as far as an address or the buffer
    // goes.
    const size_t limit = std::min(ADDRESS_MAX, capacity);
    const void* zero = std::memchr(buffer, 0, limit);
    const size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - buffer) : limit;
    // The address is kept aside: the qualified one is written over it.
    char kept[ADDRESS_MAX];
    std::memcpy(kept, buffer, n);
    const std::string_view text(kept, n);

    // The kind byte, the address and its terminating zero, cut to the buffer.
    buffer[0] = ADDRESS_KIND_QUALIFIED;
    if (capacity < 2) return 1;
    CutText qualified{buffer + 1, capacity - 2};
    size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
        qualified.add(text.substr(blank + 1));
        qualified.add("/");
        qualified.add(text.substr(0, blank));
    } else if (text.find('/') != std::string_view::npos) {
        qualified.add(text);
    } else {
        qualified.add(context.network);
        qualified.add("/");
        qualified.add(context.postoffice);
        qualified.add("/");
        qualified.add(text);
    }
    buffer[1 + qualified.size] = 0;
    return 1 + qualified.size;
}

int process_attach(letter_rec& letter, read_control_rec& rc, const uint8_t* item, uint32_t length) {
    if (!detail::take_memory()) return 0;
    try {
        // The record is made at its size at once.
        attachment_rec att{Bytes()};
        if (rc.format == MAIL_FORMAT_CURRENT) {
            // A short record still holds its fixed part and an empty name.
            att.bytes.assign(std::max<size_t>(length, ATT_FIXED_SIZE), 0);
            std::memcpy(att.bytes.data(), item, length);
        } else {
            // A version 1 attachment is a name item followed by an id item.
            att.bytes.assign(static_cast<size_t>(length) + ATT_FIXED_SIZE, 0);
            std::memcpy(att.bytes.data() + ATT_NAME, item, length);
            uint8_t id_text[9] = {};
            uint32_t capacity = 8;
            int r = mail_fp_next(rc, id_text, capacity);
            if (r != RCV_SUCCESS) return r;
            db::put32(att.bytes.data() + ATT_ID,
                      parse_object_id(std::string_view(reinterpret_cast<const char*>(id_text), 8)));
        }
        letter.attachments.push_back(std::move(att));
    } catch (const std::bad_alloc&) {
        plat::write_out("\r\nError getting memory");
        return 0;
    }
    return 1;
}

namespace {

std::string_view slice(std::string_view text, size_t from, size_t count) {
    if (from >= text.size()) return {};
    return text.substr(from, count);
}

void parse_date(letter_rec& letter, std::string_view text) {
    letter.date.year = parse_decimal(slice(text, 0, 4), 4);
    letter.date.month = parse_decimal(slice(text, 4, 2), 2);
    letter.date.day = parse_decimal(slice(text, 6, 2), 2);
    letter.date.hour = parse_decimal(slice(text, 9, 2), 2);
    letter.date.minute = parse_decimal(slice(text, 11, 2), 2);
}

bool wants(int asked, uint16_t code) { return asked != ALL_FIELDS && asked == code; }

int read_fields(read_control_rec& rc, letter_rec& letter, int code, const Context& context) {
    // One byte beyond the kept item, so that every item reads as a
    // zero-terminated text. Each item ends itself with its zeros (below), so
    // the buffer needs no clearing first: no byte past them is ever read.
    uint8_t item[MAIL_ITEM_BUFFER_SIZE + 1];
    // Every item of a current letter is unscrambled from the same fresh
    // state.
    const db::Unscrambler fresh(db::scramble_key());
    for (;;) {
        int r = mail_fp_set_field(rc, code);
        if (r == RCV_NO_FIELD || r == RCV_END_MESS) return 0;
        if (r != RCV_SUCCESS) {
            mail_fp_report("mail_fp_set_field ", r);
            return -1;
        }
        for (;;) {
            uint32_t capacity = MAIL_ITEM_BUFFER_SIZE;
            const uint8_t* data;
            r = next_item(rc, item, capacity, data, true);
            if (r == RCV_END_DATA) {
                if (wants(code, rc.code)) return 0;
                break;
            }
            if (r == RCV_END_MESS) return 0;
            if (r != RCV_SUCCESS) {
                mail_fp_report("    mail_fp_next", r);
                return -1;
            }
            size_t length = std::min<size_t>(capacity, MAIL_ITEM_BUFFER_SIZE);
            const uint16_t field = rc.code;
            const bool version1 = rc.format == 0 || rc.format == 1;
            // The item's bytes come into the item buffer, those of a current
            // letter unscrambled on the way (all but its plain words).
            if (!version1 && field != COPIES && field != MFORMAT && field != HOPCOUNT && field != RESERVED_FIELD) {
                db::Unscrambler(fresh).unscramble(data, item, length);
            } else if (data != item) {
                std::memcpy(item, data, length);
            }
            // The item reads as if the buffer had been all zeros before it:
            // its text ends at its length (an address is read up to a zero),
            // and a word shorter than two bytes has zeros after it. Nothing
            // reads further past an item.
            item[length] = 0;
            if (length + 1 < sizeof item) item[length + 1] = 0;

            if (version1) {
                if (field == TEXT) {
                    db::unmask_v1(context.v1_mask, item, length);
                } else if (field == TO || field == CC) {
                    db::unmask_v1(context.v1_mask, item, length);
                    length = mail_qualify_address(item, sizeof item, context);
                } else if (field == FROM) {
                    length = mail_qualify_address(item, sizeof item, context);
                }
            }

            if (field == ATTACHMENTS) {
                int p = process_attach(letter, rc, item, static_cast<uint32_t>(length));
                if (p <= 0) {
                    mail_fp_report("process_attach ", p);
                    return -1;
                }
                continue;
            }

            if (!detail::take_memory()) return -1;
            // The item as text; only the fields that keep it make a string.
            const std::string_view text(reinterpret_cast<const char*>(item), length);
            bool next_item = false;
            switch (field) {
                case FROM: letter.from.emplace(text); break;
                case DATE: parse_date(letter, text); break;
                case TEXT: letter.text.emplace_back(text); next_item = true; break;
                case TO: letter.to.emplace_back(text); next_item = true; break;
                case CC: letter.cc.emplace_back(text); next_item = true; break;
                case SUBJECT: letter.subject.emplace(text); break;
                case PRIORITY: letter.priority.emplace(text); break;
                case COPIES: letter.copies = static_cast<int16_t>(db::get16(item)); break;
                case MFORMAT:
                    rc.format = db::get16(item);
                    letter.format = static_cast<uint8_t>(rc.format);
                    break;
                default: break;
            }
            if (next_item) continue;
            // Only the first item of the other fields is used.
            if (wants(code, field)) return 0;
            break;
        }
    }
}

}  // namespace

int mail_read_fields(read_control_rec& rc, letter_rec& letter, int code, const Context& context) {
    try {
        return read_fields(rc, letter, code, context);
    } catch (const std::bad_alloc&) {
        plat::write_out("\r\nError getting memory");
        return -1;
    }
}

int mail_update_copies(read_control_rec& rc, letter_rec& letter) {
    int r = mail_fp_set_field(rc, COPIES);
    if (r != RCV_SUCCESS) {
        mail_fp_report("mail_fp_set_field, COPIES", r);
        return r;
    }
    uint8_t word[2] = {0, 0};
    uint32_t capacity = sizeof word;
    r = mail_fp_next(rc, word, capacity);
    if (r != RCV_SUCCESS) {
        mail_fp_report("mail_fp_next, COPIES", r);
        return r;
    }
    int stored = static_cast<int16_t>(db::get16(word));
    int value = letter.copies >= 0 ? letter.copies : stored - 1;
    if (value <= 0) return 0;
    db::put16(word, static_cast<uint16_t>(value));
    r = mail_fp_update(rc, word, sizeof word);
    if (r != RCV_SUCCESS) {
        mail_fp_report("mail_fp_update, COPIES", r);
        return r;
    }
    return value;
}

namespace {

// The letter reader's read block keeps its buffer for the thread's next
// letter: the buffer is asked for as mail_fp_prepare asks (the same memory
// check), but made only once. What a buffer held before is never read: a
// read takes only the bytes the last fill put there.
thread_local Bytes t_spare_buffer;

bool prepare_kept(read_control_rec& rc) {
    if (t_spare_buffer.size() != MAIL_READ_BUFFER_SIZE) return mail_fp_prepare(rc);
    if (!detail::take_memory()) return false;
    rc = read_control_rec{};
    rc.buffer = std::move(t_spare_buffer);
    t_spare_buffer.clear();
    return true;
}

// Hands the block's buffer back for the next letter, however the read ends.
struct KeptBuffer {
    read_control_rec& rc;
    ~KeptBuffer() {
        if (rc.buffer.size() == MAIL_READ_BUFFER_SIZE && t_spare_buffer.empty()) t_spare_buffer = std::move(rc.buffer);
    }
};

}  // namespace

int mail_read_letter(letter_rec& letter, std::string_view path, int mode, const Context& context) {
    int result = -1;
    letter.kind = 1;
    read_control_rec rc;
    if (!prepare_kept(rc)) return -1;
    const KeptBuffer kept{rc};
    int r = mail_fp_open(rc, path, mode == COPIES ? RCV_SHARE_UPDATE : RCV_SHARE_READ);
    if (r != RCV_SUCCESS) {
        mail_fp_report("mail_fp_open, error: ", r);
        return r;
    }
    if (mode == COPIES) {
        result = mail_update_copies(rc, letter);
    } else if (mail_read_fields(rc, letter, COPIES, context) == 0 &&
               mail_read_fields(rc, letter, MFORMAT, context) == 0 &&
               mail_read_fields(rc, letter, mode, context) == 0) {
        result = 0;
    }
    int c = mail_fp_close(rc);
    if (c != RCV_SUCCESS) {
        mail_fp_report("mail_fp_close, ", c);
        result = -1;
    }
    return result;
}

int mail_set_copies(std::string_view path, int count) {
    // COPIES and MFORMAT are the only fields read, and neither is masked nor
    // holds an address: no postoffice's context changes what they read as.
    const Context context;
    read_control_rec rc;
    if (!mail_fp_prepare(rc)) return -1;
    if (mail_fp_open(rc, path, RCV_SHARE_UPDATE) != RCV_SUCCESS) {
        // Refused for changing: a letter that already holds the count needs
        // no change, which a read alone tells.
        letter_rec letter;
        int r = mail_read_letter(letter, path, MFORMAT, context);
        if (r != 0) return r < 0 ? r : -1;
        if (letter.format != MAIL_FORMAT_CURRENT) return -1;
        if (letter.copies == count) return 0;
        letter = letter_rec{};
        letter.copies = static_cast<int16_t>(count);
        r = mail_read_letter(letter, path, COPIES, context);
        return r < 0 ? r : 0;
    }
    letter_rec letter;
    letter.kind = 1;
    int result = -1;
    if (mail_read_fields(rc, letter, COPIES, context) == 0 && mail_read_fields(rc, letter, MFORMAT, context) == 0 &&
        mail_read_fields(rc, letter, MFORMAT, context) == 0) {
        if (letter.format != MAIL_FORMAT_CURRENT) {
            result = -1;
        } else if (letter.copies == count) {
            result = 0;
        } else {
            letter.copies = static_cast<int16_t>(count);
            rc.at_start = true;
            int r = mail_update_copies(rc, letter);
            result = r < 0 ? r : 0;
        }
    }
    int c = mail_fp_close(rc);
    if (c != RCV_SUCCESS) {
        mail_fp_report("mail_fp_close, ", c);
        result = -1;
    }
    return result;
}

void mail_reset_letter(letter_rec& letter) {
    letter = letter_rec{};
    letter.kind = 1;
}

}  // namespace mail
