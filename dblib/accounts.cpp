// The administrator's account records, the dial script and the account reader.
#include "dblib/accounts.h"

#include <cstring>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "platform/ascii.h"
#include "platform/platform.h"

namespace db {

// Builds the administrator's record for each of three parallel account files and looks accounts up
// in them again. The generators fill a cleared buffer field by field and hand it to one shared
// writer, which scrambles it into a new file. A lookup scans ACCESS2 for the mailbox name, and the
// position of the match then selects the record in ACCESS and ACCESS3. The three files must
// therefore keep their records in the same order. The dial script built here is stored in the
// ACCESS3 record.
std::string dial_script(std::string_view phone, std::string_view logon, std::string_view password) {
    std::string script = DIAL_LINE_SETTINGS;
    script += phone;
    script += ":Logon\\: ?";
    script += logon;
    script += "^M:Password\\: ?";
    script += password;
    script += "^M:^J?:";
    return script;
}

namespace {

const std::string& admin_password() { return plat::settings().admin_pw; }

// Writes one record scrambled into a fresh file; true only when all of it
// reached the file. The file is closed in every case.
bool write_single_record(std::string_view path, uint8_t* rec, size_t size) {
    OpenFile file(create_record_file(path));
    if (!file.is_open()) return false;
    return write_scrambled(file.handle, rec, static_cast<long>(size)) == static_cast<long>(size);
}

}  // namespace

bool gen_access(std::string_view path) {
    // Zeroed first because put_text writes nothing past its terminator and the gaps between fields
    // are never set; otherwise stray stack bytes would reach the file.
    uint8_t rec[ACCESS_REC_SIZE] = {};
    put16(rec + ACCESS_IN_USE, 1);
    put_text(rec + ACCESS_MAILBOX, ACCESS_MAILBOX_WIDTH, ADMIN_MAILBOX);
    put_text(rec + ACCESS_MAILBAG, ACCESS_MAILBAG_WIDTH, ADMIN_MAILBAG);
    put_text(rec + ACCESS_PASSWORD, ACCESS_PASSWORD_WIDTH, admin_password());
    put16(rec + ACCESS_PRIVILEGES, ADMIN_PRIVILEGES);
    put_fields(rec, ACCESS_NEW_SETTINGS);
    put_text(rec + ACCESS_DRIVE, ACCESS_DRIVE_WIDTH, ADMIN_DRIVE);
    return write_single_record(path, rec, sizeof rec);
}

bool gen_access2(std::string_view path) {
    uint8_t rec[ACCESS2_REC_SIZE] = {};
    put16(rec + ACCESS2_IN_USE, 1);
    put_text(rec + ACCESS2_MAILBOX, ACCESS2_MAILBOX_WIDTH, ADMIN_MAILBOX);
    put_text(rec + ACCESS2_MAILBAG, ACCESS2_MAILBAG_WIDTH, ADMIN_MAILBAG);
    put_text(rec + ACCESS2_FULL_NAME, ACCESS2_FULL_NAME_WIDTH, ADMIN_FULL_NAME);
    put16(rec + ACCESS2_PRIVILEGES, ADMIN_PRIVILEGES);
    return write_single_record(path, rec, sizeof rec);
}

bool build_access3_rec(uint8_t* rec, std::string_view mailbox, std::string_view password) {
    std::memset(rec, 0, ACCESS3_REC_SIZE);
    // With an empty phone the fixed parts take 12 + 10 + 15 + 7 = 44 characters. The field holds
    // 99 and a zero byte, so name and password may have 55 together: 50 for the password when the
    // name is "Admin".
    const std::string script = dial_script("", mailbox, password);
    // A script cut to its field would log on with a wrong name or password.
    if (script.size() >= ACCESS3_DIAL_SCRIPT_WIDTH) return false;
    put16(rec + ACCESS3_IN_USE, 1);
    put_text(rec + ACCESS3_MAILBOX, ACCESS3_MAILBOX_WIDTH, mailbox);
    put_fields(rec, ACCESS3_NEW_SETTINGS);
    put_text(rec + ACCESS3_DIAL_SCRIPT, ACCESS3_DIAL_SCRIPT_WIDTH, script);
    return true;
}

bool gen_access3(std::string_view path) {
    uint8_t rec[ACCESS3_REC_SIZE];
    // The buffer starts uninitialised, as the builder clears it. Building comes before the file is
    // created, so a script that is too long leaves an existing file untouched.
    if (!build_access3_rec(rec, ADMIN_MAILBOX, admin_password())) return false;
    return write_single_record(path, rec, sizeof rec);
}

namespace {

// Reads record n of a scrambled record file whole.
bool read_record_at(const Options& options, std::string_view dir, const char* name, long n, uint8_t* rec,
                    size_t size) {
    OpenFile file(open_db_file(options, dir, name, ".GLB", Mode::Read));
    if (!file.is_open()) return false;
    // Records have a fixed size and no header precedes them: record 2 starts at 1172 in ACCESS
    // (586 bytes each) and at 1024 in ACCESS3 (512 each).
    const long offset = n * static_cast<long>(size);
    return plat::seek_file(file.handle, offset, plat::SEEK_FROM_START) == offset &&
           read_scrambled(file.handle, rec, static_cast<long>(size)) == static_cast<long>(size);
}

}  // namespace

AccountLookup find_account(const Options& options, std::string_view dir, std::string_view mailbox,
                           AccountRecords& account) {
    OpenFile file(open_db_file(options, dir, "ACCESS2", ".GLB", Mode::Read));
    if (!file.is_open()) return AccountLookup::Failed;
    const int handle = file.handle;
    long n = 0;
    AccountLookup found = AccountLookup::Absent;
    for (;; ++n) {
        // The caller's access2 buffer doubles as the scan buffer, so after Absent it may hold
        // another account's data.
        const long got = read_scrambled(handle, account.access2.data(), ACCESS2_REC_SIZE);
        if (got < 0) {
            found = AccountLookup::Failed;
            break;
        }
        if (got < static_cast<long>(ACCESS2_REC_SIZE)) break;  // the end of the file
        // Free records still advance n, which must count physical positions to fit the other two
        // files. Testing the flag before the name keeps a leftover name in a free record from
        // matching.
        if (get16(account.access2.data() + ACCESS2_IN_USE) == 0) continue;
        if (plat::equal_no_case(get_text(account.access2.data() + ACCESS2_MAILBOX, ACCESS2_MAILBOX_WIDTH), mailbox)) {
            found = AccountLookup::Found;
            break;
        }
    }
    file.close();
    if (found != AccountLookup::Found) return found;
    // Set before the other two reads, so a Failed result can come with a record number already
    // filled in; only Found vouches for the whole structure.
    account.record = n;
    if (!read_record_at(options, dir, "ACCESS", n, account.access.data(), ACCESS_REC_SIZE) ||
        !read_record_at(options, dir, "ACCESS3", n, account.access3.data(), ACCESS3_REC_SIZE)) {
        return AccountLookup::Failed;
    }
    return AccountLookup::Found;
}

}  // namespace db
