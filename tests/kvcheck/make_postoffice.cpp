// Fills a postoffice that pogen made with accounts and letters, for the
// benchmark of kvcheck: make_postoffice <users> <letters> run in the data
// directory. Every account gets its mailbag, key, alias and group alias files
// and its alias in ADMIN.NME; the letters go round the accounts, each with
// one mailbag entry, every twentieth with an attachment. What it makes checks
// clean.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dblib/accounts.h"
#include "dblib/alias.h"
#include "dblib/bytes.h"
#include "dblib/control.h"
#include "dblib/dbfile.h"
#include "dblib/mailbag.h"
#include "mailfile/mail.h"
#include "platform/platform.h"

namespace {

// Adds one record at the end of an existing account file. The file is opened so that others cannot
// write to it meanwhile, and the write is tried only if the seek to the end worked. Anything less
// than the full size counts as failure.
bool append_scrambled(const std::string& path, uint8_t* rec, long size) {
    int h = db::open_record_file(path, db::access_code(plat::ACCESS_READ_WRITE | plat::SHARE_DENY_WRITE));
    if (h <= 0) return false;
    bool ok = plat::seek_file(h, 0, plat::SEEK_FROM_END) >= 0 && db::write_scrambled(h, rec, size) == size;
    // The close stands first in the condition so that the handle is released even when the write
    // failed; a failed close also makes the result false.
    return db::close_record_file(h) && ok;
}

// Creates a file holding exactly these bytes. An empty vector skips the write and still counts as
// success, which is how an account gets its zero-length .NME file.
bool write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
    int h = db::create_record_file(path);
    if (h <= 0) return false;
    bool ok = bytes.empty() ||
              plat::write_file(h, bytes.data(), static_cast<long>(bytes.size())) == static_cast<long>(bytes.size());
    return db::close_record_file(h) && ok;
}

