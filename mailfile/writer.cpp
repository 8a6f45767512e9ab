// The mail writer: the primitives that write the message header, fields and
// items and hold each field to what was announced for it, and the letter
// writer that puts a letter_rec on disk as eleven fields in their fixed order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "mailfile/internal.h"
#include "mailfile/mail.h"
#include "platform/platform.h"

namespace mail {

const char* mail_fs_text(int code) {
    switch (code) {
        case SND_SUCCESS: return "SND_SUCCESS    0 operation was successful";
        case SND_WRT_ERR: return "SND_WRT_ERR   -1  error writing to message";
        case SND_CRE_ERR: return "SND_CRE_ERR   -2  error creating message";
        case SND_SEEK_ERR: return "SND_SEEK_ERR  -3  error seeking within message";
        case SND_NO_OPEN: return "SND_NO_OPEN   -4  if mail file not open";
        case SND_CLS_ERR: return "SND_CLS_ERR   -5  if error closing mail item";
        case SND_SEQ_CNT: return "SND_SEQ_CNT   -6  previous field, to few data items sent";
        case SND_SEQ_SIZ: return "SND_SEQ_SIZ   -7  previous field, insufficient data sent";
        case SND_FILE_ERR: return "SND_FILE_ERR  -8  read file from input file failure";
        default: return "UNKNOWN";
    }
}

void mail_fs_report(std::string_view context, int code) {
    std::string line(context);
    line += ' ';
    line += mail_fs_text(code);
    line += "\r\n";
    plat::write_out(line);
}

namespace detail {

// While the letter writer writes a letter's fields, each write of the
// primitives is queued here with the report context of the call that made it,
// and the queue reaches the file in few host calls (at most GATHER_LIMIT
// bytes held). The file ends up as the writes one by one would leave it, and
// a failed write is reported with its own context.
struct Gather {
    int handle = 0;
    // The queue's bytes and pieces are the first bytes_used and pieces_used
    // of their lists, which only grow (see take_room). Each piece names its
    // bytes by their address, so that the queue is written as it stands.
    Bytes bytes;
    size_t bytes_used = 0;
    std::vector<plat::WritePiece> pieces;
    size_t pieces_used = 0;
    // The report context of the pieces from the one named on, up to the next
    // entry's: an entry for each call, and one for the call under way when
    // the queue was written.
    struct ContextFrom {
        size_t piece;
        const char* context;
    };
    std::vector<ContextFrom> contexts;
    const char* context = "";      // the call under way
    const char* failed = nullptr;  // the context of the write that failed
    // The whole file is built in bytes and nothing is written (see
    // mail_save_letter_begin).
    bool keep = false;
};

}  // namespace detail

namespace {

using detail::Gather;

constexpr size_t GATHER_LIMIT = 64 * 1024;

// The report context of the queued piece at index.
const char* context_of(const Gather& g, size_t index) {
    const char* context = g.contexts.empty() ? g.context : g.contexts.front().context;
    for (const Gather::ContextFrom& c : g.contexts) {
        if (c.piece > index) break;
        context = c.context;
    }
    return context;
}

bool flush_gather(Gather& g) {
    if (g.failed != nullptr) return false;
    if (g.keep) return true;
    long whole = plat::write_pieces(g.handle, g.pieces.data(), static_cast<long>(g.pieces_used));
    if (whole != static_cast<long>(g.pieces_used)) g.failed = context_of(g, static_cast<size_t>(whole));
    g.bytes_used = 0;
    g.pieces_used = 0;
    g.contexts.clear();
    g.contexts.push_back({0, g.context});
    return g.failed == nullptr;
}

bool gathering(const Gather* gather, int handle) { return gather != nullptr && gather->handle == handle; }

// Makes a list that only grows at least size long, its room no larger (so
// that the room is kept for the next letter as often as it can be).
template <typename T>
void grow_list(std::vector<T>& list, size_t size) {
    if (size <= list.size()) return;
    list.reserve(size);
    list.resize(size);
}

// Room for count more at the end of the first used of a list that only
// grows, taken into used: queueing a write then seldom asks the vector for
// anything, and its values are stored as they are, not copied in.
template <typename T>
T* take_room(std::vector<T>& list, size_t& used, size_t count) {
    const size_t at = used;
    used += count;
    if (used > list.size()) grow_list(list, std::max(used, 2 * list.size()));
    return list.data() + at;
}

// Room for count more bytes at the end of the queue; when the room moves,
// the queued pieces move with it.
uint8_t* take_bytes(Gather& g, size_t count) {
    const size_t at = g.bytes_used;
    g.bytes_used += count;
    if (g.bytes_used > g.bytes.size()) {
        const auto before = reinterpret_cast<uintptr_t>(g.bytes.data());
        grow_list(g.bytes, std::max(g.bytes_used, 2 * g.bytes.size()));
        for (size_t i = 0; i < g.pieces_used; ++i) {
            plat::WritePiece& p = g.pieces[i];
            p.data = g.bytes.data() + (reinterpret_cast<uintptr_t>(p.data) - before);
        }
    }
    return g.bytes.data() + at;
}

// Makes a piece taken in the queue the write of the count bytes at place.
void name_piece(plat::WritePiece& piece, const uint8_t* place, size_t count) {
    piece.data = place;
    piece.count = static_cast<long>(count);
}

// After a write was queued: the queue is written once it holds enough.
bool queued(Gather& g) { return g.keep || g.bytes_used < GATHER_LIMIT || flush_gather(g); }

// Writes the bytes, queued when the block's writer gathers the writes to its
// file and at once otherwise.
bool write_all(Gather* gather, int handle, const uint8_t* data, size_t count) {
    if (gathering(gather, handle)) {
        Gather& g = *gather;
        if (g.failed != nullptr) return false;
        uint8_t* place = take_bytes(g, count);
        std::memcpy(place, data, count);
        name_piece(*take_room(g.pieces, g.pieces_used, 1), place, count);
        return queued(g);
    }
    return plat::write_file(handle, data, static_cast<long>(count)) == static_cast<long>(count);
}

// Puts a run of an item's data at place, scrambled from a fresh stream (a
// copy of fresh) where fresh is given.
void put_run(uint8_t* place, const uint8_t* data, uint32_t count, const db::Scrambler* fresh) {
    if (fresh != nullptr) {
        db::Scrambler stream = *fresh;
        stream.scramble(data, place, count);
    } else {
        std::memcpy(place, data, count);
    }
}

// Queues an item as mail_fs_wrt_data writes it: its header, then its data
// in runs, each a write of its own (an item without data has no run). The
// header is made in the queue, in room for the longest one, with the
// first run after it; written counts the data bytes queued.
bool queue_item(Gather& g, uint8_t item_type, int width, const uint8_t* data, uint32_t length,
                const db::Scrambler* fresh, uint32_t& written) {
    constexpr size_t HEADER_MOST = 1 + MAX_LENGTH_ENCODING;
    if (g.failed != nullptr) return false;
    uint32_t n = std::min(length, MAIL_SCRAMBLE_RUN);
    uint8_t* place = take_bytes(g, HEADER_MOST + n);
    plat::WritePiece* piece = take_room(g.pieces, g.pieces_used, n > 0 ? 2 : 1);
    place[0] = item_type;
    const size_t header_len = 1 + mail_put_length(place + 1, length, width);
    g.bytes_used -= HEADER_MOST - header_len;
    name_piece(piece[0], place, header_len);
    place += header_len;
    ++piece;
    for (uint32_t done = 0;;) {
        if (n > 0) {
            put_run(place, data + done, n, fresh);
            name_piece(*piece, place, n);
        }
        done += n;
        written += n;
        if (!queued(g)) return false;
        if (done == length) return true;
        n = std::min(length - done, MAIL_SCRAMBLE_RUN);
        place = take_bytes(g, n);
        piece = take_room(g.pieces, g.pieces_used, 1);
    }
}

}  // namespace

int mail_fs_create(send_control_rec& sc, std::string_view path) {
    plat::FileGuard file(plat::create_file(path));
    if (!file.is_open()) return SND_CRE_ERR;
    const uint8_t header[MESSAGE_HEADER_SIZE] = {MESSAGE_MARK, MESSAGE_LENGTH_MARK, 0, 0, 0, 0};
    if (!write_all(nullptr, file.handle, header, sizeof header)) return SND_WRT_ERR;
    // From here the block holds the file, and mail_fs_close closes it.
    sc = send_control_rec{};
    sc.file = file.release();
    return SND_SUCCESS;
}

int mail_fs_check_field(const send_control_rec& sc) {
    if (sc.field_code == 0) return SND_SUCCESS;
    if (sc.items_written != sc.item_count) return SND_SEQ_CNT;
    if (sc.bytes_written != sc.expected_bytes) return SND_SEQ_SIZ;
    return SND_SUCCESS;
}

int mail_fs_cre_field(send_control_rec& sc, int code, uint32_t item_count, uint32_t total_bytes,
                      uint32_t largest_bytes, bool text_marker) {
    int r = mail_fs_check_field(sc);
    if (r != SND_SUCCESS) return r;
    if (sc.file <= 0) return SND_NO_OPEN;

    // Every item header of a field has the size that the field's largest item
    // needs, so that readers can step over items of one field alike.
    uint32_t basis = item_count > 1 && largest_bytes > 0 ? largest_bytes : total_bytes;
    size_t width = mail_length_size(basis);

    uint8_t header[2 + MAX_LENGTH_ENCODING];
    size_t header_len;
    size_t length_size;
    uint32_t content;
    uint32_t expected;
    if (code == DATE) {
        const uint8_t date_header[DATE_HEADER_SIZE] = {FIELD_MARK_TEXT, DATE_CONTENT_LENGTH,
                                                        static_cast<uint8_t>(DATE), DATE_WRAP,
                                                        DATE_WRAP_LENGTH};
        std::memcpy(header, date_header, sizeof date_header);
        header_len = sizeof date_header;
        length_size = 1;
        content = DATE_CONTENT_LENGTH;
        expected = DATE_TEXT_LENGTH;
    } else {
        content = static_cast<uint32_t>(1 + item_count * (1 + width) + total_bytes);
        header[0] = text_marker ? FIELD_MARK_TEXT : FIELD_MARK_DATA;
        length_size = mail_put_length(header + 1, content, 0);
        header[1 + length_size] = static_cast<uint8_t>(code);
        header_len = length_size + 2;
        expected = total_bytes;
    }

    sc.total += static_cast<uint32_t>(length_size) + content + 1;
    sc.field_code = code;
    sc.item_count = item_count;
    sc.expected_bytes = expected;
    sc.item_width = static_cast<int>(width) - 1;
    sc.items_written = 0;
    sc.bytes_written = 0;

    return write_all(sc.gather, sc.file, header, header_len) ? SND_SUCCESS : SND_WRT_ERR;
}

namespace {

// mail_fs_wrt_data with the stream every run of a scrambled item starts
// from, made from the key once (none: the data is written as it is).
int write_item(send_control_rec& sc, const uint8_t* data, uint8_t item_type, uint32_t length,
               const db::Scrambler* fresh) {
    sc.items_written += 1;
    if (sc.items_written > sc.item_count) return SND_SEQ_CNT;
    if (sc.file <= 0) return SND_NO_OPEN;

    // The caller's data stays as it was: scrambled runs are made in the
    // letter writer's queue, else in a copy.
    if (gathering(sc.gather, sc.file)) {
        return queue_item(*sc.gather, item_type, sc.item_width, data, length, fresh, sc.bytes_written)
                   ? SND_SUCCESS
                   : SND_WRT_ERR;
    }
    uint8_t header[1 + MAX_LENGTH_ENCODING];
    header[0] = item_type;
    size_t header_len = 1 + mail_put_length(header + 1, length, sc.item_width);
    if (!write_all(sc.gather, sc.file, header, header_len)) return SND_WRT_ERR;
    Bytes run;
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min(length - done, MAIL_SCRAMBLE_RUN);
        const uint8_t* out = data + done;
        if (fresh != nullptr) {
            try {
                run.resize(n);
            } catch (const std::bad_alloc&) {
                return SND_WRT_ERR;
            }
            db::Scrambler stream = *fresh;
            stream.scramble(out, run.data(), n);
            out = run.data();
        }
        if (!write_all(sc.gather, sc.file, out, n)) return SND_WRT_ERR;
        sc.bytes_written += n;
        done += n;
    }
    return SND_SUCCESS;
}

}  // namespace

