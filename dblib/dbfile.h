// Database paths, the install file table, the record file operations with the
// sharing mode of each program, the password scrambler and the version-1 mask.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The symbolic access modes. Each program maps them to the platform's
// access-and-sharing codes through its own table, picked once at start.
constexpr int OPEN_READ = 0;
constexpr int OPEN_READ_WRITE = 2;

enum class Program { Pogen, Update };
// Default Pogen. Update also makes gen_tid, gen_modem, gen_netpo, gen_global
// and gen_mailbag leave an existing file alone.
void select_program(Program program);
Program selected_program();

// The platform code a symbolic mode stands for in the selected program; any
// other value is handed on unchanged.
int access_code(int mode);

int open_record_file(std::string_view path, int mode);
int open_db_file(std::string_view dir, std::string_view name, std::string_view ext, int mode);
int create_record_file(std::string_view path);
int create_db_file(std::string_view dir, std::string_view name, std::string_view ext);
bool close_record_file(int handle);

// Closes a record file's handle when it goes out of scope (a handle of 0 or
// less is none), so that no way out of an operation leaves a file open.
struct OpenFile {
    int handle;
    explicit OpenFile(int h) : handle(h) {}
    ~OpenFile() {
        if (handle > 0) close_record_file(handle);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};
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

void scramble_reset(const uint8_t* key);
void scramble_bytes(const uint8_t* source, uint8_t* destination, size_t count);
void unscramble_reset(const uint8_t* key);
void unscramble_bytes(const uint8_t* source, uint8_t* destination, size_t count);

// XORs every byte with the version-1 mask; the same call masks and unmasks.
void unmask_v1(uint8_t* buffer, size_t count);

// The mask unmask_v1 uses: the setting, until a program that has found the
// mask of the database in hand says otherwise (use_v1_mask).
uint8_t v1_mask();
void use_v1_mask(uint8_t mask);
void use_v1_mask_setting();

}  // namespace db