// Prints the reason and hands back exit code 1, so main can stop with a single return. Files
// already written by then stay as they are.
int fail(const char* what) {
    std::fprintf(stderr, "make_postoffice: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    plat::startup(1);
    if (argc != 3) return fail("usage: make_postoffice <users> <letters>");
    // The user count includes the administrator: 3 adds user00001 and user00002, while 0 or 1 adds
    // nobody. Text that is not a number reads as 0.
    const long users = std::atol(argv[1]);
    const long letters = std::atol(argv[2]);
    const db::Options& options = db::UPDATE_OPTIONS;

    // Accounts; the administrator is record 0 already.
    std::vector<std::string> bags = {"00000000"};
    // Runs parallel to bags: the same index in both gives one account's name and mailbag, with the
    // administrator at 0. Both must grow together, as the letter loop picks sender and recipient
    // by index.
    std::vector<std::string> names = {"Admin"};
    for (long n = 1; n < users; ++n) {
        std::string bag;
        if (!db::draw_object_id(options, "", db::COUNTER_OBJECT, bag)) return fail("cannot draw a mailbag");
        char mailbox[32];
        std::snprintf(mailbox, sizeof mailbox, "user%05ld", n);
        // This one TID goes into both the ACCESS2 record and the alias below, and the two must
        // agree for the alias to belong to the account.
        uint32_t tid = db::next_tid();
        if (tid == db::TID_FAILED) return fail("cannot draw a TID");

        uint8_t a1[db::ACCESS_REC_SIZE] = {};
        db::put16(a1 + db::ACCESS_IN_USE, 1);
        db::put_text(a1 + db::ACCESS_MAILBOX, db::ACCESS_MAILBOX_WIDTH, mailbox);
        db::put_text(a1 + db::ACCESS_MAILBAG, db::ACCESS_MAILBAG_WIDTH, bag);
        db::put_text(a1 + db::ACCESS_PASSWORD, db::ACCESS_PASSWORD_WIDTH, "SECRET");
        db::put16(a1 + db::ACCESS_PRIVILEGES, 1);
        db::put_fields(a1, db::ACCESS_NEW_SETTINGS);
        db::put_text(a1 + db::ACCESS_DRIVE, db::ACCESS_DRIVE_WIDTH, db::ADMIN_DRIVE);
        uint8_t a2[db::ACCESS2_REC_SIZE] = {};
        db::put16(a2 + db::ACCESS2_IN_USE, 1);
        db::put_text(a2 + db::ACCESS2_MAILBOX, db::ACCESS2_MAILBOX_WIDTH, mailbox);
        db::put_text(a2 + db::ACCESS2_MAILBAG, db::ACCESS2_MAILBAG_WIDTH, bag);
        db::put_text(a2 + db::ACCESS2_FULL_NAME, db::ACCESS2_FULL_NAME_WIDTH, mailbox);
        db::put16(a2 + db::ACCESS2_PRIVILEGES, 1);
        db::put32(a2 + db::ACCESS2_ALIAS_TID, tid);
        uint8_t a3[db::ACCESS3_REC_SIZE];
        if (!db::build_access3_rec(a3, mailbox, "SECRET")) return fail("dial script");
        // Each pass appends one record to each of the three files, so an account keeps the same
        // record number n in all of them.
        if (!append_scrambled(db::build_db_path("", "ACCESS", ".GLB"), a1, sizeof a1) ||
            !append_scrambled(db::build_db_path("", "ACCESS2", ".GLB"), a2, sizeof a2) ||
            !append_scrambled(db::build_db_path("", "ACCESS3", ".GLB"), a3, sizeof a3)) {
            return fail("cannot add an account");
        }
        // The alias points to the account's ACCESS2 record by byte offset, n times the record
        // size, so user00001 lies one record in. This holds only if the file had just record 0 at
        // the start. The mailbag name is read as hex: 0000001A becomes 26.
        db::alias_rec alias = db::make_alias(db::ALIAS_KIND_USER, mailbox, tid,
                                             static_cast<uint32_t>(n * static_cast<long>(db::ACCESS2_REC_SIZE)),
                                             static_cast<uint32_t>(std::strtoul(bag.c_str(), nullptr, 16)));
        if (!db::alias_insert("ADMIN", alias).is(db::AliasInsert::Inserted)) return fail("cannot add an alias");
        if (!db::gen_mailbag(options, "", bag) || !write_whole(db::build_db_path("", bag, ".NME"), {}) ||
            db::gen_group_file(db::build_db_path("", bag, ".GRP")) != 1) {
            return fail("cannot make an account's files");
        }
        bags.push_back(bag);
        names.push_back(mailbox);
    }

    // Letters, their ids drawn in one go from the mail counter.
    uint8_t control[db::CONTROL_REC_SIZE];
    {
        int h = db::open_record_file(options, db::build_db_path("", "CONTROL", ".GLB"), db::Mode::Read);
        if (h <= 0 || plat::read_file(h, control, sizeof control) != static_cast<long>(sizeof control)) {
            return fail("cannot read CONTROL.GLB");
        }
        db::close_record_file(h);
    }
    // Ids are counted in memory from here, for letters and attachments alike, and the counter is
    // stored once at the end.
    uint32_t next = db::get32(control + db::CONTROL_MAIL);
    std::map<std::string, std::vector<uint8_t>> entries;
    for (long i = 0; i < letters; ++i) {
        // Letter i goes to account i and comes from the next one, wrapping round: with 3 accounts,
        // letter 2 goes from account 0 to account 2. With a single account the administrator
        // writes to himself.
        const size_t to = static_cast<size_t>(i) % bags.size();
        const size_t from = static_cast<size_t>(i + 1) % bags.size();
        mail::letter_rec letter;
        letter.copies = 1;
        letter.from = std::string("\x02") + "NET/PO/" + names[from];
        letter.to = {std::string("\x02") + "NET/PO/" + names[to]};
        letter.subject = "Letter " + std::to_string(i);
        letter.priority = "Normal";
        letter.date = {30, 14, 5, 3, 1992};
        letter.text = {"A line of the letter, long enough to look like one.", "Another line.", "Regards"};
        // Letters 0, 20, 40 and so on take two ids, the attachment's first. From a counter of 100,
        // letter 0 gets attachment 100 and id 101, letter 1 gets 102, and letter 20 gets
        // attachment 121 and id 122.
        if (i % 20 == 0) {
            uint32_t att_id = next++;
            std::vector<uint8_t> plain(2000, 0x41), scrambled(2000);
            db::Scrambler(db::scramble_key()).scramble(plain.data(), scrambled.data(), scrambled.size());
            if (!write_whole(db::build_db_path("", db::format_object_id(att_id), ".ATT"), scrambled)) {
                return fail("cannot write an attachment");
            }
            // The 2000 given here must match the length of the buffers above.
            letter.attachments.push_back(mail::attachment_make("DATA.BIN", att_id, 0, 0, 2000));
        }
        uint32_t id = next++;
        const std::string id_text = db::format_object_id(id);
        if (mail::mail_write_file(letter, db::build_db_path("", id_text, ".MAI"), mail::Context{}) != 0) {
            return fail("cannot write a letter");
        }
        db::mailbag_entry_rec e;
        db::put_text(e.bytes.data() + db::mailbag_entry_rec::SENDER, db::mailbag_entry_rec::SENDER_WIDTH, names[from]);
        db::put_text(e.bytes.data() + db::mailbag_entry_rec::SUBJECT, db::mailbag_entry_rec::SUBJECT_WIDTH,
                     *letter.subject);
        db::put_text(e.bytes.data() + db::mailbag_entry_rec::MAIL_ID, db::mailbag_entry_rec::MAIL_ID_WIDTH, id_text);
        // Entries gather per mailbag in letter order, so each .MBG file can be written in one
        // piece after the loop.
        std::vector<uint8_t>& bag = entries[bags[to]];
        bag.insert(bag.end(), e.bytes.begin(), e.bytes.end());
    }
    // Only mailbags that received a letter are in the map, so n is at least 1; the others keep
    // what gen_mailbag made.
    for (const auto& [bag, bytes] : entries) {
        long n = static_cast<long>(bytes.size() / db::mailbag_entry_rec::SIZE);
        std::vector<uint8_t> key(db::mailbag_key_rec::SIZE, 0);
        // No letter has been read, so both counts equal the number of entries, capped at 32767,
        // the largest signed 16-bit value.
        db::put16(key.data() + db::mailbag_key_rec::NEW_COUNT, static_cast<uint16_t>(n > 32767 ? 32767 : n));
        db::put16(key.data() + db::mailbag_key_rec::PENDING_COUNT, static_cast<uint16_t>(n > 32767 ? 32767 : n));
        // Slots count from 0, so three entries give a last slot of 2.
        db::put16(key.data() + db::mailbag_key_rec::LAST_SLOT, static_cast<uint16_t>(n - 1));
        if (!write_whole(db::build_db_path("", bag, ".MBG"), bytes) ||
            !write_whole(db::build_db_path("", bag, ".KEY"), key)) {
            return fail("cannot write a mailbag");
        }
    }
    {
        int h = db::open_record_file(options, db::build_db_path("", "CONTROL", ".GLB"), db::Mode::ReadWrite);
        if (h <= 0) return fail("cannot write CONTROL.GLB");
        uint8_t now[db::CONTROL_REC_SIZE];
        // The record is read afresh and only the mail counter replaced, which keeps its other
        // fields as they stand on disk.
        plat::read_file(h, now, sizeof now);
        db::put32(now + db::CONTROL_MAIL, next);
        // The read moved the file position past the record; without this seek the write would land
        // behind it.
        plat::seek_file(h, 0, plat::SEEK_FROM_START);
        bool ok = plat::write_file(h, now, sizeof now) == static_cast<long>(sizeof now);
        if (!db::close_record_file(h) || !ok) return fail("cannot write CONTROL.GLB");
    }
    return 0;
}
