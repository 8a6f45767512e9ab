// Database paths, the install file table and its clean-up, the record file
// operations with each program's sharing table, the scrambler and the
// version-1 mask.
#include "dblib/dbfile.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dblib/tree.h"
#include "platform/ascii.h"
#include "platform/platform.h"

namespace db {

// ---------------------------------------------------------------------------
// Texts

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        out.assign(buffer.data(), static_cast<size_t>(needed));
    }
    va_end(again);
    return out;
}

// ---------------------------------------------------------------------------
// Paths

std::string format_object_id(uint32_t id) {
    return format_text("%08lx", static_cast<unsigned long>(id));
}

bool is_object_id_text(std::string_view text) {
    if (text.size() != 8) return false;
    for (char c : text) {
        if (plat::hex_digit_value(c) < 0) return false;
    }
    return true;
}

std::string build_db_path(std::string_view dir, std::string_view name, std::string_view ext) {
    const std::string d(dir);
    const std::string n(name);
    const std::string x(ext);
    const std::string e(!ext.empty() && ext[0] == '.' ? ext.substr(1) : ext);

    // Mail and attachment files are spread over sixteen subdirectories by the
    // last character of their name (the last hexadecimal digit of the id).
    const bool spread = (e.size() > 0 && e[0] == 'A') || (e.size() > 1 && e[1] == 'A');
    if (spread && !n.empty()) {
        const char last = n.back();
        if (n.size() == 1) {
            return d.empty() ? format_text("%s\\%.2s%c\\*%s", e.c_str(), e.c_str(), last, x.c_str())
                             : format_text("%s\\%s\\%.2s%c\\*%s", d.c_str(), e.c_str(), e.c_str(), last,
                                           x.c_str());
        }
        return d.empty() ? format_text("%s\\%.2s%c\\%s%s", e.c_str(), e.c_str(), last, n.c_str(), x.c_str())
                         : format_text("%s\\%s\\%.2s%c\\%s%s", d.c_str(), e.c_str(), e.c_str(), last,
                                       n.c_str(), x.c_str());
    }
    return d.empty() ? format_text("%s\\%s%s", e.c_str(), n.c_str(), x.c_str())
                     : format_text("%s\\%s\\%s%s", d.c_str(), e.c_str(), n.c_str(), x.c_str());
}

std::string place_distribution_file(std::string_view exe_dir, std::string_view data_dir,
                                    std::string_view file_name) {
    const std::string exe(exe_dir);
    const std::string data(data_dir);
    const std::string file(file_name);
    // A name shorter than three characters has no three last characters and
    // so matches no data subdirectory.
    if (file.size() >= 3) {
        const std::string tail = file.substr(file.size() - 3);
        for (const TreeDir& sub : DATABASE_TREE) {
            if (sub.list == 1 && plat::equal_no_case(tail, sub.name)) {
                return format_text("%s\\%s\\%s", data.c_str(), tail.c_str(), file.c_str());
            }
        }
    }
    return format_text("%s\\%s", exe.c_str(), file.c_str());
}

