// Version 1.0 databases written from a short description, for the tests of
// the conversion, and the helpers that run update over them and read the
// version 2.0 tree it leaves.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

namespace v1t {

using ts::Bytes;

// The mask the fixtures are written with; every run gets it as
// KORVANI_V1_MASK.
constexpr uint8_t MASK = 0x5A;
constexpr const char* MASK_SETTING = "0x5A";

struct User {
    std::string mailbox;
    std::string mailbag;    // the text stored, normally eight hex digits
    std::string full_name;  // ACCESS2.MAI only (inter-network)
    uint16_t privileges = 0;
    bool free = false;      // a free record
};

struct Group {
    std::string name;
    std::vector<std::string> members;  // mailbox names; "" names nobody
    bool free = false;
    bool loops = false;  // the last member record points back at the first
    // An earlier group (its index in Database::groups) whose chain of member
    // records this one starts at too, instead of a chain of its own: GROUP.GRP
    // is reached through 16-bit offsets, so many groups share chains.
    int shares_chain_of = -1;
};

struct PersonalAlias {
    std::string name;
    std::string object_id;  // eight hex digits
    std::string name1, name2, name3;
    bool free = false;
};

struct Attachment {
    std::string name;  // the name it had when attached
    uint32_t id = 0;
    Bytes bytes;       // the plain bytes; written masked
    bool missing = false;
};

enum class LetterFile { Present, Missing, Unreadable };

struct Letter {
    std::string id;  // eight hex digits: <id>.MAI
    int format = 1;
    std::string from;
    std::vector<std::string> to, cc;
    int year = 1991, month = 3, day = 5, hour = 14, minute = 30;
    std::string priority = "Normal";
    std::string subject;
    std::vector<std::string> text;
    std::vector<Attachment> attachments;
    LetterFile file = LetterFile::Present;
};

struct Entry {
    std::string mail_id;
    std::string sender;
    std::string subject;
    bool free = false;  // the key marks the slot free
    uint8_t tag = 0;    // byte 0 and the uninterpreted tail, to tell entries apart
};

struct Mailbag {
    std::string id;
    std::vector<Entry> entries;
};

struct UsrFile {
    std::string id;
    std::vector<std::pair<std::string, std::string>> users;  // name, description
    Bytes trailing;  // a piece shorter than a record
};

struct Database {
    bool inter_network = false;
    std::string network = "NET1";
    std::string postoffice = "PO1";
    uint16_t hop_count = 7;
    uint32_t next_object = 0x10;  // CONTROL.MAI
    uint32_t next_mail = 0x40;
    std::vector<User> users;
    std::vector<Group> groups;
    std::map<std::string, std::vector<PersonalAlias>> aliases;  // by mailbag
    std::vector<Letter> letters;
    std::vector<Mailbag> mailbags;
    std::map<std::string, Bytes> xtn_files;  // by identifier, plain
    std::vector<UsrFile> usr_files;
    std::vector<Bytes> server_records;  // 181 bytes each
    Bytes access2_trailing;             // appended to ACCESS2.MAI
};

// Writes the database's version 1.0 files into a host directory.
void write_database(const Database& db, const std::string& dir);

// The record bytes the fixture writes (before masking).
Bytes access_record(const User& user);
Bytes entry_record(const Entry& entry);
Bytes master_record(const Database& db);
Bytes modem_record();
Bytes network_record();
Bytes v1_letter(const Letter& letter);

// ---------------------------------------------------------------------------
// Reference encodings of the version 2.0 files

// Scrambled as one stream from a fresh reset under the default key.
Bytes scramble(const Bytes& plain);
// Each record of size bytes scrambled from its own reset.
Bytes scramble_records(const Bytes& plain, size_t size);
Bytes unscramble_record(const Bytes& scrambled);
Bytes masked(Bytes bytes);

void put16(Bytes& b, size_t at, uint16_t v);
void put32(Bytes& b, size_t at, uint32_t v);
void put_text(Bytes& b, size_t at, const std::string& text);
uint16_t get16(const Bytes& b, size_t at);
uint32_t get32(const Bytes& b, size_t at);
std::string get_text(const Bytes& b, size_t at, size_t width);
Bytes slice(const Bytes& b, size_t at, size_t size);

// ---------------------------------------------------------------------------
// Runs

// A scratch volume mapped to drive F:, the data directory PO and the
// executables directory EXE; the sample distribution is drive A:.
struct Volume {
    ts::ScratchDir root;
    Volume();
    std::string po() const { return root / "PO"; }
    std::string exe() const { return root / "EXE"; }
    std::string at(const std::string& rel) const { return po() + "/" + rel; }
    ts::Env env(ts::Env extra = {}) const;
};

// The answers for a whole run: yes, the network type, the names for a
// single-postoffice database, F:\EXE, yes, and the keys for the disk prompts.
std::string answers(const Database& db, char network_type = 'i');

ts::RunResult run_update(const Volume& v, const std::string& input, ts::Env extra = {});

// What a run printed between the subdirectory message and the clearing of the
// data directory: the conversion's own lines.
std::string conversion_lines(const std::string& out);

// The files left in the data directory itself and those kept in its holding
// directory (without the holding directory's list of them, .MANIFEST).
std::vector<std::string> root_files(const Volume& v);
std::vector<std::string> holding_files(const Volume& v);

// The in-use entries of a version 2.0 mailbag, 116 bytes each.
std::vector<Bytes> mailbag_entries(const Volume& v, const std::string& id);

// Alias records (45 bytes each) of NME\<base>.NME.
std::vector<Bytes> alias_records(const Volume& v, const std::string& base);

// The host path of a letter or attachment in the version 2.0 tree.
std::string letter_path(const Volume& v, const std::string& id);
std::string attachment_path(const Volume& v, uint32_t id);

// A decoded version 2.0 letter: the reader's view and the COPIES and
// HOPCOUNT words from the file itself.
struct DecodedLetter {
    int read_result = -1;
    int format = -1;
    int copies = -1;
    int hop_count = -1;
    std::string from, subject, priority;
    std::vector<std::string> to, cc, text;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    struct Att {
        std::string name;
        uint32_t id = 0;
        uint16_t time = 0, date = 0;
        uint32_t size = 0;
    };
    std::vector<Att> attachments;
};
DecodedLetter decode_letter(const std::string& host_path);

// The directory entry of a host file as the platform reports it.
struct FileStamp {
    uint16_t time = 0, date = 0;
    uint32_t size = 0;
};
FileStamp stamp(const std::string& host_path);

}  // namespace v1t
