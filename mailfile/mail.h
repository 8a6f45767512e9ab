// The mail message library: the mail file format, its writer and reader, the
// support services they share and the printed letter header block.
//
// A mail file is a six-byte message header ("M", 0x84, four bytes of total
// length, most significant first) followed by fields in tag-length-value form:
// marker, content length, code, then items (type, length, data). Items of a
// current-format letter (MFORMAT 2) are scrambled one by one; version 1 letters
// (MFORMAT 0 and 1) mask TEXT, TO and CC with the version-1 mask instead.
//
// Operations return the small integers and SND_ / RCV_ codes defined below;
// nothing throws across a call. Handles are held only within one operation of
// the letter layer; a letter_rec owns everything it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dblib/control.h"
#include "dblib/dbfile.h"

namespace mail {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Format

constexpr uint8_t MESSAGE_MARK = 0x4D;     // "M", first byte of the message header
constexpr uint8_t MESSAGE_LENGTH_MARK = 0x84;  // the header's total is always four bytes
constexpr uint8_t FIELD_MARK_TEXT = 0x4C;
constexpr uint8_t FIELD_MARK_DATA = 0x7F;
constexpr uint8_t ITEM_WORD = 0x20;        // data is one 16-bit little-endian word
constexpr uint8_t ITEM_BYTES = 0x02;       // data is a string of bytes
constexpr uint8_t DATE_WRAP = 0x28;        // wrapper byte inside the DATE field

constexpr size_t MESSAGE_HEADER_SIZE = 6;
constexpr size_t MESSAGE_TOTAL_OFFSET = 2;
constexpr size_t DATE_FIELD_SIZE = 20;     // the DATE field's fixed size on disk
constexpr size_t DATE_HEADER_SIZE = 5;     // 4C 12 02 28 0F
constexpr uint32_t DATE_CONTENT_LENGTH = 18;
constexpr uint32_t DATE_TEXT_LENGTH = 13;  // "%4d%02d%02d-%02d%02d"
constexpr uint8_t DATE_WRAP_LENGTH = 15;   // the one item that follows the wrapper
constexpr size_t MAX_LENGTH_ENCODING = 5;  // count byte and four value bytes

// Field codes.
constexpr int FROM = 1;
constexpr int DATE = 2;
constexpr int TEXT = 4;
constexpr int TO = 5;
constexpr int CC = 6;
constexpr int SUBJECT = 7;
constexpr int PRIORITY = 24;
constexpr int COPIES = 48;
constexpr int ATTACHMENTS = 49;
constexpr int MFORMAT = 50;
constexpr int HOPCOUNT = 51;
constexpr int RESERVED_FIELD = 52;  // written by no program of this system; never unscrambled
constexpr int ALL_FIELDS = 254;     // mail_fp_set_field: the next field, whatever its code

constexpr uint8_t MAIL_FORMAT_CURRENT = 2;  // MFORMAT of every letter this library writes
constexpr uint8_t ADDRESS_KIND_QUALIFIED = 2;

// Writes the length encoding of value into out (room for MAX_LENGTH_ENCODING
// bytes): one byte below 128 when min_width is 0, otherwise 0x80 | n and n
// value bytes, most significant first, n at least min_width (at most 4).
// Returns the number of bytes produced.
size_t mail_put_length(uint8_t* out, uint32_t value, int min_width);

// The size of the shortest encoding of value (1 to 5).
size_t mail_length_size(uint32_t value);

// attachment_rec, the data of one ATTACHMENTS item of a current letter:
// reserved word, packed time, packed date, size, attachment id, then the name
// the file had when attached with its terminating zero.
constexpr size_t ATT_RESERVED = 0;
constexpr size_t ATT_TIME = 2;
constexpr size_t ATT_DATE = 4;
constexpr size_t ATT_SIZE = 6;
constexpr size_t ATT_ID = 10;
constexpr size_t ATT_NAME = 14;
constexpr size_t ATT_FIXED_SIZE = 15;  // everything but the name's characters
constexpr size_t ATT_NAME_MAX = 12;    // an 8.3 name

struct attachment_rec {
    // The record's bytes; always at least ATT_FIXED_SIZE long. The name runs
    // from ATT_NAME to the first zero byte (or the end).
    Bytes bytes = Bytes(ATT_FIXED_SIZE, 0);
};

attachment_rec attachment_make(std::string_view name, uint32_t id, uint16_t time = 0,
                               uint16_t date = 0, uint32_t size = 0);
std::string attachment_name(const attachment_rec& att);
uint32_t attachment_id(const attachment_rec& att);
uint16_t attachment_time(const attachment_rec& att);
uint16_t attachment_date(const attachment_rec& att);
uint32_t attachment_size(const attachment_rec& att);
void attachment_set_file_info(attachment_rec& att, uint16_t time, uint16_t date, uint32_t size);
// The item as written: the fixed 14 bytes, the name and one zero byte
// (15 + name length bytes).
Bytes attachment_item(const attachment_rec& att);

// ---------------------------------------------------------------------------
// The letter in memory

struct letter_date {
    int16_t minute = 0;
    int16_t hour = 0;
    int16_t day = 0;
    int16_t month = 0;
    int16_t year = 0;  // all four digits
};

struct letter_rec {
    uint8_t format = 0;   // MFORMAT as read; writing always writes 2
    int16_t copies = 0;   // COPIES to write; for mail_update_copies the new value
    std::vector<std::string> to;  // each address begins with its kind byte
    std::vector<std::string> cc;
    std::optional<std::string> from;  // none: the field was missing (written empty)
    std::optional<std::string> subject;
    std::optional<std::string> priority;
    letter_date date;
    std::vector<attachment_rec> attachments;
    uint8_t kind = 0;     // 1 for a letter the reader filled
    std::vector<std::string> text;  // the lines, without line ends
};

// ---------------------------------------------------------------------------
// What the writer and the reader take from the postoffice they work for,
// handed to every call that needs it: the hop count the writer gives every
// letter, the network and postoffice names the reader qualifies bare version
// 1 addresses with, and the mask of version 1 letters. Value-initialised it
// is a postoffice without a master record in hand (hop count 0, both names
// empty) whose version 1 letters carry the mask the setting names.

struct Context {
    uint16_t hop_count = 0;
    std::string network;
    std::string postoffice;
    db::V1Mask v1_mask = db::v1_mask_setting();
};

// The context of a master record (176 bytes, MASTER.GLB's layout): the hop
// count at offset 115, the network name at 70 and the postoffice name at 81.
constexpr size_t MASTER_RECORD_SIZE = db::MASTER_REC_SIZE;
Context context_from_master(const uint8_t* master_rec, db::V1Mask mask);

// ---------------------------------------------------------------------------
// Writer

constexpr int SND_SUCCESS = 0;
constexpr int SND_WRT_ERR = -1;
constexpr int SND_CRE_ERR = -2;
constexpr int SND_SEEK_ERR = -3;
constexpr int SND_NO_OPEN = -4;
constexpr int SND_CLS_ERR = -5;
constexpr int SND_SEQ_CNT = -6;
constexpr int SND_SEQ_SIZ = -7;
constexpr int SND_FILE_ERR = -8;  // produced by no operation; the report table is complete

constexpr uint32_t MAIL_SCRAMBLE_RUN = 65534;  // each run of an item starts from a reset

namespace detail {
struct Gather;
}

// The send control block; value-initialised it is the cleared block.
struct send_control_rec {
    int file = 0;                 // 0 or less: none open
    uint32_t start = 0;           // offset of the message header
    uint32_t total = 0;           // bytes of all fields started so far
    int field_code = 0;           // 0 before the first field
    uint32_t item_count = 0;
    uint32_t expected_bytes = 0;
    uint32_t items_written = 0;
    uint32_t bytes_written = 0;
    int item_width = 0;           // minimum width of the field's item lengths
    // While the letter writer writes the fields, the queue their writes go
    // through (none: each write goes to the file at once).
    detail::Gather* gather = nullptr;
};

// The report text of an SND_ code ("UNKNOWN" for any other value).
const char* mail_fs_text(int code);
// Prints the context, one blank, the code's report text and CR LF.
void mail_fs_report(std::string_view context, int code);

int mail_fs_create(send_control_rec& sc, std::string_view path);
int mail_fs_cre_field(send_control_rec& sc, int code, uint32_t item_count, uint32_t total_bytes,
                      uint32_t largest_bytes, bool text_marker);
// key: the 8-byte scrambler key, or nullptr to write the data as it is. The
// caller's data is never changed.
int mail_fs_wrt_data(send_control_rec& sc, const uint8_t* data, uint8_t item_type,
                     uint32_t length, const uint8_t* key);
int mail_fs_check_field(const send_control_rec& sc);
int mail_fs_close(send_control_rec& sc);

// The eleven fields in their order, HOPCOUNT from the context; 0, or -1 after
// printing one report line.
int mail_write_fields(send_control_rec& sc, const letter_rec& letter, const uint8_t* key,
                      const Context& context);
// 0, the create code, or -1.
int mail_write_file(const letter_rec& letter, std::string_view path, const Context& context);
// Writes MAI\MAx\<id>.MAI below the current directory with copies 1; deletes
// the partly written file when the result is not 0.
int mail_save_letter(letter_rec& letter, std::string_view mail_id, const Context& context);

// mail_save_letter in two halves, so that the caller can go on while the file
// is made: the begin half builds the file's bytes and, where the platform
// writes new files on its threads, hands them over; the end half waits for
// the file and gives mail_save_letter's result, with its report lines and
// its delete of a partly written file. Otherwise (or for a letter too large
// to hold whole) the begin half saves the letter itself. Until the end half
// the letter's name must not be used.
struct pending_save {
    std::string path;
    long ticket = 0;   // 0: saved already, result tells how
    int result = 0;
    // Where each run of the letter writer's writes with one report context
    // ends in the file, with that context.
    std::vector<uint32_t> ends;
    std::vector<const char*> contexts;
};
void mail_save_letter_begin(letter_rec& letter, std::string_view mail_id, const Context& context,
                            pending_save& save);
int mail_save_letter_end(pending_save& save);

// ---------------------------------------------------------------------------
// Reader

constexpr int RCV_SUCCESS = 0;
constexpr int RCV_OPEN_ERR = -99;
constexpr int RCV_NO_OPEN = -2;
constexpr int RCV_CLS_ERR = -3;
constexpr int RCV_DATA_ERR = -4;
constexpr int RCV_END_DATA = -5;
constexpr int RCV_BLK_ERR = -6;   // produced by no operation
constexpr int RCV_NO_SET = -7;
constexpr int RCV_NO_FIELD = -8;
constexpr int RCV_MODE_ERR = -9;
constexpr int RCV_UPD_ERR = -10;
constexpr int RCV_END_MESS = -11;
constexpr int RCV_WRT_ERR = -12;

// Sharing of mail_fp_open.
constexpr uint8_t RCV_SHARE_READ = 0;    // read only, deny nobody
constexpr uint8_t RCV_SHARE_UPDATE = 1;  // read and write, deny other writers

constexpr size_t MAIL_READ_BUFFER_SIZE = 1024;
constexpr size_t MAIL_ITEM_BUFFER_SIZE = 512;  // the most of any item a letter keeps

// The read control block. mail_fp_prepare clears it and gives it its buffer.
struct read_control_rec {
    int file = 0;
    uint8_t sharing = RCV_SHARE_READ;
    uint16_t format = 0;
    uint32_t start = 0;
    uint32_t end = 0;          // header size + total length, relative to start
    bool at_start = false;     // the next mail_fp_set_field begins at the message header
    uint16_t marker = 0;
    uint16_t code = 0;
    uint16_t item_type = 0;
    uint16_t header_size = 0;
    uint32_t content_length = 0;
    uint32_t field_start = 0;
    uint32_t position = 0;
    uint32_t last_length = 0;
    uint32_t last_data = 0;
    uint32_t items_read = 0;
    Bytes buffer;              // MAIL_READ_BUFFER_SIZE bytes from mail_alloc
    size_t buffer_index = 0;
    size_t buffer_fill = 0;
    bool buffer_to_end = false;  // the buffer was filled up to the end of the file
};

// The report text of an RCV_ code ("UNKNOWN" for any other value).
const char* mail_fp_text(int code);
// With the trace switch on (KORVANI_TRACE=1) prints the context, one blank,
// the code's report text and CR LF; silent otherwise.
void mail_fp_report(std::string_view context, int code);

// Clears the block and gives it its buffer; false when memory ran out (the
// allocation has printed its message).
bool mail_fp_prepare(read_control_rec& rc);

int mail_fp_open(read_control_rec& rc, std::string_view path, uint8_t sharing);
int mail_fp_close(read_control_rec& rc);
int mail_fp_set_field(read_control_rec& rc, int code);
// capacity: in, the buffer's size; out, the item's full data length.
int mail_fp_next(read_control_rec& rc, uint8_t* buffer, uint32_t& capacity);
int mail_fp_update(read_control_rec& rc, const uint8_t* data, uint32_t length);

// The buffered input underneath. mail_fp_read: 1 all delivered, 0 the file
// ended first, negative when a read failed. mail_fp_seek: 1, or 0 when the
// file could not be positioned. mail_get_length: 1, 0 at the end of the file,
// negative for a failed read or a malformed count.
int mail_fp_read(read_control_rec& rc, uint8_t* out, size_t count);
int mail_fp_seek(read_control_rec& rc, uint32_t position);
int mail_get_length(read_control_rec& rc, uint32_t& value, uint16_t* header_size);

// 0; in mode COPIES the count written or 0; otherwise a negative code (-99
// when the file cannot be opened). A version 1 letter is unmasked with the
// context's mask and its bare addresses qualified with its names.
int mail_read_letter(letter_rec& letter, std::string_view path, int mode, const Context& context);
int mail_read_fields(read_control_rec& rc, letter_rec& letter, int code, const Context& context);
int mail_update_copies(read_control_rec& rc, letter_rec& letter);
// Makes the COPIES of a whole letter of the current format the given count,
// reading and rewriting it in one open. 0 when the letter holds the count,
// negative when it cannot be opened, read or rewritten or is not such a
// letter.
int mail_set_copies(std::string_view path, int count);
// 1 added, 0 out of memory, or a negative RCV_ code.
int process_attach(letter_rec& letter, read_control_rec& rc, const uint8_t* item,
                   uint32_t length);
// Rewrites the zero-terminated version 1 address in buffer (capacity bytes)
// as the kind byte 2 and a qualified address, zero-terminated, a bare name
// qualified with the context's network and postoffice; returns the new length
// (kind byte included).
size_t mail_qualify_address(uint8_t* buffer, size_t capacity, const Context& context);
// Releases everything the letter holds and marks it as read from a file.
void mail_reset_letter(letter_rec& letter);

// ---------------------------------------------------------------------------
// Support

// A zero-filled block, or none after printing CR LF "Error getting memory"
// (every time it fails).
std::optional<Bytes> mail_alloc(size_t size);

struct id_file_node {
    uint32_t id = 0;
    uint16_t entries = 0;  // mailbag entries (size / 116) for a "*.mbg" listing, else 0
};
using id_file_list = std::vector<id_file_node>;

// The identifiers of the ordinary files of the current directory matching
// pattern whose names are exactly 12 characters, in the reverse of the order
// the directory search returned them. Empty when memory ran out.
id_file_list list_id_files(std::string_view pattern);

// Eight characters read as hexadecimal digits of upper case (characters past
// the end of a shorter text count as zero bytes).
uint32_t parse_object_id(std::string_view text);
// Decimal digits up to the first non-digit, of at most count characters (0:
// the whole text).
int16_t parse_decimal(std::string_view text, size_t count);

// The letter's date in the country's order and separator, "%02d" each.
std::string date_text(const letter_date& date);
// "%02d:%02d", hour and minute.
std::string time_text(const letter_date& date);

// ---------------------------------------------------------------------------
// Letter header block

constexpr size_t HEADER_LINE_WIDTH = 79;
constexpr size_t HEADER_CUT_COLUMN = 78;  // nothing is written at or past this column
constexpr size_t HEADER_BASE_LINES = 9;

// Puts the printed header block in front of the letter's text lines. 1; 0 when
// memory ran out while the nine base lines were made (the text is unchanged).
int letter_header_block(letter_rec& letter);

}  // namespace mail
