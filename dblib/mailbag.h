// Mailbags: the entry file MBG\name.MBG and its key file KEY\name.KEY.
//
// The entry file is an array of 116-byte entries without a header; slot s is
// the entry at 116 * s. The key file is one 560-byte record that counts the
// letters and marks the slots whose entries were given up, so that they can be
// reused. Every change to a mailbag is made while its key file is held with
// other writers denied: that open is the only exclusion between the programs
// of the postoffice's stations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dblib/dbfile.h"
#include "dblib/result.h"
#include "platform/platform.h"

namespace db {

// One entry of an entry file. Bytes this system does not interpret are carried
// over unchanged, so an entry is always handled as its whole 116 bytes.
struct mailbag_entry_rec {
    static constexpr size_t SIZE = 116;
    static constexpr size_t SENDER = 2;  // mailbox name, text
    static constexpr size_t SENDER_WIDTH = 11;
    static constexpr size_t SUBJECT = 13;  // text; bytes after its end not interpreted
    static constexpr size_t SUBJECT_WIDTH = 54;
    static constexpr size_t MAIL_ID = 67;  // the mail file's id, eight hex digits
    static constexpr size_t MAIL_ID_WIDTH = 9;
    std::array<uint8_t, SIZE> bytes{};
};

// The whole of a key file.
struct mailbag_key_rec {
    static constexpr size_t SIZE = 560;
    static constexpr size_t NEW_COUNT = 0;      // signed word, collected by the mail programs
    static constexpr size_t PENDING_COUNT = 2;  // signed word
    static constexpr size_t BITMAP = 4;         // a 1 bit marks a slot free for reuse
    static constexpr size_t BITMAP_SIZE = 512;
    static constexpr long BITMAP_SLOTS = 8 * static_cast<long>(BITMAP_SIZE);  // 4096
    static constexpr size_t FLAGS = 516;      // word, 0 when written by this system
    static constexpr size_t LAST_SLOT = 520;  // word: the slot added most recently
    std::array<uint8_t, SIZE> bytes{};
};

// Both files are opened for reading and writing, other writers denied, while a
// mailbag changes.
constexpr AccessCode MAILBAG_CHANGE_MODE = access_code(plat::ACCESS_READ_WRITE | plat::SHARE_DENY_WRITE);

// True when the slot's bit is 0: in use, or never used. Slots the bitmap cannot
// mark (4096 and on) are always in use.
bool key_slot_in_use(const mailbag_key_rec& key, long slot);

// Takes the first slot marked free (lowest byte, most significant bit first),
// clears its bit and returns its number, or -1 when none is marked. Either way
// adds one to both counts; a count that this makes 0 or negative becomes 1.
long key_take_slot(mailbag_key_rec& key);

// How an add ended.
enum class MailbagAdd {
    Added,           // the entry stands in the slot of the result's value
    EntryFailed,     // entry file cannot be opened, positioned or written
    KeySeekFailed,   // key file cannot be positioned at its start
    KeyOpenFailed,   // key file missing, or held by another station
    KeyShort,        // key file shorter than 560 bytes, or its read failed
    KeyWriteFailed,  // the entry stands, but the key could not be written back
};
using MailbagResult = Result<MailbagAdd>;

// Adds an entry to the mailbag of that base name under the data directory
// ("" for the current directory). Added with the slot it was stored in as the
// value; a failed write carries the host's reason. A free slot of the key is
// reused; otherwise the entry is appended. A failure before the entry is
// stored leaves the key as it was. Prints nothing.
MailbagResult mailbag_add_entry(std::string_view dir, std::string_view base_name,
                                const mailbag_entry_rec& entry);
// The same in the current directory.
MailbagResult mailbag_add_entry(std::string_view base_name, const mailbag_entry_rec& entry);

// A mailbag held for a run of adds: its key file, other writers denied, and
// its entry file stay open, and the key is kept as last written. Nobody else
// can change the key while it is held, so each add writes its entry and then
// the key, exactly the bytes and in the order of mailbag_add_entry, without
// opening either file again. The hold is released by a failed add (the next
// add takes it afresh, reading the key from the file) and by release(); the
// mailbag's files are not to be opened otherwise while it is held.
struct mailbag_hold {
    OpenFile key_file;
    OpenFile entry_file;
    mailbag_key_rec key;
    // The entry file's end, where its handle stands after an entry was
    // appended; -1 when the handle stands elsewhere.
    long appended_end = -1;
    mailbag_hold() = default;
    mailbag_hold(const mailbag_hold&) = delete;
    mailbag_hold& operator=(const mailbag_hold&) = delete;
    void release();
};

// mailbag_add_entry on a held mailbag, taking the hold first when it is not
// held; the same results.
MailbagResult mailbag_add_entry(mailbag_hold& hold, std::string_view dir, std::string_view base_name,
                                const mailbag_entry_rec& entry);

// A new mailbag under the data directory ("" for the current directory): an
// empty entry file and a key of 560 zero bytes, both made afresh; under
// options that keep existing files each is made only when it is missing, and
// an existing one counts as done.
bool gen_mailbag(const Options& options, std::string_view dir, std::string_view base_name);
// Draws the administrator's mailbag identifier and makes the mailbag.
bool gen_admin_mailbag(const Options& options, std::string_view dir, std::string& id_text);

}  // namespace db