constexpr std::array<InstallFileRow, 99> install_file_table = {{
    {ENTRY_DATA_FILE, "GLB\\ACCESS.GLB"},
    {ENTRY_DATA_FILE, "GLB\\ACCESS2.GLB"},
    {ENTRY_DATA_FILE, "GLB\\ACCESS3.GLB"},
    {ENTRY_DATA_FILE, "GLB\\CONTROL.GLB"},
    {ENTRY_DATA_FILE, "GLB\\GLOBAL.GLB"},
    {ENTRY_DATA_FILE, "GLB\\GROUP.GLB"},
    {ENTRY_DATA_FILE, "GLB\\MASTER.GLB"},
    {ENTRY_DATA_FILE, "GLB\\MCI.GLB"},
    {ENTRY_DATA_FILE, "GLB\\MODEM.GLB"},
    {ENTRY_DATA_FILE, "GLB\\NETPO.GLB"},
    {ENTRY_DATA_FILE, "GLB\\NETWORK.GLB"},
    {ENTRY_DATA_FILE, "GLB\\TID.GLB"},
    {ENTRY_DATA_FILE, "GLB\\X400.GLB"},

    {ENTRY_DIST_FILE, "ERRPOADM.GLB"},
    {ENTRY_DIST_FILE, "ERRMAILR.GLB"},
    {ENTRY_DIST_FILE, "ERRWATCH.GLB"},
    {ENTRY_DIST_FILE, "XFERTBL.GLB"},
    {ENTRY_DATA_DIR, "GLB"},

    {ENTRY_DATA_FILE, "MBG\\00000000.MBG"},
    {ENTRY_DATA_FILE, "MBG\\00000001.MBG"},
    {ENTRY_DATA_FILE, "MBG\\INQUEUE.MBG"},
    {ENTRY_DATA_DIR, "MBG"},

    {ENTRY_DATA_FILE, "KEY\\00000000.KEY"},
    {ENTRY_DATA_FILE, "KEY\\00000001.KEY"},
    {ENTRY_DATA_FILE, "KEY\\INQUEUE.KEY"},
    {ENTRY_DATA_DIR, "KEY"},

    {ENTRY_DATA_FILE, "GRP\\ADMIN.GRP"},
    {ENTRY_DATA_FILE, "GRP\\00000000.GRP"},
    {ENTRY_DATA_DIR, "GRP"},

    {ENTRY_DATA_DIR, "MAI\\MA0"},
    {ENTRY_DATA_DIR, "MAI\\MA1"},
    {ENTRY_DATA_DIR, "MAI\\MA2"},
    {ENTRY_DATA_DIR, "MAI\\MA3"},
    {ENTRY_DATA_DIR, "MAI\\MA4"},
    {ENTRY_DATA_DIR, "MAI\\MA5"},
    {ENTRY_DATA_DIR, "MAI\\MA6"},
    {ENTRY_DATA_DIR, "MAI\\MA7"},
    {ENTRY_DATA_DIR, "MAI\\MA8"},
    {ENTRY_DATA_DIR, "MAI\\MA9"},
    {ENTRY_DATA_DIR, "MAI\\MAA"},
    {ENTRY_DATA_DIR, "MAI\\MAB"},
    {ENTRY_DATA_DIR, "MAI\\MAC"},
    {ENTRY_DATA_DIR, "MAI\\MAD"},
    {ENTRY_DATA_DIR, "MAI\\MAE"},
    {ENTRY_DATA_DIR, "MAI\\MAF"},
    {ENTRY_DATA_DIR, "MAI"},

    {ENTRY_DATA_DIR, "ATT\\AT0"},
    {ENTRY_DATA_DIR, "ATT\\AT1"},
    {ENTRY_DATA_DIR, "ATT\\AT2"},
    {ENTRY_DATA_DIR, "ATT\\AT3"},
    {ENTRY_DATA_DIR, "ATT\\AT4"},
    {ENTRY_DATA_DIR, "ATT\\AT5"},
    {ENTRY_DATA_DIR, "ATT\\AT6"},
    {ENTRY_DATA_DIR, "ATT\\AT7"},
    {ENTRY_DATA_DIR, "ATT\\AT8"},
    {ENTRY_DATA_DIR, "ATT\\AT9"},
    {ENTRY_DATA_DIR, "ATT\\ATA"},
    {ENTRY_DATA_DIR, "ATT\\ATB"},
    {ENTRY_DATA_DIR, "ATT\\ATC"},
    {ENTRY_DATA_DIR, "ATT\\ATD"},
    {ENTRY_DATA_DIR, "ATT\\ATE"},
    {ENTRY_DATA_DIR, "ATT\\ATF"},
    {ENTRY_DATA_DIR, "ATT"},

    {ENTRY_DATA_DIR, "FOLDERS\\LOC"},
    {ENTRY_DATA_DIR, "FOLDERS\\PUB"},
    {ENTRY_DATA_DIR, "FOLDERS"},

    {ENTRY_DATA_FILE, "XTN\\00000002.XTN"},
    {ENTRY_DATA_DIR, "XTN"},
    {ENTRY_DATA_FILE, "USR\\00000001.USR"},
    {ENTRY_DATA_DIR, "USR"},
    {ENTRY_DATA_FILE, "NME\\ADMIN.NME"},
    {ENTRY_DATA_FILE, "NME\\00000000.NME"},
    {ENTRY_DATA_DIR, "NME"},

    {ENTRY_DIST_FILE, "KORVANI.TPL"},
    {ENTRY_DIST_FILE, "KORVEXT.TPL"},
    {ENTRY_DIST_FILE, "NETKORV.TPL"},
    {ENTRY_DATA_DIR, "TPL"},
    {ENTRY_DATA_DIR, "INF"},
    {ENTRY_DATA_DIR, "P1"},
    {ENTRY_DATA_DIR, "LOG"},
    {ENTRY_DATA_DIR, "MEM"},

    {ENTRY_DIST_FILE, "POPKEY.EXE"},
    {ENTRY_DIST_FILE, "ZOVUDO.EXE"},
    {ENTRY_DIST_FILE, "WATCHER.EXE"},
    {ENTRY_DIST_FILE, "PCLINK.EXE"},
    {ENTRY_DIST_FILE, "RAZEDEZ.EXE"},
    {ENTRY_DIST_FILE, "LIVEADM.EXE"},
    {ENTRY_DIST_FILE, "KVVER.EXE"},
    {ENTRY_DIST_FILE, "KVVER.VER"},
    {ENTRY_DIST_FILE, "EXTGATE.EXE"},
    {ENTRY_DIST_FILE, "MAILFLAG.EXE"},
    {ENTRY_DIST_FILE, "OPDESK.EXE"},
    {ENTRY_DIST_FILE, "ZOVUDO.HLP"},
    {ENTRY_DIST_FILE, "WATCHER.HLP"},
    {ENTRY_DIST_FILE, "RAZEDEZ.HLP"},
    {ENTRY_DIST_FILE, "LIVEADM.HLP"},
    {ENTRY_DIST_FILE, "UNLOADIT.COM"},
    {ENTRY_DIST_FILE, "UNLOADOP.COM"},
    {ENTRY_DATA_DIR, "HLP"},
}};

