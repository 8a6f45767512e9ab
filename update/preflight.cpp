/*
 * Checks what the run depends on and stops at the first failure, with a message and the exit code
 * the program is to end with. report::begin has to come before the checks, because it resets the
 * report's state: totals set earlier would be lost. The mailbag and letter counts gathered while
 * looking for key files become the totals of the progress line.
 */
#include "update/preflight.h"

#include <string>

#include "dblib/dbfile.h"
#include "dblib/mailbag.h"
#include "mailfile/mail.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "update/convert_internal.h"
#include "update/driver.h"
#include "update/mask.h"
#include "update/report.h"

namespace upd {

namespace {

void say(const std::string& text) { report::say(text); }

// Adds the platform's last error, when there is one, in brackets. The callers clear that error
// before their check, so an older refusal is not given as the reason.
std::string with_reason(const std::string& text) {
    std::string reason = plat::last_error_text();
    return reason.empty() ? text : text + " (" + reason + ")";
}

// The database kind picks the code, so a failed mask or key check ends with the same code as a
// failed conversion of that kind.
int conversion_failure(const RunState& st) {
    return st.kind == DbKind::SinglePostoffice ? EXIT_SINGLE_FAILED : EXIT_INTER_FAILED;
}

// The slots in use of a version 1.0 mailbag, as its key tells them.
long letters_in(const std::string& mailbag, const std::string& key_name) {
    long size = file_size(mailbag);
    if (size <= 0) return 0;
    db::mailbag_key_rec key;
    const db::OpenFile file(db::open_record_file(key_name, db::READ_SHARED));
    if (file.is_open()) plat::read_file(file.handle, key.bytes.data(), static_cast<long>(key.bytes.size()));
    // The number of slots comes from the size of the mailbag, not from the key; the division drops
    // a piece shorter than an entry at the end.
    long slots = size / static_cast<long>(db::mailbag_entry_rec::SIZE);
    long in_use = 0;
    for (long slot = 0; slot < slots; ++slot) {
        if (db::key_slot_in_use(key, slot)) ++in_use;
    }
    return in_use;
}

// Every version 1.0 mailbag has its key; counts mailbags and letters.
bool mailbags_have_keys(int& mailbags, long& letters) {
    // Both counts start at zero here and are complete only on a true return; the first mailbag
    // without a key ends the loop.
    mailbags = 0;
    letters = 0;
    for (const mail::id_file_node& node : mail::list_id_files("*.mbg")) {
        std::string id = db::format_object_id(node.id);
        std::string key = id + ".KEY";
        if (!is_plain_file(key, nullptr)) {
            say("The mailbag " + id + ".MBG has no key file " + key + "; nothing was changed");
            return false;
        }
        ++mailbags;
        letters += letters_in(id + ".MBG", key);
    }
    return true;
}

}  // namespace

std::optional<int> preflight(const RunState& st) {
    const bool v1 = st.version == DbVersion::V1;
    report::begin(st);
    if (v1) {
        plat::clear_last_error();
        if (!plat::dir_takes_files(st.data_dir)) {
            say(with_reason("The data directory " + st.data_dir + " cannot take new files") +
                "; nothing was changed");
            return EXIT_DIRS_FAILED;
        }
        if (!settle_v1_mask()) return conversion_failure(st);
        int mailbags = 0;
        long letters = 0;
        if (!mailbags_have_keys(mailbags, letters)) return conversion_failure(st);
        report::set_totals(mailbags, letters);
    }
    plat::clear_last_error();
    if (!plat::dir_takes_files(st.exe_path)) {
        say(with_reason("The executables directory " + st.exe_path + " cannot take the programs") +
            "; nothing was changed");
        return EXIT_COPY_FAILED;
    }
    // An empty source drive means A, and upper case makes the letter match the setting's name in
    // the message below.
    char letter = st.source_drive.empty() ? 'A' : st.source_drive[0];
    letter = plat::upper_char(letter);
    std::string dir;
    if (!plat::drive_current_dir(letter, dir)) {
        say(std::string("The source drive ") + letter + ": is not available; set KORVANI_DRIVE_" + letter +
            " to the directory that stands for it (it holds the distribution disks). Nothing was changed");
        return EXIT_COPY_FAILED;
    }
    return std::nullopt;
}

}  // namespace upd