int mail_fs_wrt_data(send_control_rec& sc, const uint8_t* data, uint8_t item_type, uint32_t length,
                     const uint8_t* key) {
    if (key == nullptr) return write_item(sc, data, item_type, length, nullptr);
    const db::Scrambler fresh(key);
    return write_item(sc, data, item_type, length, &fresh);
}

int mail_fs_close(send_control_rec& sc) {
    if (sc.file <= 0) return SND_NO_OPEN;
    int r = mail_fs_check_field(sc);
    if (r == SND_SUCCESS) {
        if (plat::seek_file(sc.file, static_cast<long>(sc.start) + MESSAGE_TOTAL_OFFSET,
                            plat::SEEK_FROM_START) < 0) {
            r = SND_SEEK_ERR;
        } else {
            const uint8_t total[4] = {static_cast<uint8_t>(sc.total >> 24), static_cast<uint8_t>(sc.total >> 16),
                                      static_cast<uint8_t>(sc.total >> 8), static_cast<uint8_t>(sc.total)};
            if (!write_all(sc.gather, sc.file, total, sizeof total)) r = SND_WRT_ERR;
        }
    }
    bool closed = plat::close_file(sc.file);
    sc.file = 0;
    if (!closed && r == SND_SUCCESS) r = SND_CLS_ERR;
    return r;
}