// The directory rows are exactly the database tree: each of its fifty once,
// and nothing else.
constexpr bool dirs_are_the_tree() {
    size_t dirs = 0;
    for (const InstallFileRow& row : install_file_table) dirs += row.kind == ENTRY_DATA_DIR;
    for (const TreeDir& d : DATABASE_TREE) {
        size_t rows = 0;
        for (const InstallFileRow& row : install_file_table) {
            rows += row.kind == ENTRY_DATA_DIR && std::string_view(row.name) == d.name;
        }
        if (rows != 1) return false;
    }
    return dirs == DATABASE_TREE.size();
}
static_assert(dirs_are_the_tree(), "the clean-up removes the database tree's directories");

void clean_up_installation(std::string_view exe_dir, std::string_view data_dir) {
    const std::string data(data_dir);
    for (const InstallFileRow& row : install_file_table) {
        switch (row.kind) {
        case ENTRY_DATA_FILE:
            // Deleted as it stands: a data file someone made read-only stays.
            plat::delete_file(format_text("%s\\%s", data.c_str(), row.name));
            break;
        case ENTRY_DATA_DIR:
            plat::remove_dir(format_text("%s\\%s", data.c_str(), row.name));
            break;
        case ENTRY_DIST_FILE: {
            // The copier leaves its copies read-only.
            const std::string path = place_distribution_file(exe_dir, data_dir, row.name);
            plat::set_read_only(path, false);
            plat::delete_file(path);
            break;
        }
        }
    }
}

// ---------------------------------------------------------------------------
// Record files

