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

long mailbag_add_entry(std::string_view dir, std::string_view base_name,
                       const mailbag_entry_rec& entry) {
    constexpr long ENTRY = static_cast<long>(mailbag_entry_rec::SIZE);
    constexpr long KEY = static_cast<long>(mailbag_key_rec::SIZE);

    // The key stays open, other writers denied, until the key is written back:
    // that is what keeps two stations from taking the same slot.
    int key_file = open_record_file(build_db_path(dir, base_name, ".KEY"), MAILBAG_CHANGE_MODE);
    if (key_file <= 0) return MAILBAG_KEY_OPEN_FAILED;

    mailbag_key_rec key;
    if (!read_exact(key_file, key.bytes.data(), KEY)) {
        close_record_file(key_file);
        return MAILBAG_KEY_SHORT;
    }
    if (plat::seek_file(key_file, 0, plat::SEEK_FROM_START) != 0) {
        close_record_file(key_file);
        return MAILBAG_KEY_SEEK_FAILED;
    }

    long result = MAILBAG_ENTRY_FAILED;
    int entry_file = open_record_file(build_db_path(dir, base_name, ".MBG"), MAILBAG_CHANGE_MODE);
    if (entry_file > 0) {
        // The slot is taken in a copy, so that a failed write leaves it free
        // and the counts as they were.
        mailbag_key_rec changed = key;
        long slot = key_take_slot(changed);
        long position;
        if (slot >= 0) {
            position = plat::seek_file(entry_file, slot * ENTRY, plat::SEEK_FROM_START);
        } else {
            // Appended after the last whole entry: a piece left by an earlier
            // short write is not an entry (readers take whole entries only),
            // and writing after it would put this entry and every later one
            // out of step with its slot.
            long end = plat::seek_file(entry_file, 0, plat::SEEK_FROM_END);
            position = end < 0 ? -1
                               : plat::seek_file(entry_file, end / ENTRY * ENTRY, plat::SEEK_FROM_START);
        }
        if (position >= 0 && write_exact(entry_file, entry.bytes.data(), ENTRY)) {
            result = position / ENTRY;
            put16(&changed.bytes[mailbag_key_rec::LAST_SLOT], static_cast<uint16_t>(result));
            key = changed;
        }
        close_record_file(entry_file);
    }

    if (result >= 0 && !write_exact(key_file, key.bytes.data(), KEY)) result = MAILBAG_KEY_WRITE_FAILED;
    close_record_file(key_file);
    return result;
}

long mailbag_add_entry(std::string_view base_name, const mailbag_entry_rec& entry) {
    return mailbag_add_entry("", base_name, entry);
}

void mailbag_hold::release() {
    if (entry_file > 0) close_record_file(entry_file);
    if (key_file > 0) close_record_file(key_file);
    entry_file = key_file = 0;
    appended_end = -1;
}

long mailbag_add_entry(mailbag_hold& hold, std::string_view dir, std::string_view base_name,
                       const mailbag_entry_rec& entry) {
    constexpr long ENTRY = static_cast<long>(mailbag_entry_rec::SIZE);
    constexpr long KEY = static_cast<long>(mailbag_key_rec::SIZE);

    if (hold.key_file <= 0) {
        hold.release();
        hold.key_file = open_record_file(build_db_path(dir, base_name, ".KEY"), MAILBAG_CHANGE_MODE);
        if (hold.key_file <= 0) {
            hold.key_file = 0;
            return MAILBAG_KEY_OPEN_FAILED;
        }
        if (!read_exact(hold.key_file, hold.key.bytes.data(), KEY)) {
            hold.release();
            return MAILBAG_KEY_SHORT;
        }
    }
    if (plat::seek_file(hold.key_file, 0, plat::SEEK_FROM_START) != 0) {
        hold.release();
        return MAILBAG_KEY_SEEK_FAILED;
    }
    if (hold.entry_file <= 0) {
        hold.entry_file = open_record_file(build_db_path(dir, base_name, ".MBG"), MAILBAG_CHANGE_MODE);
        if (hold.entry_file <= 0) {
            hold.entry_file = 0;
            hold.release();
            return MAILBAG_ENTRY_FAILED;
        }
    }

    // As in the single add: the slot is taken in a copy, and an entry goes
    // after the last whole entry when no slot is free.
    mailbag_key_rec changed = hold.key;
    long slot = key_take_slot(changed);
    long position;
    if (slot >= 0) {
        position = plat::seek_file(hold.entry_file, slot * ENTRY, plat::SEEK_FROM_START);
    } else if (hold.appended_end >= 0) {
        // Nobody else writes the file while it is held: the handle still
        // stands at the end the last entry appended left, a whole entry.
        position = hold.appended_end;
    } else {
        long end = plat::seek_file(hold.entry_file, 0, plat::SEEK_FROM_END);
        position = end < 0 ? -1
                           : plat::seek_file(hold.entry_file, end / ENTRY * ENTRY, plat::SEEK_FROM_START);
    }
    hold.appended_end = -1;
    if (position < 0 || !write_exact(hold.entry_file, entry.bytes.data(), ENTRY)) {
        hold.release();
        return MAILBAG_ENTRY_FAILED;
    }
    if (slot < 0) hold.appended_end = position + ENTRY;
    long result = position / ENTRY;
    put16(&changed.bytes[mailbag_key_rec::LAST_SLOT], static_cast<uint16_t>(result));
    if (!write_exact(hold.key_file, changed.bytes.data(), KEY)) {
        hold.release();
        return MAILBAG_KEY_WRITE_FAILED;
    }
    hold.key = changed;
    return result;
}

bool gen_mailbag(std::string_view dir, std::string_view base_name) {
    // update may meet a mailbag that a stopped run, or the mail programs,
    // already made: it is kept as it is.
    bool keep_existing = selected_program() == Program::Update;

    std::string entry_path = build_db_path(dir, base_name, ".MBG");
    if (!(keep_existing && file_exists(entry_path))) {
        int entry_file = create_record_file(entry_path);
        if (entry_file <= 0) return false;
        close_record_file(entry_file);
    }

    std::string key_path = build_db_path(dir, base_name, ".KEY");
    if (keep_existing && file_exists(key_path)) return true;
    int key_file = create_record_file(key_path);
    if (key_file <= 0) return false;
    mailbag_key_rec key;
    bool written = write_exact(key_file, key.bytes.data(), static_cast<long>(key.bytes.size()));
    close_record_file(key_file);
    return written;
}

bool gen_admin_mailbag(std::string_view dir, std::string& id_text) {
    if (!draw_object_id(dir, COUNTER_OBJECT, id_text)) return false;
    return gen_mailbag(dir, id_text);
}

}  // namespace db
