// The mailbags, letters and attachments of a version 1.0 database, moved into
// the MBG, KEY, MAI and ATT subdirectories.
//
// COPIES of a converted letter counts the entries of the new mailbags that
// refer to it: the count starts from the entries that stood in the new
// mailbags when the run began and grows with every entry added, and the letter
// is rewritten whenever its count changes. An entry that stood in its new
// mailbag before the run began (a repeated run after a stop) is neither added
// nor counted again. A version 1.0 letter, attachment, mailbag or key file is
// deleted only when everything in it reached the new tree or was dropped on
// purpose, and only once that is durable: the files go in bounded batches
// after a sync (retire_in_batch), so that a power cut that keeps the deletes
// but loses data written since the last sync loses no letter. Otherwise it
// stays: in place when one of the run's own calls
// failed (the mailbag is unfinished, and the next run walks it again), for
// the holding directory when what it holds cannot be converted.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "dblib/mailbag.h"
#include "mailfile/mail.h"
#include "platform/ascii.h"
#include "update/convert_internal.h"
#include "update/journal.h"
#include "update/v1copy.h"

namespace upd {

namespace {

using EntryBytes = std::string;  // the whole 116 bytes of an entry

const char* const WELCOME_SENDER = "KRV";
const char* const WELCOME_SUBJECT = "Welcome to mail system";

std::string lower_id(std::string id) {
    return plat::to_lower(id);
}

std::string mail_id_of(const db::mailbag_entry_rec& entry) {
    return db::get_text(entry.bytes.data() + db::mailbag_entry_rec::MAIL_ID,
                        db::mailbag_entry_rec::MAIL_ID_WIDTH);
}

EntryBytes entry_bytes(const db::mailbag_entry_rec& entry) {
    return EntryBytes(reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size());
}

// Reads a key file; the bytes it lacks count as zero (slots in use). False
// when it cannot be opened or read.
bool read_key(const std::string& path, db::mailbag_key_rec& key) {
    key = db::mailbag_key_rec{};
    db::OpenFile file(db::open_record_file(db::UPDATE_OPTIONS, path, db::Mode::Read));
    if (!file.is_open()) return false;
    long size = static_cast<long>(key.bytes.size());
    return read_record(file.handle, key.bytes.data(), size) != RecordRead::Failed;
}

// A version 1.0 key held open for reading, other writers denied, while its
// mailbag is walked: the mail programs change a key only while they hold it
// for writing, so the key read once when the hold is taken stays what the
// file holds until the hold ends.
struct HeldKey {
    db::OpenFile file;
    db::mailbag_key_rec key;
    // Takes the hold and reads the key (the bytes it lacks count as zero,
    // slots in use). False when it cannot be opened or read.
    bool take(const std::string& path) {
        key = db::mailbag_key_rec{};
        file = db::OpenFile(db::open_record_file(db::UPDATE_OPTIONS, path, db::Mode::Read));
        if (!file.is_open()) return false;
        long size = static_cast<long>(key.bytes.size());
        return read_record(file.handle, key.bytes.data(), size) != RecordRead::Failed;
    }
    void release() { file.close(); }
};

// The entries in use of a version 2.0 mailbag.
std::vector<EntryBytes> new_mailbag_entries(std::string_view base_name) {
    std::vector<EntryBytes> entries;
    db::mailbag_key_rec key;
    read_key(db::build_db_path("", base_name, ".KEY"), key);
    db::OpenFile file(
        db::open_record_file(db::UPDATE_OPTIONS, db::build_db_path("", base_name, ".MBG"), db::Mode::Read));
    if (!file.is_open()) return entries;
    for (long slot = 0;; ++slot) {
        db::mailbag_entry_rec entry;
        long got = plat::read_file(file.handle, entry.bytes.data(), static_cast<long>(entry.bytes.size()));
        if (got != static_cast<long>(entry.bytes.size())) break;
        if (db::key_slot_in_use(key, slot)) entries.push_back(entry_bytes(entry));
    }
    return entries;
}

// A count for each letter identifier (eight hexadecimal digits), in eight
// bytes a letter: an open-addressing table that doubles when half full.
class LetterCounts {
public:
    // The count, or 0 for a letter not counted; adds nothing.
    int count_of(std::string_view id_text) const {
        if (slots_.empty()) return 0;
        uint32_t id = static_cast<uint32_t>(std::strtoul(std::string(id_text).c_str(), nullptr, 16));
        const Slot& slot = find(slots_, id);
        return slot.count < 0 ? 0 : slot.count;
    }