int open_record_file(const Options& options, std::string_view path, Mode mode) {
    return open_record_file(path, options.code(mode));
}

int open_record_file(std::string_view path, AccessCode code) { return plat::open_file(path, platform_code(code)); }

int open_db_file(const Options& options, std::string_view dir, std::string_view name, std::string_view ext,
                 Mode mode) {
    return open_record_file(build_db_path(dir, name, ext), options.code(mode));
}

int open_db_file(std::string_view dir, std::string_view name, std::string_view ext, AccessCode code) {
    return open_record_file(build_db_path(dir, name, ext), code);
}

int create_record_file(std::string_view path) { return plat::create_file(path); }

int create_db_file(std::string_view dir, std::string_view name, std::string_view ext) {
    return create_record_file(build_db_path(dir, name, ext));
}

bool close_record_file(int handle) { return plat::close_file(handle); }

bool delete_db_file(std::string_view dir, std::string_view name, std::string_view ext) {
    return plat::delete_file(build_db_path(dir, name, ext));
}

bool file_exists(std::string_view path) {
    return OpenFile(open_record_file(path, READ_SHARED)).is_open();
}

long read_scrambled(int handle, uint8_t* buffer, long count) {
    if (count < 0) return -1;
    const long got = plat::read_file(handle, buffer, count);
    if (got < 0) return got;
    Unscrambler(scramble_key()).unscramble(buffer, buffer, static_cast<size_t>(got));
    return got;
}

long write_scrambled(int handle, uint8_t* buffer, long count) {
    if (count < 0) return -1;
    Scrambler(scramble_key()).scramble(buffer, buffer, static_cast<size_t>(count));
    return plat::write_file(handle, buffer, count);
}

// ---------------------------------------------------------------------------
// Scrambler and version-1 mask

namespace {

// The position runs over 254 values, not 256; the key's phase restarts with
// it, which the other programs of the postoffice rely on.
constexpr uint8_t LAST_POSITION = 253;

}  // namespace

const uint8_t* scramble_key() { return plat::settings().scramble_key; }