// ---------------------------------------------------------------------------
// The letter writer

namespace {

struct FieldWriter {
    send_control_rec& sc;
    const db::Scrambler* fresh;  // every scrambled run starts from it; none: nothing is scrambled
    Gather& gather;

    // Names the call whose writes come next, for their report.
    void next(const char* context) {
        gather.context = context;
        gather.contexts.push_back({gather.pieces_used, context});
    }

    // Reports the first failure: a queued write that fails when the queue is
    // written goes before the call that stopped here.
    bool fail(const char* context, int code) {
        if (!flush()) {
            context = gather.failed;
            code = SND_WRT_ERR;
        }
        mail_fs_report(context, code);
        return false;
    }

    // Writes what is queued; after a failed write the field stands
    // unfinished, so that the close writes no total, as after a write that
    // failed at once.
    bool flush() {
        if (flush_gather(gather)) return true;
        sc.items_written = sc.item_count + 1;
        return false;
    }

    bool word(int code, uint16_t value, const char* cre_context, const char* wrt_context) {
        next(cre_context);
        int r = mail_fs_cre_field(sc, code, 1, 2, 0, false);
        if (r != SND_SUCCESS) return fail(cre_context, r);
        uint8_t data[2];
        db::put16(data, value);
        next(wrt_context);
        r = write_item(sc, data, ITEM_WORD, 2, nullptr);
        if (r != SND_SUCCESS) return fail(wrt_context, r);
        return true;
    }