    int& operator[](std::string_view id_text) {
        uint32_t id = static_cast<uint32_t>(std::strtoul(std::string(id_text).c_str(), nullptr, 16));
        if ((used_ + 1) * 2 > slots_.size()) grow();
        Slot& slot = find(slots_, id);
        if (slot.count < 0) {
            slot = Slot{id, 0};
            ++used_;
        }
        return slot.count;
    }

private:
    struct Slot {
        uint32_t id = 0;
        int32_t count = -1;  // -1: an empty slot
    };
    std::vector<Slot> slots_;
    size_t used_ = 0;

    template <typename Slots>
    static auto find(Slots& slots, uint32_t id) -> decltype(slots[0]) {
        size_t mask = slots.size() - 1;
        for (size_t at = (id * 2654435761u) & mask;; at = (at + 1) & mask) {
            if (slots[at].count < 0 || slots[at].id == id) return slots[at];
        }
    }
    void grow() {
        std::vector<Slot> bigger(slots_.empty() ? 1024 : slots_.size() * 2);
        for (const Slot& s : slots_) {
            if (s.count >= 0) find(bigger, s.id) = s;
        }
        slots_.swap(bigger);
    }
};

struct MailRun {
    // The run's journal, told of a mailbag left for the next run.
    Journal& journal;
    // What the letters are read and written with.
    const mail::Context& letters;
    // Entries of the new mailbags that refer to each letter.
    LetterCounts references = {};
    // The letters that stood in the MAI directories when the step began,
    // sorted; listed false when a directory could not be read, and every
    // letter is then looked up.
    std::vector<uint32_t> letters_before = {};
    bool listed = false;
};

// Lists the letters of the sixteen MAI directories once, so that a letter
// that neither stood there nor was saved by this step is not looked up: the
// identifiers of the version 1.0 letters are not drawn again for new ones,
// so no other program makes such a letter meanwhile.
void list_letters_before(MailRun& run) {
    run.listed = true;
    for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"}) {
        std::string pattern = db::build_db_path("", digit, ".MAI");
        pattern.replace(pattern.size() - 5, 5, "*.*");
        plat::FindState search;
        // Every directory but a root lists "." and "..": a search that finds
        // nothing could not read the directory.
        if (!plat::find_first(pattern, plat::ATTR_DIRECTORY, search)) {
            run.listed = false;
            break;
        }
        do {
            const plat::FindEntry& e = search.entry;
            if ((e.attributes & plat::ATTR_DIRECTORY) || e.name.size() != 12 || e.name.compare(8, 4, ".MAI") != 0 ||
                !is_hex_id(std::string_view(e.name).substr(0, 8))) {
                continue;
            }
            run.letters_before.push_back(static_cast<uint32_t>(std::strtoul(e.name.substr(0, 8).c_str(), nullptr, 16)));
        } while (plat::find_next(search));
    }
    if (!run.listed) {
        run.letters_before.clear();
        return;
    }
    std::sort(run.letters_before.begin(), run.letters_before.end());
}

// False only for a letter that cannot be in the tree: it stood in no MAI
// directory when the step began and this step kept none of its saves (every
// letter it keeps is counted by an entry).
bool may_be_in_tree(const MailRun& run, const std::string& mail_id) {
    if (!run.listed || run.references.count_of(lower_id(mail_id)) > 0) return true;
    uint32_t id = static_cast<uint32_t>(std::strtoul(mail_id.c_str(), nullptr, 16));
    return std::binary_search(run.letters_before.begin(), run.letters_before.end(), id);
}

void count_references(MailRun& run) {
    plat::FindState search;
    if (!plat::find_first("MBG\\*.MBG", 0, search)) return;
    do {
        const std::string& name = search.entry.name;
        if (name.size() <= 4) continue;
        std::string base = name.substr(0, name.size() - 4);
        for (const EntryBytes& bytes : new_mailbag_entries(base)) {
            db::mailbag_entry_rec entry;
            std::memcpy(entry.bytes.data(), bytes.data(), entry.bytes.size());
            std::string id = mail_id_of(entry);
            if (is_hex_id(id)) ++run.references[lower_id(id)];
        }
    } while (plat::find_next(search));
}

// Reads the letter's COPIES and format. False when the letter cannot be
// read; a letter that is not a whole letter of the current format counts as
// unreadable.
bool read_stored_copies(const mail::Context& letters, const std::string& path, int& copies) {
    mail::letter_rec letter;
    int r = mail::mail_read_letter(letter, path, mail::MFORMAT, letters);
    copies = letter.copies;
    bool whole = letter.format == mail::MAIL_FORMAT_CURRENT;
    mail::mail_reset_letter(letter);
    return r == 0 && whole;
}

// Makes the letter's COPIES the given count. False when the letter cannot be
// read or rewritten.
bool set_copies(const std::string& path, int count) { return mail::mail_set_copies(path, count) == 0; }

std::string v1_name(uint32_t id) { return db::format_object_id(id) + ".MAI"; }

// True when the attachment's version 2.0 file is whole: it exists and, while
// the version 1.0 file is still there, has its length (re-encoding keeps every
// byte in its place).
bool attachment_in_tree(uint32_t id) {
    long have = file_size(db::build_db_path("", db::format_object_id(id), ".ATT"));
    if (have < 0) return false;
    long want = file_size(v1_name(id));
    return want < 0 || want == have;
}

struct MailbagWork {
    std::string id_text;
    int letters = 0;
    int attachments = 0;
    bool keep = false;  // an entry was not carried over: the old mailbag stays
    // A call of this run failed on a piece of the mailbag: the old mailbag
    // stays in place for the next run, and after an entry that could not be
    // added (stop) the walk goes no further, so that the entries after it
    // keep their order in the new mailbag.
    bool unfinished = false;
    bool stop = false;
    // Entries of the new mailbag that refer to each letter (by lower-case id).
    std::map<std::string, int> entries_by_letter;
    // The new mailbag, held from its first add until it is read or counted.
    db::mailbag_hold hold;
};

// A piece of the mailbag failed. True when a call of this run failed while
// the watch stood: the piece is left for the next run (and when its entry is
// not in the new mailbag, the walk stops there). Otherwise it failed on its
// data, as it will on every run: with keep the old mailbag stays for the
// holding directory.
bool piece_failed(MailbagWork& bag, bool call_failed, bool entry_missing, bool keep) {
    if (call_failed) {
        bag.unfinished = true;
        if (entry_missing) bag.stop = true;
        return true;
    }
    if (keep) bag.keep = true;
    return false;
}

long add_entry(MailbagWork& bag, const db::mailbag_entry_rec& entry) {
    const db::MailbagResult added = db::mailbag_add_entry(bag.hold, "", bag.id_text, entry);
    return added.is(db::MailbagAdd::Added) ? added.value : -1;
}

// After a failed add: true when the entry stands in the new mailbag all the
// same (its key could not be written back), so that it is counted.
bool entry_landed(MailbagWork& bag, const std::string& mail_id) {
    bag.hold.release();
    int now = 0;
    for (const EntryBytes& bytes : new_mailbag_entries(bag.id_text)) {
        db::mailbag_entry_rec entry;
        std::memcpy(entry.bytes.data(), bytes.data(), entry.bytes.size());
        if (lower_id(mail_id_of(entry)) == lower_id(mail_id)) ++now;
    }
    int& known = bag.entries_by_letter[lower_id(mail_id)];
    if (now <= known) return false;
    ++known;
    return true;
}

// The bytes a converted letter takes, near enough to bound a batch of the
// files retired.
long letter_bytes(const mail::letter_rec& letter) {
    long bytes = 256;  // the header and the fields' own framing
    for (const auto* list : {&letter.to, &letter.cc, &letter.text}) {
        for (const std::string& item : *list) bytes += static_cast<long>(item.size()) + 2;
    }
    for (const auto* field : {&letter.from, &letter.subject, &letter.priority}) {
        if (*field) bytes += static_cast<long>((*field)->size());
    }
    return bytes;
}

// A letter whose entry now stands in its new mailbag, while its version 1.0
// file is still there (a run stopped between saving and deleting it, or one
// of its attachments could not be converted): the attachments that did not
// reach the tree are converted, and the version 1.0 letter and attachments
// are retired. An attachment whose conversion fails on a call of this run
// keeps the letter in place, and the mailbag unfinished. A letter this run
// retired already (its batch has not gone yet) is whole in the tree.
void finish_v1_letter(Journal& journal, const mail::Context& letters, MailbagWork& bag, const std::string& mail_id,
                      const CallWatch& watch) {
    // By its name in upper case, as convert_v1_letter retires it.
    std::string v1_path = plat::to_upper(mail_id) + ".MAI";
    if (is_retired(journal, v1_path) || !is_plain_file(v1_path, nullptr)) return;
    mail::letter_rec letter;
    int r = mail::mail_read_letter(letter, v1_path, mail::ALL_FIELDS, letters);
    if (r != 0) {
        piece_failed(bag, watch.call_failed(), false, false);
        mail::mail_reset_letter(letter);
        return;
    }
    bool letter_done = true;
    for (const mail::attachment_rec& att : letter.attachments) {
        uint32_t id = mail::attachment_id(att);
        if (!is_plain_file(v1_name(id), nullptr)) continue;
        if (!attachment_in_tree(id)) {
            CallWatch attachment;
            if (!convert_attachment(id, letters.v1_mask)) {
                if (piece_failed(bag, attachment.call_failed(), false, false)) letter_done = false;
                continue;
            }
        }
        retire_in_batch(journal, v1_name(id), static_cast<long>(mail::attachment_size(att)));
    }
    if (letter_done) retire_in_batch(journal, v1_path, letter_bytes(letter));
    mail::mail_reset_letter(letter);
}

bool is_welcome_letter(const db::mailbag_entry_rec& entry) {
    std::string sender = db::get_text(entry.bytes.data() + db::mailbag_entry_rec::SENDER,
                                      db::mailbag_entry_rec::SENDER_WIDTH);
    std::string subject = db::get_text(entry.bytes.data() + db::mailbag_entry_rec::SUBJECT,
                                       db::mailbag_entry_rec::SUBJECT_WIDTH);
    return equal_no_case(sender, WELCOME_SENDER) || equal_no_case(subject, WELCOME_SUBJECT);
}

// The letter converted already: the entry is added and the count rewritten.
void add_to_converted_letter(MailRun& run, MailbagWork& bag, const db::mailbag_entry_rec& entry,
                             const std::string& mail_id, const std::string& v2_path, const CallWatch& watch) {
    plat::write_out(format_text("\r\n  Transferring %s", v2_path.c_str()));
    if (add_entry(bag, entry) >= 0) {
        ++bag.entries_by_letter[lower_id(mail_id)];
    } else if (!entry_landed(bag, mail_id)) {
        // An entry that stands although its key could not be written is
        // converted: the key is counted again once the mailbag is walked.
        plat::write_out(format_text("\r\nUnable to convert %s", v2_path.c_str()));
        piece_failed(bag, watch.call_failed(), true, true);
        return;
    }
    int count = ++run.references[lower_id(mail_id)];
    if (!set_copies(v2_path, count)) {
        // The next run finds the entry carried over and counts the letter
        // again from it.
        plat::write_out(format_text("\r\nError! Unable to convert %s", v2_path.c_str()));
        piece_failed(bag, watch.call_failed(), false, false);
        return;
    }
    ++bag.letters;
    finish_v1_letter(run.journal, run.letters, bag, mail_id, watch);
}

// A letter converted from its version 1.0 file in two halves, so that the
// next letters can be read and saved while this one's file is made (see
// convert_one_mailbag): the first half reads the letter, converts its
// attachments and hands its file over; the second, when its turn comes,
// writes what the first printed, waits for the file and adds the entry.
struct AheadLetter {
    db::mailbag_entry_rec entry;
    std::string mail_id;
    std::string lines;         // printed by the first half, written in the second
    bool call_failed = false;  // a call of this run failed in the first half
    int read = 0;              // what reading the letter gave
    std::vector<std::pair<uint32_t, long>> converted;  // attachments, with their sizes
    bool attachment_left = false;                      // for the next run, with the letter
    mail::pending_save save;
    long saved_bytes = 0;
};

void begin_v1_letter(MailRun& run, MailbagWork& bag, AheadLetter& a) {
    CallWatch watch;
    plat::OutCapture printed(a.lines);
    std::string v1_path = a.mail_id + ".MAI";
    plat::write_out(format_text("\r\n  Transferring %s", v1_path.c_str()));
    // The file is looked up by its name in upper case, the form the old
    // system's names have, so that finding it in the large data directory
    // takes one lookup; the texts name it as the entry does.
    const std::string v1_file = plat::to_upper(v1_path);
    mail::letter_rec letter;
    a.read = mail::mail_read_letter(letter, v1_file, mail::ALL_FIELDS, run.letters);
    if (a.read != 0) {
        mail::mail_reset_letter(letter);
        a.call_failed = watch.call_failed();
        return;
    }
    if (letter.format == 0) mail::letter_header_block(letter);

    // The old attachment files go only once the letter itself is in the tree
    // (each with its size, for the batch they go in).
    for (mail::attachment_rec& att : letter.attachments) {
        uint32_t id = mail::attachment_id(att);
        std::string name = v1_name(id);
        plat::write_out(format_text("\r\n  Transferring attachment %s", name.c_str()));
        plat::FindEntry found;
        if (!is_plain_file(name, &found)) {
            plat::write_out(format_text("\r\nAttachment %s does not exist\r\n", name.c_str()));
            continue;
        }
        mail::attachment_set_file_info(att, found.time, found.date, found.size);
        CallWatch attachment;
        if (convert_attachment(id, run.letters.v1_mask)) {
            a.converted.emplace_back(id, static_cast<long>(found.size));
        } else if (piece_failed(bag, attachment.call_failed(), false, false)) {
            a.attachment_left = true;
        }
    }

    mail::mail_save_letter_begin(letter, a.mail_id, run.letters, a.save);
    a.saved_bytes = letter_bytes(letter);
    mail::mail_reset_letter(letter);
    a.call_failed = watch.call_failed();
}

void end_v1_letter(MailRun& run, MailbagWork& bag, AheadLetter& a) {
    CallWatch watch;
    plat::write_out(a.lines);
    const std::string& mail_id = a.mail_id;
    const db::mailbag_entry_rec& entry = a.entry;
    std::string v1_path = mail_id + ".MAI";
    const std::string v1_file = plat::to_upper(v1_path);
    std::string v2_path = db::build_db_path("", mail_id, ".MAI");
    if (a.read != 0) {
        bool call_failed = a.call_failed || watch.call_failed();
        if (a.read == mail::RCV_OPEN_ERR) {
            plat::write_out(format_text("\r\nMail file %s does not exist", v1_path.c_str()));
            piece_failed(bag, call_failed, true, true);
        } else if (!is_welcome_letter(entry)) {
            plat::write_out(format_text("\r\nError! Unable to convert %s", v1_path.c_str()));
            piece_failed(bag, call_failed, true, true);
        } else {
            // An unreadable welcome letter is dropped on purpose.
            piece_failed(bag, call_failed, true, false);
        }
        return;
    }
    bag.attachments += static_cast<int>(a.converted.size());

    bool saved = mail::mail_save_letter_end(a.save) == 0;
    long added = saved ? add_entry(bag, entry) : -1;
    // An entry that stands although its key could not be written is
    // converted: the key is counted again once the mailbag is walked.
    bool landed = added >= 0 || (saved && entry_landed(bag, mail_id));
    if (!landed) {
        plat::write_out(format_text("\r\nUnable to convert mail file %s", v1_path.c_str()));
        if (run.references[lower_id(mail_id)] == 0) {
            // Nothing refers to the letter: it (when it was saved) and the
            // attachments converted for it leave the tree, and the version
            // 1.0 files stay.
            if (saved) plat::delete_file(v2_path);
            for (const auto& attachment : a.converted) {
                plat::delete_file(db::build_db_path("", db::format_object_id(attachment.first), ".ATT"));
            }
        }
        piece_failed(bag, a.call_failed || watch.call_failed(), true, true);
        return;
    }
    if (added >= 0) ++bag.entries_by_letter[lower_id(mail_id)];
    int count = ++run.references[lower_id(mail_id)];
    if (count != 1 && !set_copies(v2_path, count)) {
        // The version 1.0 letter stays: a repeated run finds the entry
        // carried over and counts the letter again from it.
        plat::write_out(format_text("\r\nError! Unable to convert %s", v2_path.c_str()));
        piece_failed(bag, a.call_failed || watch.call_failed(), false, false);
        return;
    }
    // The attachments before the letter: a run stopped in between still finds
    // the letter, and through it the attachments left to delete (or, when
    // one was left for the next run, to convert).
    for (const auto& [id, size] : a.converted) retire_in_batch(run.journal, v1_name(id), size);
    if (!a.attachment_left) retire_in_batch(run.journal, v1_file, a.saved_bytes);
    ++bag.letters;
}

// A letter begun whose entry the walk no longer reaches (it stopped at an
// entry before): it leaves the tree as if never begun, the letter and the
// attachments converted for it, and prints nothing.
void drop_v1_letter(MailRun& run, AheadLetter& a) {
    std::string unseen;
    plat::OutCapture printed(unseen);
    if (a.read != 0) return;
    bool saved = mail::mail_save_letter_end(a.save) == 0;
    if (run.references[lower_id(a.mail_id)] != 0) return;
    if (saved) plat::delete_file(db::build_db_path("", a.mail_id, ".MAI"));
    for (const auto& attachment : a.converted) {
        plat::delete_file(db::build_db_path("", db::format_object_id(attachment.first), ".ATT"));
    }
}

// The letter read from its version 1.0 file, saved in the tree with its
// attachments, and its entry added.
void convert_v1_letter(MailRun& run, MailbagWork& bag, const db::mailbag_entry_rec& entry,
                       const std::string& mail_id, bool call_failed) {
    AheadLetter a;
    a.entry = entry;
    a.mail_id = mail_id;
    begin_v1_letter(run, bag, a);
    a.call_failed = a.call_failed || call_failed;
    end_v1_letter(run, bag, a);
}

void convert_entry(MailRun& run, MailbagWork& bag, const db::mailbag_entry_rec& entry,
                   std::multiset<EntryBytes>& stood_before) {
    CallWatch watch;
    std::string mail_id = mail_id_of(entry);
    auto earlier = stood_before.find(entry_bytes(entry));
    if (earlier != stood_before.end()) {
        // Carried over by an earlier run: make sure its letter is counted
        // and finished, and add nothing.
        stood_before.erase(earlier);
        if (!is_hex_id(mail_id)) return;
        std::string v2_path = db::build_db_path("", mail_id, ".MAI");
        if (!is_plain_file(v2_path, nullptr)) return;
        if (set_copies(v2_path, run.references[lower_id(mail_id)])) {
            finish_v1_letter(run.journal, run.letters, bag, mail_id, watch);
        } else {
            piece_failed(bag, watch.call_failed(), false, false);
        }
        return;
    }

    // The id becomes a file name: anything but eight hexadecimal digits could
    // name a file outside the data directory.
    if (!is_hex_id(mail_id)) {
        std::string shown = printable_text(entry.bytes.data() + db::mailbag_entry_rec::MAIL_ID,
                                           db::mailbag_entry_rec::MAIL_ID_WIDTH);
        plat::write_out(format_text("\r\nError! Unable to convert %s", shown.c_str()));
        bag.keep = true;
        return;
    }

    std::string v2_path = db::build_db_path("", mail_id, ".MAI");
    bool converted = may_be_in_tree(run, mail_id) && is_plain_file(v2_path, nullptr);
    // A letter this run saved and retired is whole, although its version 1.0
    // file stands until its batch goes.
    if (converted && !is_retired(run.journal, plat::to_upper(mail_id) + ".MAI") &&
        is_plain_file(mail_id + ".MAI", nullptr)) {
        // A run that stopped while writing the letter left it unfinished; the
        // version 1.0 letter is still there to convert it again.
        int copies = 0;
        if (!read_stored_copies(run.letters, v2_path, copies)) {
            plat::delete_file(v2_path);
            converted = false;
        }
    }
    if (converted) {
        add_to_converted_letter(run, bag, entry, mail_id, v2_path, watch);
    } else {
        convert_v1_letter(run, bag, entry, mail_id, watch.call_failed());
    }
}

// The key of a converted mailbag counts the entries the conversion added, and
// names the last one. A run stopped between writing an entry and its key left
// the counts short, and its repeat takes that entry as carried over: the
// counts are taken again from the entries in use. Nothing is written when
// they agree, as after every run that was not stopped. False when the key
// cannot be read or written back.
bool recount_key(const std::string& base_name) {
    constexpr long ENTRY = static_cast<long>(db::mailbag_entry_rec::SIZE);
    std::string key_path = db::build_db_path("", base_name, ".KEY");
    db::mailbag_key_rec key;
    long entries_size = file_size(db::build_db_path("", base_name, ".MBG"));
    if (entries_size < 0 || !read_key(key_path, key)) return false;
    long in_use = 0, last = 0;
    for (long slot = 0; slot < entries_size / ENTRY; ++slot) {
        if (!db::key_slot_in_use(key, slot)) continue;
        ++in_use;
        last = slot;
    }
    uint8_t* k = key.bytes.data();
    if (in_use > 0x7FFF) return false;
    if (db::get16(k + db::mailbag_key_rec::NEW_COUNT) == in_use &&
        db::get16(k + db::mailbag_key_rec::PENDING_COUNT) == in_use &&
        db::get16(k + db::mailbag_key_rec::LAST_SLOT) == last) {
        return true;
    }
    db::put16(k + db::mailbag_key_rec::NEW_COUNT, static_cast<uint16_t>(in_use));
    db::put16(k + db::mailbag_key_rec::PENDING_COUNT, static_cast<uint16_t>(in_use));
    db::put16(k + db::mailbag_key_rec::LAST_SLOT, static_cast<uint16_t>(last));
    db::OpenFile file(db::open_record_file(key_path, db::access_code(plat::ACCESS_READ_WRITE | plat::SHARE_DENY_WRITE)));
    if (!file.is_open()) return false;
    long size = static_cast<long>(key.bytes.size());
    bool written = plat::write_file(file.handle, key.bytes.data(), size) == size;
    return file.close() && written;
}

// Up to this many letters of a mailbag are read and saved ahead of the one
// whose entry is added next: their files are made on the platform's threads
// (where it has them) while the walk goes on. Each letter's entry is still
// added only once its file is whole, and in the mailbag's order; a letter
// saved ahead whose entry is not yet added is what a run stopped between
// saving a letter and adding its entry leaves, which the next run takes up.
constexpr size_t LETTERS_AHEAD = 16;

// Whether the entry's letter can be begun ahead: an entry this walk adds
// (not one carried over), whose letter cannot be in the tree yet and is not
// among those begun.
bool goes_ahead(const MailRun& run, const db::mailbag_entry_rec& entry, const std::multiset<EntryBytes>& stood_before,
                const std::deque<AheadLetter>& ahead) {
    std::string mail_id = mail_id_of(entry);
    if (!is_hex_id(mail_id) || may_be_in_tree(run, mail_id)) return false;
    if (!stood_before.empty() && stood_before.count(entry_bytes(entry)) != 0) return false;
    std::string id = lower_id(mail_id);
    for (const AheadLetter& a : ahead) {
        if (lower_id(a.mail_id) == id) return false;
    }
    return true;
}

// The first letter begun gets its entry; after an entry that could not be
// added (the walk stops) the letters begun after it are dropped.
void end_first(MailRun& run, MailbagWork& bag, std::deque<AheadLetter>& ahead) {
    end_v1_letter(run, bag, ahead.front());
    ahead.pop_front();
}

// True when the mailbag was walked; false when the conversion cannot go on.
bool convert_one_mailbag(MailRun& run, uint32_t id) {
    MailbagWork bag;
    bag.id_text = db::format_object_id(id);
    std::string v1_mailbag = bag.id_text + ".MBG";
    std::string v1_key = bag.id_text + ".KEY";
    plat::write_out(format_text("\r\n  Transferring %s", v1_mailbag.c_str()));

    drop_broken_mailbag(bag.id_text);
    if (!db::gen_mailbag(db::UPDATE_OPTIONS, "", bag.id_text)) return false;
    std::vector<EntryBytes> existing = new_mailbag_entries(bag.id_text);
    std::multiset<EntryBytes> stood_before(existing.begin(), existing.end());
    for (const EntryBytes& bytes : existing) {
        db::mailbag_entry_rec entry;
        std::memcpy(entry.bytes.data(), bytes.data(), entry.bytes.size());
        ++bag.entries_by_letter[lower_id(mail_id_of(entry))];
    }

    db::OpenFile in(db::open_record_file(db::UPDATE_OPTIONS, v1_mailbag, db::Mode::Read));
    if (!in.is_open()) return false;
    HeldKey held;
    bool key_read = false;
    std::deque<AheadLetter> ahead;
    for (long slot = 0; !bag.stop; ++slot) {
        db::mailbag_entry_rec entry;
        CallWatch watch;
        RecordRead r = read_record(in.handle, entry.bytes.data(), static_cast<long>(entry.bytes.size()));
        // Entries may be left unread, or a piece of one that is no entry: the
        // old mailbag stays.
        if (r == RecordRead::Failed || r == RecordRead::Piece) piece_failed(bag, watch.call_failed(), true, true);
        if (r != RecordRead::Record) break;
        // The key is read once, at the first entry, and held until the walk
        // ends: the mail programs cannot change it meanwhile.
        if (!key_read) {
            if (!held.take(v1_key)) return false;
            key_read = true;
        }
        if (!db::key_slot_in_use(held.key, slot)) continue;
        if (goes_ahead(run, entry, stood_before, ahead)) {
            ahead.emplace_back();
            ahead.back().entry = entry;
            ahead.back().mail_id = mail_id_of(entry);
            begin_v1_letter(run, bag, ahead.back());
            while (ahead.size() > LETTERS_AHEAD && !bag.stop) end_first(run, bag, ahead);
            continue;
        }
        while (!ahead.empty() && !bag.stop) end_first(run, bag, ahead);
        if (bag.stop) break;
        convert_entry(run, bag, entry, stood_before);
    }
    while (!ahead.empty() && !bag.stop) end_first(run, bag, ahead);
    for (AheadLetter& a : ahead) drop_v1_letter(run, a);
    ahead.clear();
    // A key left short of its entries keeps the old mailbag for the repeat.
    bag.hold.release();
    CallWatch recount;
    if (!recount_key(bag.id_text)) piece_failed(bag, recount.call_failed(), false, true);
    plat::write_out(format_text("\r\nMailbag: %08lx     Number of Letters: %d     Number of Attachments: %d",
                                static_cast<unsigned long>(id), bag.letters, bag.attachments));
    plat::write_out("\r\n");
    held.release();
    in.close();
    if (bag.unfinished) {
        leave_unfinished(run.journal);
    } else if (!bag.keep) {
        // The entry file first: a key without its entry file is never walked.
        // Both go after the letters retired before them.
        retire_in_batch(run.journal, v1_mailbag, 0);
        retire_in_batch(run.journal, v1_key, 0);
    }
    return true;
}

}  // namespace

