#include "dblib/mailbag.h"

#include "dblib/bytes.h"
#include "dblib/control.h"
#include "dblib/dbfile.h"

namespace db {

namespace {

int16_t get_signed16(const uint8_t* p) { return static_cast<int16_t>(get16(p)); }

// One more letter; the count never turns to 0 or negative when it overflows.
void count_one_more(uint8_t* field) {
    int value = get_signed16(field) + 1;
    if (value <= 0 || value > INT16_MAX) value = 1;
    put16(field, static_cast<uint16_t>(value));
}

bool read_exact(int handle, uint8_t* buffer, long count) {
    return plat::read_file(handle, buffer, count) == count;
}

bool write_exact(int handle, const uint8_t* buffer, long count) {
    return plat::write_file(handle, buffer, count) == count;
}

}  // namespace

bool key_slot_in_use(const mailbag_key_rec& key, long slot) {
    if (slot < 0 || slot >= mailbag_key_rec::BITMAP_SLOTS) return true;
    uint8_t byte = key.bytes[mailbag_key_rec::BITMAP + static_cast<size_t>(slot / 8)];
    return (byte & (0x80 >> (slot % 8))) == 0;
}

long key_take_slot(mailbag_key_rec& key) {
    long slot = -1;
    for (size_t i = 0; i < mailbag_key_rec::BITMAP_SIZE; ++i) {
        uint8_t& byte = key.bytes[mailbag_key_rec::BITMAP + i];
        if (byte == 0) continue;
        int bit = 0;
        while ((byte & (0x80 >> bit)) == 0) ++bit;
        byte = static_cast<uint8_t>(byte & ~(0x80 >> bit));
        slot = 8 * static_cast<long>(i) + bit;
        break;
    }
    count_one_more(&key.bytes[mailbag_key_rec::NEW_COUNT]);
    count_one_more(&key.bytes[mailbag_key_rec::PENDING_COUNT]);
    return slot;
}

namespace {

MailbagResult failed(MailbagAdd status) { return MailbagResult{status, -1, ""}; }

// A failed write: the host's reason goes with it.
MailbagResult write_failed(MailbagAdd status) { return MailbagResult{status, -1, plat::last_error_text()}; }

MailbagResult added(long slot) { return MailbagResult{MailbagAdd::Added, slot, ""}; }

}  // namespace

MailbagResult mailbag_add_entry(std::string_view dir, std::string_view base_name,
                                const mailbag_entry_rec& entry) {
    constexpr long ENTRY = static_cast<long>(mailbag_entry_rec::SIZE);
    constexpr long KEY = static_cast<long>(mailbag_key_rec::SIZE);

    // The key stays open, other writers denied, until the key is written back:
    // that is what keeps two stations from taking the same slot.
    OpenFile key_file(open_record_file(build_db_path(dir, base_name, ".KEY"), MAILBAG_CHANGE_MODE));
    if (!key_file.is_open()) return failed(MailbagAdd::KeyOpenFailed);

    mailbag_key_rec key;
    if (!read_exact(key_file.handle, key.bytes.data(), KEY)) return failed(MailbagAdd::KeyShort);
    if (plat::seek_file(key_file.handle, 0, plat::SEEK_FROM_START) != 0) return failed(MailbagAdd::KeySeekFailed);

    MailbagResult result = failed(MailbagAdd::EntryFailed);
    OpenFile entry_file(open_record_file(build_db_path(dir, base_name, ".MBG"), MAILBAG_CHANGE_MODE));
    if (entry_file.is_open()) {
        const int h = entry_file.handle;
        // The slot is taken in a copy, so that a failed write leaves it free
        // and the counts as they were.
        mailbag_key_rec changed = key;
        long slot = key_take_slot(changed);
        long position;
        if (slot >= 0) {
            position = plat::seek_file(h, slot * ENTRY, plat::SEEK_FROM_START);
        } else {
            // Appended after the last whole entry: a piece left by an earlier
            // short write is not an entry (readers take whole entries only),
            // and writing after it would put this entry and every later one
            // out of step with its slot.
            long end = plat::seek_file(h, 0, plat::SEEK_FROM_END);
            position = end < 0 ? -1 : plat::seek_file(h, end / ENTRY * ENTRY, plat::SEEK_FROM_START);
        }
        if (position >= 0 && write_exact(h, entry.bytes.data(), ENTRY)) {
            result = added(position / ENTRY);
            put16(&changed.bytes[mailbag_key_rec::LAST_SLOT], static_cast<uint16_t>(result.value));
            key = changed;
        } else if (position >= 0) {
            result = write_failed(MailbagAdd::EntryFailed);
        }
        entry_file.close();
    }

    if (result.is(MailbagAdd::Added) && !write_exact(key_file.handle, key.bytes.data(), KEY)) {
        result = write_failed(MailbagAdd::KeyWriteFailed);
    }
    return result;
}

MailbagResult mailbag_add_entry(std::string_view base_name, const mailbag_entry_rec& entry) {
    return mailbag_add_entry("", base_name, entry);
}

void mailbag_hold::release() {
    entry_file.close();
    key_file.close();
    appended_end = -1;
}

MailbagResult mailbag_add_entry(mailbag_hold& hold, std::string_view dir, std::string_view base_name,
                                const mailbag_entry_rec& entry) {
    constexpr long ENTRY = static_cast<long>(mailbag_entry_rec::SIZE);
    constexpr long KEY = static_cast<long>(mailbag_key_rec::SIZE);

    if (!hold.key_file.is_open()) {
        hold.release();
        hold.key_file = OpenFile(open_record_file(build_db_path(dir, base_name, ".KEY"), MAILBAG_CHANGE_MODE));
        if (!hold.key_file.is_open()) {
            hold.key_file.handle = 0;
            return failed(MailbagAdd::KeyOpenFailed);
        }
        if (!read_exact(hold.key_file.handle, hold.key.bytes.data(), KEY)) {
            hold.release();
            return failed(MailbagAdd::KeyShort);
        }
    }
    if (plat::seek_file(hold.key_file.handle, 0, plat::SEEK_FROM_START) != 0) {
        hold.release();
        return failed(MailbagAdd::KeySeekFailed);
    }
    if (!hold.entry_file.is_open()) {
        hold.entry_file = OpenFile(open_record_file(build_db_path(dir, base_name, ".MBG"), MAILBAG_CHANGE_MODE));
        if (!hold.entry_file.is_open()) {
            hold.entry_file.handle = 0;
            hold.release();
            return failed(MailbagAdd::EntryFailed);
        }
    }
    const int h = hold.entry_file.handle;

    // As in the single add: the slot is taken in a copy, and an entry goes
    // after the last whole entry when no slot is free.
    mailbag_key_rec changed = hold.key;
    long slot = key_take_slot(changed);
    long position;
    if (slot >= 0) {
        position = plat::seek_file(h, slot * ENTRY, plat::SEEK_FROM_START);
    } else if (hold.appended_end >= 0) {
        // Nobody else writes the file while it is held: the handle still
        // stands at the end the last entry appended left, a whole entry.
        position = hold.appended_end;
    } else {
        long end = plat::seek_file(h, 0, plat::SEEK_FROM_END);
        position = end < 0 ? -1 : plat::seek_file(h, end / ENTRY * ENTRY, plat::SEEK_FROM_START);
    }
    hold.appended_end = -1;
    if (position < 0) {
        hold.release();
        return failed(MailbagAdd::EntryFailed);
    }
    if (!write_exact(h, entry.bytes.data(), ENTRY)) {
        MailbagResult result = write_failed(MailbagAdd::EntryFailed);
        hold.release();
        return result;
    }
    if (slot < 0) hold.appended_end = position + ENTRY;
    const long stored = position / ENTRY;
    put16(&changed.bytes[mailbag_key_rec::LAST_SLOT], static_cast<uint16_t>(stored));
    if (!write_exact(hold.key_file.handle, changed.bytes.data(), KEY)) {
        MailbagResult result = write_failed(MailbagAdd::KeyWriteFailed);
        hold.release();
        return result;
    }
    hold.key = changed;
    return added(stored);
}

bool gen_mailbag(const Options& options, std::string_view dir, std::string_view base_name) {
    // update may meet a mailbag that a stopped run, or the mail programs,
    // already made: it is kept as it is.
    const bool keep_existing = options.keep_existing;

    std::string entry_path = build_db_path(dir, base_name, ".MBG");
    if (!(keep_existing && file_exists(entry_path))) {
        if (!OpenFile(create_record_file(entry_path)).is_open()) return false;
    }

    std::string key_path = build_db_path(dir, base_name, ".KEY");
    if (keep_existing && file_exists(key_path)) return true;
    OpenFile key_file(create_record_file(key_path));
    if (!key_file.is_open()) return false;
    mailbag_key_rec key;
    return write_exact(key_file.handle, key.bytes.data(), static_cast<long>(key.bytes.size()));
}

bool gen_admin_mailbag(const Options& options, std::string_view dir, std::string& id_text) {
    if (!draw_object_id(options, dir, COUNTER_OBJECT, id_text)) return false;
    return gen_mailbag(options, dir, id_text);
}

}  // namespace db