    bool text(int code, std::string_view value, const char* cre_context, const char* wrt_context) {
        value = detail::until_zero(value);
        auto length = static_cast<uint32_t>(value.size());
        next(cre_context);
        int r = mail_fs_cre_field(sc, code, 1, length, 0, true);
        if (r != SND_SUCCESS) return fail(cre_context, r);
        next(wrt_context);
        r = write_item(sc, reinterpret_cast<const uint8_t*>(value.data()), ITEM_BYTES, length, fresh);
        if (r != SND_SUCCESS) return fail(wrt_context, r);
        return true;
    }

    // One item per entry; a list without entries is left out of the letter.
    template <typename Entry>
    bool list(int code, const std::vector<Entry>& entries, bool text_marker, const char* cre_context,
              const char* wrt_context) {
        if (entries.empty()) return true;
        uint32_t total = 0;
        uint32_t largest = 0;
        for (const Entry& e : entries) {
            auto n = static_cast<uint32_t>(item_data(e).size());
            total += n;
            largest = std::max(largest, n);
        }
        next(cre_context);
        int r = mail_fs_cre_field(sc, code, static_cast<uint32_t>(entries.size()), total, largest, text_marker);
        if (r != SND_SUCCESS) return fail(cre_context, r);
        next(wrt_context);
        for (const Entry& e : entries) {
            std::string_view data = item_data(e);
            r = write_item(sc, reinterpret_cast<const uint8_t*>(data.data()), ITEM_BYTES,
                           static_cast<uint32_t>(data.size()), fresh);
            if (r != SND_SUCCESS) return fail(wrt_context, r);
        }
        return true;
    }

