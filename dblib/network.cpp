// The external network files and the pre-registered support entry.
#include "dblib/network.h"

#include <cstring>

#include "dblib/accounts.h"
#include "dblib/control.h"
#include "dblib/dbfile.h"
#include "dblib/mailbag.h"
#include "platform/platform.h"

namespace db {

namespace {

// Each element becomes one record of the USR file, in array order. The texts have to fit an
// 11-byte name field and a 31-byte description field; the longest description in the two tables
// takes 28.
constexpr SupportUser POGEN_USERS[] = {
    {"Comments", "ID for reporting suggestions"},
    {"Bugs", "ID for reporting errors"},
};
constexpr SupportUser UPDATE_USERS[] = {
    {"comments", "ID for comments"},
    {"bugs", "ID for error reporting"},
    {"suggestion", "ID for suggestions"},
};

constexpr SupportEntry POGEN_SUPPORT = {"CORPORATE", POGEN_SUPPORT_PHONE, POGEN_SUPPORT_LOGON, POGEN_USERS,
                                        sizeof POGEN_USERS / sizeof POGEN_USERS[0]};
constexpr SupportEntry UPDATE_SUPPORT = {"TECHSUPP", UPDATE_SUPPORT_PHONE, UPDATE_SUPPORT_LOGON, UPDATE_USERS,
                                         sizeof UPDATE_USERS / sizeof UPDATE_USERS[0]};

// Writes one unscrambled record in a single call. A short count is a failure just like an error,
// so true means that the whole record was taken.
bool write_plain(std::string_view path, const uint8_t* rec, size_t size) {
    OpenFile file(create_record_file(path));
    if (!file.is_open()) return false;
    return plat::write_file(file.handle, rec, static_cast<long>(size)) == static_cast<long>(size);
}

// Writes the entry's users one behind the other through a single open file, so update's three
// users take 3 * 53 = 159 bytes. The loop ends at the first failed write, and an entry without
// users would still give true.
bool write_support_users(std::string_view path, const SupportEntry& entry) {
    OpenFile file(create_record_file(path));
    if (!file.is_open()) return false;
    const int handle = file.handle;
    bool ok = true;
    for (size_t i = 0; ok && i < entry.user_count; ++i) {
        // write_scrambled leaves the buffer scrambled: every record starts
        // from a cleared buffer.
        uint8_t rec[USR_REC_SIZE];
        build_usr_rec(rec, entry.users[i].name, entry.users[i].description);
        ok = write_scrambled(handle, rec, USR_REC_SIZE) == static_cast<long>(USR_REC_SIZE);
    }
    return ok;
}

}  // namespace

// The clearing has to come first, since it also sets the bytes that no later line writes. The
// description fills bytes 13 to 43, so the settings start right behind it at 44.
void build_usr_rec(uint8_t* rec, std::string_view name, std::string_view description) {
    std::memset(rec, 0, USR_REC_SIZE);
    put16(rec + USR_FIRST_WORD, 0);
    put_text(rec + USR_NAME, USR_NAME_WIDTH, name);
    put_text(rec + USR_DESCRIPTION, USR_DESCRIPTION_WIDTH, description);
    put_fields(rec, USR_NEW_SETTINGS);
}

// Every program but update gets pogen's entry. The reference is to a constant with static
// lifetime, so a caller may keep it.
const SupportEntry& support_entry(const Options& options) {
    return options.program == Program::Update ? UPDATE_SUPPORT : POGEN_SUPPORT;
}

std::string support_dial_script(const Options& options) {
    const SupportEntry& entry = support_entry(options);
    return dial_script(entry.phone, entry.logon, plat::settings().support_dial_pw);
}

namespace {
// The USR file, the XTN file and, last, NETWORK.GLB of a support entry whose
// mailbag stands.
bool write_support_files(const Options& options, std::string_view dir, const std::string& mailbag_id,
                         const std::string& xtn_id);
}  // namespace

// The length is checked before an identifier is drawn or a mailbag made. A script of 581
// characters passes and one of 582 does not, which leaves a byte of the 582-byte field for a
// terminating zero.
bool gen_support_entry(const Options& options, std::string_view dir) {
    // A script cut to its field would send a wrong password: such an entry
    // is not made at all.
    if (support_dial_script(options).size() >= XTN_DIAL_SCRIPT_WIDTH) return false;

    std::string mailbag_id;
    if (!draw_object_id(options, dir, COUNTER_OBJECT, mailbag_id)) return false;
    if (!gen_mailbag(options, dir, mailbag_id)) return false;

    std::string xtn_id;
    if (!draw_object_id(options, dir, COUNTER_OBJECT, xtn_id)) return false;
    return write_support_files(options, dir, mailbag_id, xtn_id);
}

bool gen_support_entry(const Options& options, std::string_view dir, const std::string& mailbag_id,
                       const std::string& xtn_id) {
    // The other overload does not pass through here, so each of the two makes this check itself
    // before the mailbag is made.
    if (support_dial_script(options).size() >= XTN_DIAL_SCRIPT_WIDTH) return false;
    if (!gen_mailbag(options, dir, mailbag_id)) return false;
    return write_support_files(options, dir, mailbag_id, xtn_id);
}

namespace {

bool write_support_files(const Options& options, std::string_view dir, const std::string& mailbag_id,
                         const std::string& xtn_id) {
    const SupportEntry& entry = support_entry(options);
    const std::string script = support_dial_script(options);
    if (!write_support_users(build_db_path(dir, mailbag_id, ".USR"), entry)) return false;

    uint8_t xtn[XTN_REC_SIZE] = {};
    xtn[XTN_IN_USE] = 1;
    put_text(xtn + XTN_PO_NAME, XTN_PO_NAME_WIDTH, entry.po_name);
    put_text(xtn + XTN_MAILBAG, XTN_MAILBAG_WIDTH, mailbag_id);
    put_fields(xtn, XTN_NEW_SETTINGS);
    // The script field ends the record, 116 + 582 = 698. Its length is not tested again here, so a
    // new caller must check it first, as both present ones do.
    put_text(xtn + XTN_DIAL_SCRIPT, XTN_DIAL_SCRIPT_WIDTH, script);
    if (!write_plain(build_db_path(dir, xtn_id, ".XTN"), xtn, sizeof xtn)) return false;

    uint8_t network[NETWORK_REC_SIZE] = {};
    network[NETWORK_IN_USE] = 1;
    network[NETWORK_TYPE] = 0;
    put_text(network + NETWORK_NAME, NETWORK_NAME_WIDTH, SUPPORT_NETWORK_NAME);
    put_text(network + NETWORK_XTN_ID, NETWORK_XTN_ID_WIDTH, xtn_id);
    return write_plain(build_db_path(dir, "NETWORK", ".GLB"), network, sizeof network);
}

}  // namespace

}  // namespace db
