// Database paths, the install file table, the record file operations with the
// sharing mode of each program, the password scrambler and the version-1 mask.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace db {

// ---------------------------------------------------------------------------
// Texts

// printf-style formatting into a text of whatever length the result needs, so
// that directives such as %08lx and %.2s come out exactly and nothing is cut.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Paths

// Eight lower-case hexadecimal digits ("%08lx").
std::string format_object_id(uint32_t id);

// True for exactly eight hexadecimal digits (either case): the text of an
// identifier that a file name may be built from.
bool is_object_id_text(std::string_view text);

// The path of a database file from a directory ("" for none: relative to the
// current directory), a name and an extension with its dot, in upper case.
// .MAI and .ATT files are spread over sixteen subdirectories by the name's last
// character; a one-character name gives the search pattern of that
// subdirectory. Paths are not limited in length on this platform.
std::string build_db_path(std::string_view dir, std::string_view name, std::string_view ext);

// Where a distribution file goes: the data directory's subdirectory named by
// the file name's last three characters when that is one of the first-level
// directories of the database tree, the executables directory otherwise.
std::string place_distribution_file(std::string_view exe_dir, std::string_view data_dir,
                                    std::string_view file_name);

enum EntryKind { ENTRY_DATA_FILE = 0, ENTRY_DATA_DIR = 1, ENTRY_DIST_FILE = 2 };
struct InstallFileRow {
    EntryKind kind;
    const char* name;
};
// Everything an installation can leave behind, files before their directory
// and second-level directories before their parent. Its directory rows are
// the database tree's fifty, which the compiler checks.
extern const std::array<InstallFileRow, 99> install_file_table;

// Removes every row of install_file_table; outcomes are ignored, so a
// directory that still holds a foreign file stays.
void clean_up_installation(std::string_view exe_dir, std::string_view data_dir);

// ---------------------------------------------------------------------------
// Record files

// What an operation needs of a file. A program maps these symbolic modes to
// access-and-sharing codes through its own Options.
enum class Mode { Read, ReadWrite };

// A platform access-and-sharing code (plat::ACCESS_* | plat::SHARE_*) as the
// database library takes it: a type of its own, so that a symbolic mode, a
// bare number and a platform code cannot stand for one another.
enum class AccessCode : int {};
constexpr AccessCode access_code(int platform_code) { return static_cast<AccessCode>(platform_code); }
constexpr int platform_code(AccessCode code) { return static_cast<int>(code); }

enum class Program { Pogen, Update };

// What a program's run asks of the database library, passed to every
// operation whose behaviour depends on the program.
struct Options {
    Program program;
    AccessCode read;        // Mode::Read
    AccessCode read_write;  // Mode::ReadWrite
    // gen_global, gen_modem, gen_netpo, gen_tid and gen_mailbag leave a file
    // that exists already alone and count it as made.
    bool keep_existing;

    constexpr AccessCode code(Mode mode) const { return mode == Mode::Read ? read : read_write; }
};

// pogen works on a tree no one else uses yet and lets its readers share
// freely; update converts a live database and keeps writers out of what it
// reads and everyone out of what it changes.
inline constexpr Options POGEN_OPTIONS = {
    Program::Pogen, access_code(plat::ACCESS_READ | plat::SHARE_DENY_NONE),
    access_code(plat::ACCESS_READ_WRITE | plat::SHARE_DENY_WRITE), false};
inline constexpr Options UPDATE_OPTIONS = {
    Program::Update, access_code(plat::ACCESS_READ | plat::SHARE_DENY_WRITE),
    access_code(plat::ACCESS_READ_WRITE | plat::SHARE_DENY_ALL), true};

// An open for reading that shares with everyone: looking at a file without
// getting in any station's way.
inline constexpr AccessCode READ_SHARED = access_code(plat::ACCESS_READ | plat::SHARE_DENY_NONE);

// Handle > 0, or -1 (as plat::open_file).
int open_record_file(const Options& options, std::string_view path, Mode mode);
int open_record_file(std::string_view path, AccessCode code);
int open_db_file(const Options& options, std::string_view dir, std::string_view name, std::string_view ext,
                 Mode mode);
int open_db_file(std::string_view dir, std::string_view name, std::string_view ext, AccessCode code);
int create_record_file(std::string_view path);
int create_db_file(std::string_view dir, std::string_view name, std::string_view ext);
bool close_record_file(int handle);

// The platform's guard of a handle (closed when it goes out of scope, or
// earlier by close()), under the name the database library's callers use.
using OpenFile = plat::FileGuard;

bool delete_db_file(std::string_view dir, std::string_view name, std::string_view ext);
// True when the file can be opened for reading, others may read and write.
bool file_exists(std::string_view path);

// Reads up to count bytes and unscrambles those read from a fresh reset.
long read_scrambled(int handle, uint8_t* buffer, long count);
// Scrambles count bytes in place from a fresh reset and writes them; the
// buffer holds the scrambled bytes afterwards.
long write_scrambled(int handle, uint8_t* buffer, long count);

// ---------------------------------------------------------------------------
// Scrambler and version-1 mask

// The key every scrambled file is written with (the setting).
const uint8_t* scramble_key();

// One scrambled stream: the key, the position in its run of 254 and the last
// byte of the stream. Every stream starts afresh from its key; the caller
// holds its state, so that two streams never disturb each other.
struct ScrambleState {
    uint8_t key[8] = {};
    uint8_t position = 0;
    uint8_t chain = 0;
    explicit ScrambleState(const uint8_t* stream_key) {
        for (int i = 0; i < 8; ++i) key[i] = stream_key[i];
    }
};

// Scrambles a stream: each call goes on where the last one stopped.
struct Scrambler : ScrambleState {
    using ScrambleState::ScrambleState;
    void scramble(const uint8_t* source, uint8_t* destination, size_t count);
};

// Unscrambles a stream that a Scrambler with the same key wrote.
struct Unscrambler : ScrambleState {
    using ScrambleState::ScrambleState;
    void unscramble(const uint8_t* source, uint8_t* destination, size_t count);
};

// The byte every byte of a version 1.0 database's masked records and letters
// is XORed with. Whoever reads such files says which mask: update finds it
// from the database in hand; the setting (KORVANI_V1_MASK) names it
// otherwise. A type of its own, so that no other byte stands in for it.
struct V1Mask {
    uint8_t byte = 0;
};

// The mask the setting names.
V1Mask v1_mask_setting();

// XORs every byte with the mask; the same call masks and unmasks.
void unmask_v1(V1Mask mask, uint8_t* buffer, size_t count);

}  // namespace db