namespace {

// What every position adds besides the chain: the position and the key's
// byte for it, for the whole run of positions. Made once for the key last
// asked for on the thread, since streams mostly share one key.
struct Pad {
    bool made = false;
    uint8_t key[8] = {};
    uint8_t bytes[LAST_POSITION + 1] = {};
};
thread_local Pad t_pad;

const uint8_t* position_pad(const ScrambleState& s) {
    Pad& pad = t_pad;
    // The keys compared as one word each: a call to compare them would cost
    // as much as scrambling a short stream.
    uint64_t made_for, wanted;
    std::memcpy(&made_for, pad.key, sizeof made_for);
    std::memcpy(&wanted, s.key, sizeof wanted);
    if (!pad.made || made_for != wanted) {
        for (unsigned p = 0; p <= LAST_POSITION; ++p) pad.bytes[p] = static_cast<uint8_t>(p ^ s.key[p % 8]);
        std::memcpy(pad.key, s.key, sizeof pad.key);
        pad.made = true;
    }
    return pad.bytes;
}

// Eight bytes as one word, the first in the lowest bits: a long stream is
// worked a word at a time where the host keeps words that way round.
constexpr bool WORDWISE = std::endian::native == std::endian::little;
constexpr uint64_t EVERY_BYTE = 0x0101010101010101ull;

uint64_t load_word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void store_word(uint8_t* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }

// Scrambles count bytes at positions that do not wrap (the pad from the
// first one on): each output byte is the input byte, the pad and the output
// byte before it XORed, so a word's output is the running XOR of its bytes'
// input and pad, XORed with the chain. Returns the new chain.
uint8_t scramble_run(const uint8_t* source, uint8_t* destination, const uint8_t* pad, size_t count, uint8_t chain) {
    size_t k = 0;
    if constexpr (WORDWISE) {
        for (; k + 8 <= count; k += 8) {
            uint64_t x = load_word(source + k) ^ load_word(pad + k);
            x ^= x << 8;
            x ^= x << 16;
            x ^= x << 32;
            x ^= EVERY_BYTE * chain;
            store_word(destination + k, x);
            chain = static_cast<uint8_t>(x >> 56);
        }
    }
    for (; k < count; ++k) {
        chain = static_cast<uint8_t>(source[k] ^ pad[k] ^ chain);
        destination[k] = chain;
    }
    return chain;
}

// The reverse: each output byte is the input byte, the pad and the input
// byte before it XORed. The input is read before its place is written, so
// that source and destination may be the same. Returns the new chain.
uint8_t unscramble_run(const uint8_t* source, uint8_t* destination, const uint8_t* pad, size_t count, uint8_t chain) {
    size_t k = 0;
    if constexpr (WORDWISE) {
        for (; k + 8 <= count; k += 8) {
            const uint64_t in = load_word(source + k);
            store_word(destination + k, in ^ ((in << 8) | chain) ^ load_word(pad + k));
            chain = static_cast<uint8_t>(in >> 56);
        }
    }
    for (; k < count; ++k) {
        const uint8_t in = source[k];
        destination[k] = static_cast<uint8_t>(in ^ pad[k] ^ chain);
        chain = in;
    }
    return chain;
}

// A stream's bytes in runs of positions up to the wrap, each run by the
// given worker; the state is left as the byte-by-byte loop leaves it: a
// position past the last is only turned to 0 when the next byte comes.
template <typename Run>
void work_runs(ScrambleState& s, const uint8_t* source, uint8_t* destination, size_t count, Run run_of) {
    const uint8_t* pad = position_pad(s);
    unsigned position = s.position > LAST_POSITION ? 0 : s.position;
    uint8_t chain = s.chain;
    size_t i = 0;
    while (i < count) {
        size_t run = std::min(count - i, static_cast<size_t>(LAST_POSITION + 1 - position));
        chain = run_of(source + i, destination + i, pad + position, run, chain);
        i += run;
        position += static_cast<unsigned>(run);
        if (position > LAST_POSITION) position = 0;
    }
    s.chain = chain;
    s.position = static_cast<uint8_t>(position == 0 ? LAST_POSITION + 1 : position);
}

// Below this many bytes a stream is worked byte by byte (never none: the
// state after the runs is that of a stream that moved on).
constexpr size_t PAD_FROM = 16;

}  // namespace

void Scrambler::scramble(const uint8_t* source, uint8_t* destination, size_t count) {
    if (count >= PAD_FROM) {
        work_runs(*this, source, destination, count, scramble_run);
        return;
    }
    // The state in locals: a byte written cannot change it.
    uint8_t position = this->position, chain = this->chain;
    for (size_t i = 0; i < count; ++i) {
        if (position > LAST_POSITION) position = 0;
        const uint8_t out = static_cast<uint8_t>(source[i] ^ position ^ key[position % 8] ^ chain);
        destination[i] = out;
        chain = out;
        ++position;
    }
    this->position = position;
    this->chain = chain;
}

void Unscrambler::unscramble(const uint8_t* source, uint8_t* destination, size_t count) {
    if (count >= PAD_FROM) {
        work_runs(*this, source, destination, count, unscramble_run);
        return;
    }
    uint8_t position = this->position, chain = this->chain;
    for (size_t i = 0; i < count; ++i) {
        if (position > LAST_POSITION) position = 0;
        const uint8_t in = source[i];
        destination[i] = static_cast<uint8_t>(in ^ chain ^ position ^ key[position % 8]);
        chain = in;
        ++position;
    }
    this->position = position;
    this->chain = chain;
}

V1Mask v1_mask_setting() { return V1Mask{plat::settings().v1_mask}; }

void unmask_v1(V1Mask mask, uint8_t* buffer, size_t count) {
    for (size_t i = 0; i < count; ++i) buffer[i] ^= mask.byte;
}

}  // namespace db
