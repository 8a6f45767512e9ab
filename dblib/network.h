// NETWORK.GLB, the external postoffice (XTN) and user (USR) files, and the
// pre-registered support entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"

namespace db {

// The support entry under the data directory ("" for the current directory):
// mailbag, USR file, XTN file and NETWORK.GLB, the program's own entry.
bool gen_support_entry(const Options& options, std::string_view dir);
// The same with identifiers drawn already (update draws them first and keeps
// them, so that a repeated run makes the same entry instead of a second one).
bool gen_support_entry(const Options& options, std::string_view dir, const std::string& mailbag_id,
                       const std::string& xtn_id);

// ---------------------------------------------------------------------------
// Record layouts

// network_rec, a record of NETWORK.GLB, plain.
constexpr size_t NETWORK_REC_SIZE = 122;
constexpr size_t NETWORK_IN_USE = 0;    // byte
constexpr size_t NETWORK_TYPE = 1;      // byte: type digit shown under "T"
constexpr size_t NETWORK_NAME = 2;
constexpr size_t NETWORK_NAME_WIDTH = 11;
constexpr size_t NETWORK_XTN_ID = 13;   // the network's XTN file name
constexpr size_t NETWORK_XTN_ID_WIDTH = 9;

// xtn_rec, a record of an XTN file (one per postoffice of the network), plain.
constexpr size_t XTN_REC_SIZE = 698;
constexpr size_t XTN_IN_USE = 0;        // byte
constexpr size_t XTN_PO_NAME = 1;
constexpr size_t XTN_PO_NAME_WIDTH = 11;
constexpr size_t XTN_MAILBAG = 12;      // the mailbag that queues its mail
constexpr size_t XTN_MAILBAG_WIDTH = 9;
constexpr size_t XTN_STAT_MONTH = 94;   // byte
constexpr size_t XTN_STAT_YEAR = 95;    // byte
constexpr size_t XTN_COUNT_MTD = 96;    // word
constexpr size_t XTN_COUNT_YTD = 98;    // word
constexpr size_t XTN_CHARGES_MTD = 108; // long, hundredths
constexpr size_t XTN_CHARGES_YTD = 112; // long, hundredths
constexpr size_t XTN_DIAL_SCRIPT = 116;
constexpr size_t XTN_DIAL_SCRIPT_WIDTH = 582;
// Settings of the mail programs in a new entry, not interpreted here.
constexpr FieldValue XTN_NEW_SETTINGS[] = {{21, 2, 0}, {23, 2, 60}, {78, 2, 3}, {80, 2, 10}, {82, 2, 10}};

// usr_rec, a record of a USR file, scrambled record by record.
constexpr size_t USR_REC_SIZE = 53;
constexpr size_t USR_FIRST_WORD = 0;
constexpr size_t USR_NAME = 2;
constexpr size_t USR_NAME_WIDTH = 11;
constexpr size_t USR_DESCRIPTION = 13;
constexpr size_t USR_DESCRIPTION_WIDTH = 31;
constexpr FieldValue USR_NEW_SETTINGS[] = {{44, 2, 0xFFFF}, {46, 2, 0xFFFF}};

// Builds a usr_rec in a zero-filled buffer of USR_REC_SIZE bytes.
void build_usr_rec(uint8_t* rec, std::string_view name, std::string_view description);

// ---------------------------------------------------------------------------
// The support entry: an external network through which a new or upgraded
// postoffice reaches the maker's support desk.

constexpr const char* SUPPORT_NETWORK_NAME = "TRELLWICK";

// Each program dials its own support postoffice and logs on there under its
// own identifier.
constexpr const char* POGEN_SUPPORT_PHONE = "1-800-555-0142";
constexpr const char* POGEN_SUPPORT_LOGON = "71-30514";
constexpr const char* UPDATE_SUPPORT_PHONE = "1-800-555-0177";
constexpr const char* UPDATE_SUPPORT_LOGON = "71-30622";

struct SupportUser {
    const char* name;
    const char* description;
};

struct SupportEntry {
    const char* po_name;  // the support postoffice's name in the XTN record
    const char* phone;
    const char* logon;
    const SupportUser* users;
    size_t user_count;
};

// The support entry of the options' program.
const SupportEntry& support_entry(const Options& options);

// The support postoffice's dial script of the options' program, with the
// support dial password of the settings.
std::string support_dial_script(const Options& options);

}  // namespace db