    // A text (address or line) is written up to its terminating zero, as
    // every program of the postoffice reads it; a zero that a version 1
    // item carried in its data goes no further. An attachment record is
    // written whole: its name's zero belongs to the item.
    static std::string_view item_data(const std::string& text) { return detail::until_zero(text); }
    static std::string_view item_data(std::string_view record) { return record; }
};

// The room of the queue, kept from one letter to the next on a thread (as
// long as it is no more than the queue holds before it is written, and a
// letter of some thousand items needs): the queue's bytes and lists are
// then made once, not for every letter, nor again after a long one.
constexpr size_t KEPT_BYTES = GATHER_LIMIT;
constexpr size_t KEPT_PIECES = 8 * 1024;
thread_local Gather t_kept_room;

struct KeptRoom {
    Gather& gather;
    explicit KeptRoom(Gather& g) : gather(g) {
        gather.bytes.swap(t_kept_room.bytes);
        gather.pieces.swap(t_kept_room.pieces);
        gather.contexts.swap(t_kept_room.contexts);
        gather.contexts.clear();
    }
    ~KeptRoom() {
        if (gather.bytes.capacity() <= KEPT_BYTES && gather.pieces.capacity() <= KEPT_PIECES &&
            gather.contexts.capacity() <= KEPT_PIECES) {
            t_kept_room.bytes.swap(gather.bytes);
            t_kept_room.pieces.swap(gather.pieces);
            t_kept_room.contexts.swap(gather.contexts);
        }
    }
    KeptRoom(const KeptRoom&) = delete;
    KeptRoom& operator=(const KeptRoom&) = delete;
};

// The item of each attachment as attachment_item makes it. Where the record
// holds the item as its first bytes (its name ends in a zero within it), the
// item is those bytes, not a copy; only the others are made, into made.
std::vector<std::string_view> attachment_items(const std::vector<attachment_rec>& attachments,
                                               std::vector<Bytes>& made) {
    std::vector<std::string_view> items;
    items.reserve(attachments.size());
    for (const attachment_rec& att : attachments) {
        const size_t size = ATT_FIXED_SIZE + detail::attachment_name_in(att).size();
        if (att.bytes.size() >= size) {
            items.emplace_back(reinterpret_cast<const char*>(att.bytes.data()), size);
        } else {
            made.push_back(attachment_item(att));
            items.emplace_back(reinterpret_cast<const char*>(made.back().data()), made.back().size());
        }
    }
    return items;
}

// A text field's value, empty when the letter has none.
std::string_view text_of(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

std::string format_date(const letter_date& d) {
    char out[64];
    std::snprintf(out, sizeof out, "%4d%02d%02d-%02d%02d", d.year, d.month, d.day, d.hour, d.minute);
    return out;
}

// Writes the letter's fields; with_header, the message header goes first in
// the same gathered writes (the file just created, nothing in it yet).
int write_fields(send_control_rec& sc, const letter_rec& letter, const uint8_t* key, const Context& context,
                 bool with_header, Gather* kept) {
    Gather gather;
    const KeptRoom room_kept(gather);
    gather.handle = sc.file;
    gather.keep = kept != nullptr;
    std::vector<Bytes> made;
    const std::vector<std::string_view> attachments = attachment_items(letter.attachments, made);
    // Room for the whole letter, up to what the queue holds: the fields'
    // data and a few bytes of header for each item.
    size_t items = 16 + letter.to.size() + letter.cc.size() + letter.text.size() + attachments.size();
    size_t room = 64 + 8 * items;
    for (const auto* text : {&letter.from, &letter.subject, &letter.priority}) room += *text ? (*text)->size() : 0;
    for (const auto* list : {&letter.to, &letter.cc, &letter.text}) {
        for (const std::string& t : *list) room += t.size();
    }
    for (std::string_view a : attachments) room += a.size();
    grow_list(gather.bytes, gather.keep ? room : std::min(room, GATHER_LIMIT));
    grow_list(gather.pieces, std::min(2 * items, GATHER_LIMIT));
    gather.contexts.reserve(2 * 11 + 1);  // the calls for the eleven fields, and the header
    // The queue is in use for this letter only, whichever way it ends.
    struct Active {
        send_control_rec& sc;
        Active(send_control_rec& s, Gather& g) : sc(s) { sc.gather = &g; }
        ~Active() { sc.gather = nullptr; }
        Active(const Active&) = delete;
        Active& operator=(const Active&) = delete;
    } active(sc, gather);
    std::optional<db::Scrambler> fresh;
    if (key != nullptr) fresh.emplace(key);
    FieldWriter w{sc, fresh ? &*fresh : nullptr, gather};
    if (with_header) {
        const uint8_t header[MESSAGE_HEADER_SIZE] = {MESSAGE_MARK, MESSAGE_LENGTH_MARK, 0, 0, 0, 0};
        w.next("mail_fs_create");
        write_all(sc.gather, sc.file, header, sizeof header);
    }

    bool ok = w.word(COPIES, static_cast<uint16_t>(letter.copies), "mail_fs_cre_field, COPIES",
                     "mail_fs_wrt_data, COPIES") &&
              w.word(MFORMAT, MAIL_FORMAT_CURRENT, "mail_fs_cre_field, MFORMAT", "mail_fs_wrt_data, MFORMAT") &&
              w.word(HOPCOUNT, context.hop_count, "mail_fs_cre_field, HOPCOUNT", "mail_fs_wrt_data, HOPCOUNT") &&
              w.text(FROM, text_of(letter.from), "mail_fs_cre_field, FROM", "mail_fs_wrt_data, FROM") &&
              w.list(TO, letter.to, true, "mail_fs_cre_field, TO", "mail_fs_wrt_data, address") &&
              w.list(CC, letter.cc, true, "mail_fs_cre_field, TO", "mail_fs_wrt_data, address") &&
              w.text(DATE, format_date(letter.date), "mail_fs_cre_field, DATE", "mail_fs_wrt_data, DATE") &&
              w.text(PRIORITY, text_of(letter.priority), "mail_fs_cre_field, PRIORITY",
                     "mail_fs_wrt_data, PRIORITY") &&
              w.text(SUBJECT, text_of(letter.subject), "mail_fs_cre_field, SUBJECT",
                     "mail_fs_wrt_data, SUBJECT") &&
              w.list(ATTACHMENTS, attachments, false, "mail_fs_cre_field, list", "mail_fs_wrt_data, list") &&
              w.list(TEXT, letter.text, true, "mail_fs_cre_field, list", "mail_fs_wrt_data, list");
    if (ok && !w.flush()) {
        mail_fs_report(gather.failed, SND_WRT_ERR);
        ok = false;
    }
    if (ok && kept != nullptr) {
        gather.bytes.resize(gather.bytes_used);
        gather.pieces.resize(gather.pieces_used);
        *kept = std::move(gather);
    }
    return ok ? 0 : -1;
}

}  // namespace

namespace {

int write_fields_reporting(send_control_rec& sc, const letter_rec& letter, const uint8_t* key,
                           const Context& context, bool with_header, Gather* kept = nullptr) {
    try {
        return write_fields(sc, letter, key, context, with_header, kept);
    } catch (const std::bad_alloc&) {
        plat::write_out("\r\nError getting memory");
        return -1;
    }
}

}  // namespace

int mail_write_fields(send_control_rec& sc, const letter_rec& letter, const uint8_t* key,
                      const Context& context) {
    return write_fields_reporting(sc, letter, key, context, false);
}

int mail_write_file(const letter_rec& letter, std::string_view path, const Context& context) {
    // As mail_fs_create and then mail_write_fields, with the message header
    // written together with the fields: a header that cannot be written is
    // reported as mail_fs_create's, and nothing after it is written.
    send_control_rec sc{};
    int handle = plat::create_file(path);
    if (handle <= 0) {
        mail_fs_report("mail_fs_create", SND_CRE_ERR);
        return SND_CRE_ERR;
    }
    sc.file = handle;
    int r = write_fields_reporting(sc, letter, db::scramble_key(), context, true);
    int c = mail_fs_close(sc);
    // After a failed field the close only finds that field incomplete: the
    // one report already printed names the failure.
    if (c != SND_SUCCESS && r == 0) {
        mail_fs_report("mail_fs_close", c);
        r = -1;
    }
    return r;
}

int mail_save_letter(letter_rec& letter, std::string_view mail_id, const Context& context) {
    std::string path = db::build_db_path("", mail_id, ".MAI");
    letter.copies = 1;
    int r = mail_write_file(letter, path, context);
    // A refused create wrote nothing, and the file of that name, if any, is
    // someone else's.
    if (r != 0 && r != SND_CRE_ERR) plat::delete_file(path);
    return r;
}

namespace {

// A handle no open has: the letter writer's block names it while it builds a
// whole file in bytes, and nothing is written to it.
constexpr int BUILT_IN_BYTES = 0x7FFFFFFF;

// Letters larger than this are saved at once, not held whole.
constexpr size_t HELD_LIMIT = GATHER_LIMIT;

size_t letter_size(const letter_rec& letter) {
    size_t size = 256;
    for (const auto* list : {&letter.to, &letter.cc, &letter.text}) {
        for (const std::string& t : *list) size += t.size() + 8;
    }
    for (const auto* text : {&letter.from, &letter.subject, &letter.priority}) size += *text ? (*text)->size() : 0;
    for (const attachment_rec& att : letter.attachments) size += att.bytes.size() + 8;
    return size;
}

// The context of the write that holds the byte at offset, for the report of
// a write that stopped there.
const char* context_at(const pending_save& save, long offset) {
    for (size_t i = 0; i < save.ends.size(); ++i) {
        if (static_cast<long>(save.ends[i]) > offset) return save.contexts[i];
    }
    return save.contexts.empty() ? "mail_fs_close" : save.contexts.back();
}

// Writes the bytes the way mail_write_file would have: a file of the name
// was there when the platform's thread came to create it.
int write_built(const pending_save& save, const Bytes& bytes) {
    int handle = plat::create_file(save.path);
    if (handle <= 0) {
        mail_fs_report("mail_fs_create", SND_CRE_ERR);
        return SND_CRE_ERR;
    }
    long written = plat::write_file(handle, bytes.data(), static_cast<long>(bytes.size()));
    bool closed = plat::close_file(handle);
    if (written != static_cast<long>(bytes.size())) {
        mail_fs_report(context_at(save, written < 0 ? 0 : written), SND_WRT_ERR);
        return -1;
    }
    if (!closed) {
        mail_fs_report("mail_fs_close", SND_CLS_ERR);
        return -1;
    }
    return 0;
}

}  // namespace

void mail_save_letter_begin(letter_rec& letter, std::string_view mail_id, const Context& context,
                            pending_save& save) {
    save = pending_save{};
    save.path = db::build_db_path("", mail_id, ".MAI");
    if (plat::new_files_in_background() && letter_size(letter) <= HELD_LIMIT) {
        letter.copies = 1;
        send_control_rec sc{};
        sc.file = BUILT_IN_BYTES;
        Gather built;
        int r = write_fields_reporting(sc, letter, db::scramble_key(), context, true, &built);
        if (r != 0) {
            // Reported; the file mail_save_letter would have made and
            // deleted again is not made at all.
            save.result = r;
            return;
        }
        r = mail_fs_check_field(sc);
        if (r != SND_SUCCESS) {
            mail_fs_report("mail_fs_close", r);
            save.result = -1;
            return;
        }
        const uint32_t total = sc.total;
        uint8_t* at = built.bytes.data() + sc.start + MESSAGE_TOTAL_OFFSET;
        at[0] = static_cast<uint8_t>(total >> 24);
        at[1] = static_cast<uint8_t>(total >> 16);
        at[2] = static_cast<uint8_t>(total >> 8);
        at[3] = static_cast<uint8_t>(total);
        // Where each context's run of writes ends.
        uint32_t end = 0;
        size_t piece = 0;
        save.ends.reserve(built.contexts.size());
        save.contexts.reserve(built.contexts.size());
        for (size_t c = 0; c < built.contexts.size(); ++c) {
            const size_t last = c + 1 < built.contexts.size() ? built.contexts[c + 1].piece : built.pieces.size();
            for (; piece < last; ++piece) end += static_cast<uint32_t>(built.pieces[piece].count);
            save.ends.push_back(end);
            save.contexts.push_back(built.contexts[c].context);
        }
        save.ticket = plat::write_new_file_later(save.path, std::move(built.bytes));
        if (save.ticket > 0) return;
        save = pending_save{};
        save.path = db::build_db_path("", mail_id, ".MAI");
    }
    save.result = mail_save_letter(letter, mail_id, context);
}

int mail_save_letter_end(pending_save& save) {
    if (save.ticket <= 0) return save.result;
    plat::NewFileResult done = plat::wait_new_file(save.ticket);
    save.ticket = 0;
    int r = 0;
    switch (done.outcome) {
        case plat::NewFileOutcome::Written: return 0;
        case plat::NewFileOutcome::Exists: r = write_built(save, done.bytes); break;
        case plat::NewFileOutcome::CreateFailed:
            mail_fs_report("mail_fs_create", SND_CRE_ERR);
            return SND_CRE_ERR;
        case plat::NewFileOutcome::WriteFailed:
            mail_fs_report(context_at(save, done.written), SND_WRT_ERR);
            r = -1;
            break;
        case plat::NewFileOutcome::CloseFailed:
            mail_fs_report("mail_fs_close", SND_CLS_ERR);
            r = -1;
            break;
    }
    if (r != 0 && r != SND_CRE_ERR) plat::delete_file(save.path);
    return r;
}

}  // namespace mail
