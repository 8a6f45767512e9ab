// The account files GLB\ACCESS.GLB, ACCESS2.GLB and ACCESS3.GLB: record
// layouts, the dial script, the administrator's records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "dblib/result.h"

namespace db {

// Each creates its file afresh and writes the administrator's record
// scrambled; true only when the whole record was written.
bool gen_access(std::string_view path);
bool gen_access2(std::string_view path);
bool gen_access3(std::string_view path);

// ---------------------------------------------------------------------------
// Record layouts. Record n of the three files describes the same account;
// every record is scrambled on its own.

// access_rec, a record of ACCESS.GLB.
constexpr size_t ACCESS_REC_SIZE = 586;
constexpr size_t ACCESS_IN_USE = 0;       // word, 1 in use
constexpr size_t ACCESS_MAILBOX = 2;      // mailbox name
constexpr size_t ACCESS_MAILBOX_WIDTH = 11;
constexpr size_t ACCESS_MAILBAG = 13;     // mailbag identifier text
constexpr size_t ACCESS_MAILBAG_WIDTH = 9;
constexpr size_t ACCESS_PASSWORD = 22;
constexpr size_t ACCESS_PASSWORD_WIDTH = 9;
constexpr size_t ACCESS_PRIVILEGES = 31;  // word
// Settings of the mail programs, written with the values a new account has
// and not interpreted here.
constexpr FieldValue ACCESS_NEW_SETTINGS[] = {
    {46, 1, 2}, {76, 2, 24}, {78, 2, 2}, {90, 2, 60}, {92, 2, 0}, {94, 2, 0}, {96, 2, 2},
};
constexpr size_t ACCESS_DRIVE = 574;      // drive text
constexpr size_t ACCESS_DRIVE_WIDTH = 12;

// access2_rec, a record of ACCESS2.GLB: the short directory record.
constexpr size_t ACCESS2_REC_SIZE = 69;
constexpr size_t ACCESS2_IN_USE = 0;      // word
constexpr size_t ACCESS2_MAILBOX = 2;
constexpr size_t ACCESS2_MAILBOX_WIDTH = 11;
constexpr size_t ACCESS2_MAILBAG = 13;
constexpr size_t ACCESS2_MAILBAG_WIDTH = 9;
constexpr size_t ACCESS2_FULL_NAME = 22;
constexpr size_t ACCESS2_FULL_NAME_WIDTH = 31;
constexpr size_t ACCESS2_PRIVILEGES = 53; // word, the same value as in access_rec
constexpr size_t ACCESS2_ALIAS_TID = 55;  // long, the TID of the account's alias

// access3_rec, a record of ACCESS3.GLB: how the account is reached by modem.
constexpr size_t ACCESS3_REC_SIZE = 512;
constexpr size_t ACCESS3_IN_USE = 0;      // word
constexpr size_t ACCESS3_MAILBOX = 2;
constexpr size_t ACCESS3_MAILBOX_WIDTH = 11;
constexpr FieldValue ACCESS3_NEW_SETTINGS[] = {{93, 2, 30}};
constexpr size_t ACCESS3_DIAL_SCRIPT = 250;
constexpr size_t ACCESS3_DIAL_SCRIPT_WIDTH = 100;

// Account rights: bit 7 grants administrative access; the administrator has
// the eight low bits set.
constexpr uint16_t PRIVILEGE_ADMIN = 128;
constexpr uint16_t ADMIN_PRIVILEGES = 255;

constexpr const char* ADMIN_MAILBOX = "Admin";
constexpr const char* ADMIN_FULL_NAME = "Administrator";
constexpr const char* ADMIN_MAILBAG = "00000000";
constexpr const char* ADMIN_DRIVE = "M:";

// ---------------------------------------------------------------------------
// Dial scripts: exchanges of a text to wait for and, after "?", a text to send.

// The line settings every script starts with: 1200 baud, 8 data bits, no
// parity, 1 stop bit.
constexpr const char* DIAL_LINE_SETTINGS = "8014Q7T3PQRI";

// The script that dials the telephone number and logs on with the name and
// the password.
std::string dial_script(std::string_view phone, std::string_view logon, std::string_view password);

// The access3_rec of an account (in-use flag, mailbox name, its settings and
// the dial script with no telephone number) in a zero-filled buffer of
// ACCESS3_REC_SIZE bytes. False, with the buffer cleared, when the script
// does not fit its field.
bool build_access3_rec(uint8_t* rec, std::string_view mailbox, std::string_view password);

// ---------------------------------------------------------------------------
// Reading an account

struct AccountRecords {
    long record = -1;  // n: the account's record number in all three files
    std::array<uint8_t, ACCESS_REC_SIZE> access{};
    std::array<uint8_t, ACCESS2_REC_SIZE> access2{};
    std::array<uint8_t, ACCESS3_REC_SIZE> access3{};
};

// Finds an account by its mailbox name (letters compared without regard to
// case) through GLB\ACCESS2.GLB under the data directory ("" for the current
// directory), skipping free records, and reads record n of ACCESS.GLB and
// ACCESS3.GLB, all unscrambled, each opened for reading under the program's
// options. Found; Absent: no such account; Failed: a file could not be opened
// or a record not read whole.
enum class AccountLookup { Found, Absent, Failed };
AccountLookup find_account(const Options& options, std::string_view dir, std::string_view mailbox,
                           AccountRecords& account);

}  // namespace db
