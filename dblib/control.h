// The postoffice control files in GLB: CONTROL, MASTER, GLOBAL, MODEM, GROUP,
// NETPO and TID, and the draw of object identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"

namespace db {

constexpr int COUNTER_OBJECT = 0;
constexpr int COUNTER_MAIL = 1;

// Draws the next identifier of a counter of CONTROL.GLB under the data
// directory ("" for the current directory), opened for reading and writing
// under the program's options. The open keeps other writers out from the
// read to the write; a refused open fails at once and draws nothing.
bool draw_object_id(const Options& options, std::string_view dir, int counter, std::string& id_text);

// Each makes its file afresh; those that take the options leave an existing
// file alone when the options keep existing files.
bool gen_control(std::string_view path);
bool gen_global(const Options& options, std::string_view path);
bool gen_modem(const Options& options, std::string_view path);
bool gen_group_glb(std::string_view path);
bool gen_netpo(const Options& options, std::string_view path);
bool gen_tid(const Options& options, std::string_view path);
// Upper-cases both names in the caller's texts. Prints "%s specifies an
// existing read-only file" when the file cannot be created.
bool gen_master(std::string_view path, char network_type_letter, std::string& network_name,
                std::string& postoffice_name);

// ---------------------------------------------------------------------------
// Record layouts; every file here is plain but for MASTER.GLB's password.

// control_rec, the whole of CONTROL.GLB.
constexpr size_t CONTROL_REC_SIZE = 8;
constexpr size_t CONTROL_OBJECT = 0;  // long: next identifier for mailbags and XTN files
constexpr size_t CONTROL_MAIL = 4;    // long: next identifier for mail files

// master_rec, the whole of MASTER.GLB.
constexpr size_t MASTER_REC_SIZE = 176;
constexpr size_t MASTER_BANNER = 0;
constexpr size_t MASTER_BANNER_WIDTH = 40;
constexpr size_t MASTER_NETWORK_NAME = 70;
constexpr size_t MASTER_PO_NAME = 81;
constexpr size_t MASTER_NAME_WIDTH = 11;  // ten characters and the zero byte
constexpr size_t MASTER_PASSWORD = 103;
constexpr size_t MASTER_PASSWORD_LENGTH = 8;  // scrambled as one stream; byte 111 stays 0
constexpr size_t MASTER_HOP_COUNT = 115;      // word
constexpr size_t MASTER_END_MARK = 117;       // 0D 0A 1A 00
constexpr size_t MASTER_RESERVED = 144;       // zero in a generated record
constexpr size_t MASTER_RESERVED_WIDTH = 6;
constexpr size_t MASTER_NETWORK_TYPE = 150;   // byte: 1 IBM compatible, 2 Novell
constexpr uint16_t MASTER_NEW_HOP_COUNT = 10;
constexpr uint8_t NETWORK_TYPE_IBM = 1;
constexpr uint8_t NETWORK_TYPE_NOVELL = 2;
// The banner line; the record ends it with CR, LF, Ctrl-Z and NUL so that a
// console listing of the file shows that line and stops.
constexpr const char* MASTER_BANNER_TEXT = "Korvani postoffice master file";

// global_rec, the whole of GLOBAL.GLB: the password in plain text, then the
// mail programs' settings.
constexpr size_t GLOBAL_REC_SIZE = 512;
constexpr size_t GLOBAL_PASSWORD = 0;
constexpr size_t GLOBAL_PASSWORD_WIDTH = 9;
constexpr FieldValue GLOBAL_NEW_SETTINGS[] = {
    {9, 2, 112}, {11, 1, 8},  {12, 1, 59}, {13, 1, 2}, {14, 2, 1}, {16, 1, 0},  {17, 2, 24},
    {19, 2, 2},  {21, 2, 50}, {23, 2, 60}, {25, 2, 0}, {27, 2, 0}, {29, 2, 2}, {102, 2, 12},
};

// modem_rec, the whole of MODEM.GLB.
constexpr size_t MODEM_REC_SIZE = 64;
constexpr size_t MODEM_SPEED = 6;      // word: 1200
constexpr size_t MODEM_DATA_BITS = 12; // word: 8
constexpr size_t MODEM_PARITY = 14;    // word: 0, none
constexpr size_t MODEM_STOP_BITS = 16; // word: 1
constexpr FieldValue MODEM_NEW_SETTINGS[] = {
    {0, 1, 1},  {1, 1, 0},  {2, 2, 0},  {4, 2, 1},  {MODEM_SPEED, 2, 1200},    {8, 2, 0},
    {10, 2, 1}, {MODEM_DATA_BITS, 2, 8}, {MODEM_PARITY, 2, 0}, {MODEM_STOP_BITS, 2, 1},
    {18, 2, 1}, {20, 2, 0},
};

// GROUP.GLB and NETPO.GLB start with the long offset of their first free
// record; TID.GLB holds the last TID handed out.
constexpr size_t SHORT_FILE_SIZE = 4;
constexpr uint32_t TID_FIRST_LAST = 2;

// The fields of a master_rec (MASTER_REC_SIZE bytes), for every reader and
// writer of the record. A name is set as its text (at most ten characters)
// and its zero byte; what stood behind the zero in the field stays.
std::string master_network_name(const uint8_t* master_rec);
std::string master_po_name(const uint8_t* master_rec);
void set_master_network_name(uint8_t* master_rec, std::string_view name);
void set_master_po_name(uint8_t* master_rec, std::string_view name);
uint16_t master_hop_count(const uint8_t* master_rec);
uint8_t master_network_type(const uint8_t* master_rec);
// NETWORK_TYPE_IBM for i or I, NETWORK_TYPE_NOVELL for any other letter.
void set_master_network_type(uint8_t* master_rec, char network_type_letter);
// The reserved bytes as a generated record has them.
void clear_master_reserved(uint8_t* master_rec);

// The master password from a master_rec: unscrambled from a fresh decode
// state, ending at the first zero byte or after eight characters.
std::string master_password(const uint8_t* master_rec);

// Reads GLB\MASTER.GLB under the data directory ("" for the current
// directory) whole into rec (MASTER_REC_SIZE bytes), opened for reading
// under the program's options. False when it cannot be opened or holds fewer
// bytes.
bool read_master(const Options& options, std::string_view dir, uint8_t* rec);
// The same for a master record file at path (a version 1.0 MASTER.MAI too).
bool read_master_file(const Options& options, std::string_view path, uint8_t* rec);

}  // namespace db