bool is_plain_file(std::string_view path, plat::FindEntry* entry) {
    plat::FindEntry found;
    if (!plat::find_plain(path, plat::ATTR_DIRECTORY, found)) return false;
    if (found.attributes & plat::ATTR_DIRECTORY) return false;
    if (entry) *entry = std::move(found);
    return true;
}

bool convert_attachment(uint32_t id, db::V1Mask mask) {
    std::string id_text = db::format_object_id(id);
    std::string v1_path = id_text + ".MAI";
    std::string v2_path = db::build_db_path("", id_text, ".ATT");
    // A version 2.0 file of another length than the version 1.0 file was left
    // unfinished by a run that stopped; it is made again.
    long have = file_size(v2_path);
    if (have >= 0) {
        long want = file_size(v1_path);
        if (want >= 0 && want != have) plat::delete_file(v2_path);
    }
    return convert_file(v2_path, v1_path, mask);
}

bool convert_mailbags(Journal& journal, const mail::Context& letters) {
    plat::FindState search;
    bool have_mbg = plat::find_first("MBG", plat::ATTR_DIRECTORY, search);
    mail::id_file_list mailbags = mail::list_id_files("*.mbg");
    if (mailbags.empty() && !have_mbg) return false;
    // A key whose mailbag is gone while the new mailbag stands was left by a
    // run that stopped between deleting the two: the mailbag was converted.
    for (const mail::id_file_node& node : mail::list_id_files("*.key")) {
        std::string id_text = db::format_object_id(node.id);
        if (!is_plain_file(id_text + ".MBG", nullptr) && is_plain_file(db::build_db_path("", id_text, ".MBG"), nullptr)) {
            plat::delete_file(id_text + ".KEY");
        }
    }
    MailRun run{journal, letters};
    count_references(run);
    list_letters_before(run);
    // A line a letter: gathered and written in blocks (nothing waits on
    // them while the mailbags are converted).
    plat::OutGather gathered;
    for (const mail::id_file_node& node : mailbags) {
        if (!convert_one_mailbag(run, node.id)) return false;
    }
    return true;
}

}  // namespace upd
