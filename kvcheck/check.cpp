// The check of one postoffice.
//
// Order: the control files, the accounts, the alias and group files, the
// network files, then the mail. The mail pass is built for postoffices of a
// hundred thousand letters: each of the thirty-two mail and attachment
// directories is listed once (a file's existence is never looked up on its
// own), the mailbags are read entry by entry, every letter is read once, and
// what is kept per letter is two counters in tables indexed by identifier.

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dblib/accounts.h"
#include "dblib/alias.h"
#include "dblib/bytes.h"
#include "dblib/control.h"
#include "dblib/dbfile.h"
#include "dblib/mailbag.h"
#include "dblib/network.h"
#include "dblib/tree.h"
#include "kvcheck/kvcheck.h"
#include "mailfile/mail.h"
#include "platform/ascii.h"
#include "platform/platform.h"

namespace kvc {

using Bytes = std::vector<uint8_t>;

namespace {

// Read only, others may read and write: the check never stands in a
// station's way.
constexpr db::AccessCode SCAN_MODE = db::READ_SHARED;

// Upper case matters here: the same digits build the directory names ATT\AT0 to ATT\ATF and
// MAI\MA0 to MAI\MAF, and check_letters compares them with the last character of a file's base
// name.
const char* const HEX_DIGITS = "0123456789ABCDEF";

// The first-level directories of the database tree, by name.
constexpr std::array<db::TreeDir, 50> TREE_BY_LIST = db::tree_by_list();

// The comparison is exact, case included. Entries with another list number are passed over, so a
// second-level name does not count as a directory of the data directory itself.
bool is_top_dir(std::string_view name) {
    for (const db::TreeDir& d : TREE_BY_LIST) {
        if (d.list == 1 && name == d.name) return true;
    }
    return false;
}

// The files of GLB, whoever makes them.
const char* const GLB_FILES[] = {"ACCESS.GLB",   "ACCESS2.GLB",  "ACCESS3.GLB",  "CONTROL.GLB",
                                 "GLOBAL.GLB",   "GROUP.GLB",    "MASTER.GLB",   "MCI.GLB",
                                 "MODEM.GLB",    "NETPO.GLB",    "NETWORK.GLB",  "TID.GLB",
                                 "X400.GLB",     "SERVER.GLB",   "ERRPOADM.GLB", "ERRMAILR.GLB", "ERRWATCH.GLB",
                                 "XFERTBL.GLB"};

std::string upper(std::string_view text) { return plat::to_upper(text); }

// Upper case makes the text usable as a key: the sets of wanted files, the mailbag map and the
// file names built from identifiers are compared character by character.
std::string id_text(uint32_t id) { return upper(db::format_object_id(id)); }

// Reads hexadecimal text four bits at a time, so "0000012A" gives 0x12A, or 298. A character that
// is no hex digit counts as a zero digit instead of failing, which is why the callers first put
// the text through is_object_id_text, and why check_mailbag_files keeps INQUEUE away from here.
uint32_t parse_id(std::string_view text) {
    uint32_t v = 0;
    for (char c : text) {
        v <<= 4;
        int digit = plat::hex_digit_value(c);
        if (digit >= 0) v |= static_cast<uint32_t>(digit);
    }
    return v;
}

// A text field holds its zero byte inside its width.
bool terminated(const uint8_t* field, size_t width) {
    // The search stops at width, so a field that fails to decode cannot lead the scan into the
    // field behind it.
    for (size_t i = 0; i < width; ++i) {
        if (field[i] == 0) return true;
    }
    return false;
}

// The base name of a file name with the given extension (upper case), or ""
// when the name has another extension.
std::string base_with_ext(const std::string& name, std::string_view ext) {
    // A name no longer than the extension is refused as well: ".MBG" alone has no base name and
    // gives "", just as "NOTES.TXT" does when ".MBG" is asked for. Callers can therefore treat ""
    // as foreign without a second test.
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return {};
    return name.substr(0, name.size() - ext.size());
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Counters per identifier: how often a letter or attachment is referred to
// and whether its file is there. Identifiers are drawn one after another from
// a counter, so a table indexed by identifier stays small; the rare one far
// above the rest goes into a map.
class IdTable {
public:
    // Identifiers below 4194304 are held in the two vectors, at three bytes each, so the dense
    // part stays at about 12 MB even when it is full. One stray high identifier costs a map node
    // instead of a huge table.
    static constexpr uint32_t DENSE_LIMIT = 1u << 22;
    static constexpr uint8_t PRESENT = 1;

    // The dense counter stops at 65535 instead of wrapping. A wrap to 0 would make a letter with
    // many references look like an orphan. COPIES is read as a 16-bit value too, so the two can
    // still be compared at the limit.
    void add_ref(uint32_t id) {
        if (id < DENSE_LIMIT) {
            grow(id);
            if (refs_[id] != UINT16_MAX) ++refs_[id];
        } else {
            ++sparse_[id].first;
        }
    }
    // Asking about an unknown identifier returns 0 and adds nothing, which lets the const passes
    // query freely; operator[] on the map would create an entry.
    uint32_t refs(uint32_t id) const {
        if (id < DENSE_LIMIT) return id < refs_.size() ? refs_[id] : 0;
        auto it = sparse_.find(id);
        return it == sparse_.end() ? 0 : it->second.first;
    }
    // Presence and references are independent: an identifier can have its file and no references
    // yet. check_letters sets the presence of the letters and attachments first and counts
    // references afterwards.
    void set_present(uint32_t id) {
        if (id < DENSE_LIMIT) {
            grow(id);
            flags_[id] |= PRESENT;
        } else {
            sparse_[id].second |= PRESENT;
        }
    }
    bool present(uint32_t id) const {
        if (id < DENSE_LIMIT) return id < flags_.size() && (flags_[id] & PRESENT) != 0;
        auto it = sparse_.find(id);
        return it != sparse_.end() && (it->second.second & PRESENT) != 0;
    }
    // Every identifier the table knows, in ascending order.
    template <typename F>
    void each(F f) const {
        // The dense part hands out each index up to the table's size, including slots that growth
        // created and nothing ever marked. Callers must therefore test present() before treating
        // an identifier as a file. The map follows and holds identifiers from DENSE_LIMIT up,
        // which keeps the whole run ascending.
        for (uint32_t id = 0; id < refs_.size(); ++id) f(id);
        for (const auto& [id, v] : sparse_) f(id);
    }

private:
    // Both vectors are resized together, so one size check covers both. Doubling keeps a run of
    // rising identifiers cheap: with 1001 slots, identifier 1001 asks for max(1002, 2002) and gets
    // 2002. The cap at DENSE_LIMIT still leaves room for id, because callers come here just for
    // identifiers below that limit.
    void grow(uint32_t id) {
        if (id >= refs_.size()) {
            size_t n = std::max<size_t>(static_cast<size_t>(id) + 1, refs_.size() * 2);
            n = std::min<size_t>(n, DENSE_LIMIT);
            refs_.resize(n, 0);
            flags_.resize(n, 0);
        }
    }
    std::vector<uint16_t> refs_;
    std::vector<uint8_t> flags_;
    std::map<uint32_t, std::pair<uint32_t, uint8_t>> sparse_;
};

// Missing and Held are kept apart because they mean different things to the check: a missing file
// may be damage, while a held one makes later conclusions about unreferenced things unreliable.
// Failed means the file opened but a read returned an error.
enum class Got { Ok, Missing, Held, Failed };

struct Account {
    // The record's number in ACCESS2.GLB, not the position in Checker::accounts. Free records are
    // skipped when accounts is filled, so with records 0 and 2 in use, accounts[1] has record 2.
    long record = 0;
    std::string mailbox;
    std::string mailbag;  // upper case; "" when the text is no identifier
    // Compared with the TID of the account's alias in ADMIN.NME, where 0 means not filled in yet.
    // check_tids later adds it to the TIDs in use.
    uint32_t access2_tid = 0;
    bool has_alias = false;
    long letters = 0;
};

struct GroupAlias {
    std::string name;
    uint32_t tid = 0;
    uint32_t first_block = 0;
    uint16_t member_kind = 0;
    uint16_t group_record = 0;
};

struct Mailbag {
    // Beyond the listing, a non-empty owner also tells check_networks that something has already
    // claimed the mailbag.
    std::string owner;  // for the listing
    long letters = 0;
};

// Holds the state that the passes share. Each pass adds to problems and to the counts and leaves
// behind what later passes compare against, such as accounts, groups, mailbags and the reference
// sets. The passes therefore depend on the order in run(), and one object serves one check, since
// nothing resets these fields.
struct Checker {
    std::string base;  // the data directory's path text, "" for the current directory
    bool verbose = false;
    std::vector<std::string> problems;

    // What the summary counts.
    std::string version = "2.0";
    std::string po_name, net_name;
    int network_type = 0;
    long accounts_in_use = 0, mailbag_count = 0, letter_count = 0, attachment_count = 0, alias_count = 0,
         group_count = 0, network_count = 0, xtn_count = 0;
    std::vector<std::pair<std::string, long>> holding;  // KEPTnnnn and its number of files

    // These values mean something only once have_control or have_tid is set. When the file is
    // missing, held or of the wrong size, the flags stay false and the comparisons with the
    // counters are left out.
    uint32_t counter_object = 0, counter_mail = 0, tid_last = 0;
    bool have_control = false, have_tid = false;

    std::vector<Account> accounts;
    long access2_records = 0;
    // One flag for each whole ACCESS2.GLB record, indexed by record number. Alias targets are
    // checked against it, so it has to be filled before ADMIN.NME is read.
    std::vector<bool> access2_in_use;
    // Serves to turn the TIDs in a group's member chain into the mailbag identifiers that the
    // group's member file lists.
    std::map<uint32_t, uint32_t> user_tids;  // TID of a kind 1 alias -> the user's mailbag
    // Collects TIDs from several files. A failed insert reveals a TID used twice, and the sorted
    // order gives check_tids the highest one directly.
    std::set<uint32_t> all_tids;
    std::vector<GroupAlias> groups;
    std::map<std::string, Mailbag> mailbags;  // every mailbag something names, by upper-case name
    std::set<std::string> xtn_files;           // named by NETWORK.GLB
    std::set<std::string> usr_files;           // named by the XTN records
    std::set<std::string> mem_files;           // the groups' member files
    std::set<long> netpo_refs;                 // NETPO.GLB offsets the personal aliases name
    // Both maps are keyed by the NETPO.GLB offset and filled together, so an offset found in one
    // is in the other. If two aliases name one offset, the later alias's values stand.
    std::map<long, uint32_t> netpo_ref_tid, netpo_ref_object;
    IdTable letters, attachments;
    // Files that a station held. What only a whole reading can tell (that
    // nothing refers to a letter, a record or a block, that a count agrees)
    // is left out when one was, rather than reported as damage.
    long held_files = 0;
    // Set once ACCESS2.GLB has been read. Without it an empty access2_in_use would make each user
    // alias look as if it pointed nowhere.
    bool accounts_read = false;
    bool complete() const { return held_files == 0; }

    std::string path(std::string_view rel) const {
        if (base.empty()) return std::string(rel);
        // "F:" stands for drive F's current directory, "F:\" for its root.
        char last = base.back();
        // A separator is added just where the base lacks one: "C:\DATA" with "GLB\TID.GLB" gives
        // "C:\DATA\GLB\TID.GLB", while "F:" gives "F:GLB\TID.GLB". Adding a backslash after "F:"
        // would move the check from the drive's current directory to its root.
        return last == '\\' || last == ':' ? base + std::string(rel) : base + "\\" + std::string(rel);
    }

    // Builds one finished line, such as "GLB\ACCESS2.GLB record 3: mailbox name empty". The
    // newline belongs to the entry, because CheckResult::text joins the entries with nothing
    // between them. An empty where leaves out the place.
    void problem(const std::string& file, const std::string& where, const std::string& what) {
        std::string line = file;
        if (!where.empty()) line += " " + where;
        line += ": " + what + "\n";
        problems.push_back(std::move(line));
    }

    // The whole records of a file of size bytes whose records of record_size
    // follow a header of header bytes; a piece past the last is a problem.
    size_t whole_records(const std::string& rel, size_t size, size_t record_size, size_t header = 0) {
        // The caller must have made sure that size is at least header, since the subtraction is
        // unsigned. With size 1030, a header of 4 and records of 100 bytes, the body is 1026, the
        // problem names offset 1004 with 26 bytes left over, and 10 records are returned.
        size_t body = size - header;
        if (body % record_size != 0) {
            problem(rel, "offset " + std::to_string(size - body % record_size),
                    std::to_string(body % record_size) + " bytes past the last whole record of " +
                        std::to_string(record_size));
        }
        return body / record_size;
    }

    // Opens a file of the tree for reading; tells a missing file from one a
    // station holds.
    Got open(const std::string& rel, db::OpenFile& file) const {
        file = db::OpenFile(db::open_record_file(path(rel), SCAN_MODE));
        if (file.is_open()) return Got::Ok;
        // The attribute query needs no access to the contents, so it still answers for a file that
        // could not be opened. An answer of 0 or more means the file exists, and the failed open
        // is then put down to another program holding it.
        return plat::get_read_only(path(rel)) >= 0 ? Got::Held : Got::Missing;
    }

    // Reads a whole file. A missing one is reported only when required.
    Got read_all(const std::string& rel, Bytes& out, bool required = true) {
        out.clear();
        db::OpenFile file;
        Got g = open(rel, file);
        if (g == Got::Held) {
            problem(rel, "", "cannot be read: held by another program");
            // Counting the held file turns complete() false for the rest of the run, and with it
            // the reports that would need this file's contents to be certain.
            ++held_files;
            return g;
        }
        if (g == Got::Missing) {
            if (required) problem(rel, "", "missing");
            return g;
        }
        uint8_t buffer[65536];
        for (;;) {
            long got = plat::read_file(file.handle, buffer, sizeof buffer);
            if (got < 0) {
                problem(rel, "offset " + std::to_string(out.size()), "read failed");
                return Got::Failed;
            }
            // A short read is not taken as the end; the loop goes on until a read returns 0 bytes.
            if (got == 0) break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return Got::Ok;
    }

    // Calls f with each entry of a directory: its ordinary files, or its
    // directories. False when the directory is missing.
    template <typename F>
    bool each_entry(const std::string& rel_dir, bool dirs, F f) {
        // The directory itself is looked up first, because a search for *.* that finds nothing
        // would look the same for an empty directory and a missing one. ATTR_HIDDEN is included so
        // that a hidden directory is found too. For the data directory, the empty name, there is
        // nothing to look up and the listing starts at once.
        if (!rel_dir.empty()) {
            plat::FindState probe;
            if (!plat::find_first(path(rel_dir), plat::ATTR_DIRECTORY | plat::ATTR_HIDDEN, probe) ||
                (probe.entry.attributes & plat::ATTR_DIRECTORY) == 0) {
                return false;
            }
        }
        plat::FindState st;
        const std::string pattern = rel_dir.empty() ? path("*.*") : path(rel_dir + "\\*.*");
        // No match here means that the directory exists but is empty, so the result is still true.
        if (!plat::find_first(pattern, dirs ? plat::ATTR_DIRECTORY : 0, st)) return true;
        do {
            const plat::FindEntry& e = st.entry;
            // The continue goes to find_next in the loop's condition, so skipping an entry still
            // moves on to the next.
            if (e.name == "." || e.name == "..") continue;
            // A search that asks for directories can return ordinary files as well, so each
            // entry's attribute is compared with the kind that was wanted.
            if (((e.attributes & plat::ATTR_DIRECTORY) != 0) == dirs) f(e);
        } while (plat::find_next(st));
        return true;
    }

    // Copies the entries out, for callers that go over them after the search is over.
    // check_letters uses each_entry directly instead, so the large mail directories are not held
    // in memory as lists.
    bool list(const std::string& rel_dir, bool dirs, std::vector<plat::FindEntry>& out) {
        out.clear();
        return each_entry(rel_dir, dirs, [&](const plat::FindEntry& e) { out.push_back(e); });
    }

    void run();
    void check_layout();
    void check_master();
    void check_small_files();
    void check_accounts();
    void check_admin_aliases();
    void check_personal_aliases();
    void check_free_list_file(const char* name, size_t record_size, const std::vector<long>& refs,
                              const char* referrer);
    void check_groups();
    void check_group_file(const std::string& rel, bool postoffice);
    void check_networks();
    void check_mailbag_files();
    void check_mailbag(const std::string& name, Mailbag& bag);
    void check_letters();
    void check_tids();
    void check_foreign(const std::string& dir, const std::string& ext, const std::set<std::string>& wanted,
                       const char* what);
    std::string summary() const;
};

// ---------------------------------------------------------------------------
// Layout

void Checker::check_layout() {
    // Compares in both directions: what lies in the data directory against the tree, then the tree
    // against what was found. Just the names are examined here; the contents of the directories
    // are left to the later passes.
    std::vector<plat::FindEntry> entries;
    list("", true, entries);
    std::set<std::string> present;
    for (const plat::FindEntry& e : entries) {
        // Accepts exactly KEPT and four digits, such as KEPT0012: the length is 8 and no character
        // from position 4 on is a non-digit. Such a directory is counted for the summary and skips
        // the tests below, so it is not reported as foreign.
        if (e.name.size() == 8 && e.name.compare(0, 4, "KEPT") == 0 &&
            e.name.find_first_not_of("0123456789", 4) == std::string::npos) {
            std::vector<plat::FindEntry> held;
            list(e.name, false, held);
            holding.emplace_back(e.name, static_cast<long>(held.size()));
            continue;
        }
        // The name is recorded before the hidden test. A hidden directory is thus not reported as
        // foreign, yet a hidden directory of the tree still counts as present further down.
        present.insert(e.name);
        if ((e.attributes & plat::ATTR_HIDDEN) != 0) continue;
        if (!is_top_dir(e.name)) problem(e.name, "", "directory that is not part of a postoffice");
    }
    for (const db::TreeDir& d : TREE_BY_LIST) {
        if (d.list == 1 && !present.count(d.name)) problem(d.name, "", "directory missing");
    }
    // The second-level directories, each parent listed once, in the tree's
    // order (MAI, ATT, FOLDERS).
    std::string parent;
    // The names below the current parent. The listing is renewed when the parent changes, so
    // entries with the same parent must stand together in DATABASE_TREE for each parent to be
    // listed once.
    std::set<std::string> have;
    for (const db::TreeDir& d : db::DATABASE_TREE) {
        if (d.list == 1) continue;
        const std::string name(d.name);
        // Splits a name such as MAI\MA0 into the parent MAI and the child MA0. The child part is
        // compared with the names from the parent's listing, which carry no path.
        const size_t cut = name.find('\\');
        const std::string up = name.substr(0, cut);
        // A missing parent has already been reported by the first-level loop. Going on would add
        // one more problem for each of its subdirectories.
        if (!present.count(up)) continue;
        if (up != parent) {
            parent = up;
            std::vector<plat::FindEntry> below;
            list(up, true, below);
            have.clear();
            for (const plat::FindEntry& e : below) have.insert(e.name);
        }
        if (!have.count(name.substr(cut + 1))) problem(name, "", "directory missing");
    }

    // No ordinary file belongs directly in the data directory, so whatever this listing finds is
    // reported.
    list("", false, entries);
    for (const plat::FindEntry& e : entries) {
        problem(e.name, "", "file that is not part of a postoffice");
    }
    // A missing GLB leaves entries empty, because list clears it first; the loop then does nothing
    // and the earlier report stands alone.
    list("GLB", false, entries);
    for (const plat::FindEntry& e : entries) {
        if (std::find_if(std::begin(GLB_FILES), std::end(GLB_FILES), [&](const char* n) { return e.name == n; }) ==
            std::end(GLB_FILES)) {
            problem("GLB\\" + e.name, "", "file that is not part of a postoffice");
        }
    }
}

// ---------------------------------------------------------------------------
// Control files

bool valid_po_name(const std::string& name) {
    // Lower case is refused, not converted: "SALES_2" passes, "Sales" does not. The test is on the
    // raw ranges, so letters outside A to Z fail too.
    if (name.empty() || name.size() > 10) return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// Checks the one record of the file field by field and keeps the names and the network type for
// the summary. A fault in one field does not stop the checks of the others.
void Checker::check_master() {
    const std::string file = "GLB\\MASTER.GLB";
    Bytes m;
    if (read_all(file, m) != Got::Ok) return;
    if (m.size() != db::MASTER_REC_SIZE) {
        problem(file, "", std::to_string(m.size()) + " bytes, not " + std::to_string(db::MASTER_REC_SIZE));
        // A file that is too short ends the check, since the fields are read at fixed offsets and
        // would lie past the buffer. A file that is too long goes on, because its first record is
        // complete.
        if (m.size() < db::MASTER_REC_SIZE) return;
    }
    const uint8_t* r = m.data();
    const uint8_t end_mark[4] = {0x0D, 0x0A, 0x1A, 0x00};
    // The banner is one line ended by CR LF Ctrl-Z NUL.
    bool banner = false;
    // Looks for the four end bytes at each position where they still fit inside the banner. After
    // a text of two characters the mark is found at i = 2. A NUL, CR, LF or Ctrl-Z that does not
    // begin the full mark ends the search, so a damaged ending is not passed over in favour of a
    // later match.
    for (size_t i = 0; i + 4 <= db::MASTER_BANNER_WIDTH; ++i) {
        if (std::equal(end_mark, end_mark + 4, r + i)) {
            banner = true;
            break;
        }
        if (r[i] == 0 || r[i] == 0x0D || r[i] == 0x0A || r[i] == 0x1A) break;
    }
    if (!banner) problem(file, "offset 0", "banner not ended by CR LF Ctrl-Z NUL");
    // Stored before they are validated, so the summary shows the names as they stand in the file
    // even when they are reported as wrong.
    net_name = db::master_network_name(r);
    po_name = db::master_po_name(r);
    if (!terminated(r + db::MASTER_NETWORK_NAME, db::MASTER_NAME_WIDTH) || !valid_po_name(net_name)) {
        problem(file, "offset 70", "network name is not 1 to 10 capitals, digits or _");
    }
    if (!terminated(r + db::MASTER_PO_NAME, db::MASTER_NAME_WIDTH) || !valid_po_name(po_name)) {
        problem(file, "offset 81", "postoffice name is not 1 to 10 capitals, digits or _");
    }
    if (db::master_password(r).empty()) problem(file, "offset 103", "password empty");
    if (r[111] != 0) problem(file, "offset 111", "byte after the password is not 0");
    if (!std::equal(end_mark, end_mark + 4, r + db::MASTER_END_MARK)) {
        problem(file, "offset 117", "not the bytes 0D 0A 1A 00");
    }
    network_type = db::master_network_type(r);
    if (network_type != db::NETWORK_TYPE_IBM && network_type != db::NETWORK_TYPE_NOVELL) {
        problem(file, "offset 150", "network type " + std::to_string(network_type) + ", not 1 or 2");
    }
}

void Checker::check_small_files() {
    struct Fixed {
        const char* file;
        size_t size;
    };
    const Fixed fixed[] = {{"GLB\\CONTROL.GLB", db::CONTROL_REC_SIZE},
                           {"GLB\\GLOBAL.GLB", db::GLOBAL_REC_SIZE},
                           {"GLB\\MODEM.GLB", db::MODEM_REC_SIZE},
                           {"GLB\\TID.GLB", db::SHORT_FILE_SIZE}};
    for (const Fixed& f : fixed) {
        Bytes b;
        if (read_all(f.file, b) != Got::Ok) continue;
        // Contents are looked at only when the size is exact. For CONTROL.GLB and TID.GLB this
        // also leaves have_control and have_tid false, so a damaged file does not make sound
        // identifiers look too high.
        if (b.size() != f.size) {
            problem(f.file, "", std::to_string(b.size()) + " bytes, not " + std::to_string(f.size));
            continue;
        }
        if (std::string(f.file) == "GLB\\CONTROL.GLB") {
            counter_object = db::get32(b.data() + db::CONTROL_OBJECT);
            counter_mail = db::get32(b.data() + db::CONTROL_MAIL);
            have_control = true;
        } else if (std::string(f.file) == "GLB\\TID.GLB") {
            tid_last = db::get32(b.data());
            have_tid = true;
        } else if (std::string(f.file) == "GLB\\GLOBAL.GLB") {
            // Two conditions make up the message's range: a zero byte within the field keeps the
            // text from filling it, and a first byte other than zero means it is not empty.
            if (!terminated(b.data() + db::GLOBAL_PASSWORD, db::GLOBAL_PASSWORD_WIDTH) ||
                b[db::GLOBAL_PASSWORD] == 0) {
                problem(f.file, "offset 0", "password not a text of 1 to 8 characters");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Accounts

void Checker::check_accounts() {
    // ACCESS2.GLB leads and the other two files are measured against it, record by record with the
    // same number. The pass fills accounts, access2_in_use and mailbags, on which the alias, group
    // and mailbag passes rely. If ACCESS2.GLB cannot be read, nothing is compared.
    const std::string f1 = "GLB\\ACCESS.GLB", f2 = "GLB\\ACCESS2.GLB", f3 = "GLB\\ACCESS3.GLB";
    Bytes a1, a2, a3;
    bool ok1 = read_all(f1, a1) == Got::Ok, ok2 = read_all(f2, a2) == Got::Ok, ok3 = read_all(f3, a3) == Got::Ok;
    auto whole = [&](const std::string& f, const Bytes& b, size_t size) {
        return static_cast<long>(whole_records(f, b.size(), size));
    };
    // A file that could not be read counts as 0 records. The ok flags are still needed beside the
    // counts, so that an unread file is not reported as having a different number of records.
    long n1 = ok1 ? whole(f1, a1, db::ACCESS_REC_SIZE) : 0;
    long n2 = ok2 ? whole(f2, a2, db::ACCESS2_REC_SIZE) : 0;
    long n3 = ok3 ? whole(f3, a3, db::ACCESS3_REC_SIZE) : 0;
    if (!ok2) return;
    accounts_read = true;
    if (ok1 && n1 != n2) problem(f1, "", plural(n1, "record", "records") + ", ACCESS2.GLB has " + std::to_string(n2));
    if (ok3 && n3 != n2) problem(f3, "", plural(n3, "record", "records") + ", ACCESS2.GLB has " + std::to_string(n2));
    access2_records = n2;
    access2_in_use.assign(static_cast<size_t>(n2), false);

    std::set<std::string> mailboxes, bags;
    for (long n = 0; n < n2; ++n) {
        const std::string where = "record " + std::to_string(n);
        uint8_t r2[db::ACCESS2_REC_SIZE];
        // Each record gets an Unscrambler of its own, so the position in the scrambling starts
        // afresh and one damaged record cannot spoil the decoding of the next.
        db::Unscrambler(db::scramble_key())
            .unscramble(a2.data() + n * db::ACCESS2_REC_SIZE, r2, db::ACCESS2_REC_SIZE);
        uint16_t flag2 = db::get16(r2 + db::ACCESS2_IN_USE);
        // The flag can be just 0 or 1, so a larger value shows that the record did not decode. Its
        // other fields would then be noise, and the record is left out of accounts altogether.
        if (flag2 > 1) {
            problem(f2, where, "does not decode: in-use flag " + std::to_string(flag2));
            continue;
        }
        // The buffers start as zeros because a record that is absent from ACCESS.GLB or
        // ACCESS3.GLB is never decoded into them. The have flags guard the later uses.
        uint8_t r1[db::ACCESS_REC_SIZE] = {}, r3[db::ACCESS3_REC_SIZE] = {};
        bool have1 = ok1 && n < n1, have3 = ok3 && n < n3;
        if (have1) {
            db::Unscrambler(db::scramble_key())
                .unscramble(a1.data() + n * db::ACCESS_REC_SIZE, r1, db::ACCESS_REC_SIZE);
        }
        if (have3) {
            db::Unscrambler(db::scramble_key())
                .unscramble(a3.data() + n * db::ACCESS3_REC_SIZE, r3, db::ACCESS3_REC_SIZE);
        }
        // An absent record takes over ACCESS2.GLB's flag, so it agrees by definition and sets off
        // no free or in-use mismatch.
        uint16_t flag1 = have1 ? db::get16(r1 + db::ACCESS_IN_USE) : flag2;
        uint16_t flag3 = have3 ? db::get16(r3 + db::ACCESS3_IN_USE) : flag2;
        if (have1 && flag1 > 1) problem(f1, where, "does not decode: in-use flag " + std::to_string(flag1));
        if (have3 && flag3 > 1) problem(f3, where, "does not decode: in-use flag " + std::to_string(flag3));
        // For a free record the one thing left to compare is whether the other files also call it
        // free. Its remaining fields are not examined.
        if (flag2 == 0) {
            if (have1 && flag1 == 1) problem(f1, where, "in use, but free in ACCESS2.GLB");
            if (have3 && flag3 == 1) problem(f3, where, "in use, but free in ACCESS2.GLB");
            continue;
        }
        ++accounts_in_use;
        access2_in_use[static_cast<size_t>(n)] = true;
        Account acc;
        acc.record = n;
        bool texts = terminated(r2 + db::ACCESS2_MAILBOX, db::ACCESS2_MAILBOX_WIDTH) &&
                     terminated(r2 + db::ACCESS2_MAILBAG, db::ACCESS2_MAILBAG_WIDTH) &&
                     terminated(r2 + db::ACCESS2_FULL_NAME, db::ACCESS2_FULL_NAME_WIDTH);
        if (!texts) problem(f2, where, "does not decode: a text without its zero byte");
        acc.mailbox = db::get_text(r2 + db::ACCESS2_MAILBOX, db::ACCESS2_MAILBOX_WIDTH);
        std::string bag = db::get_text(r2 + db::ACCESS2_MAILBAG, db::ACCESS2_MAILBAG_WIDTH);
        acc.access2_tid = db::get32(r2 + db::ACCESS2_ALIAS_TID);
        if (acc.mailbox.empty()) problem(f2, where, "mailbox name empty");
        // Names are compared in upper case, so "Anna" and "ANNA" collide. The later record is the
        // one reported, but it still becomes an account, and its mailbag and aliases are checked
        // as well.
        if (!mailboxes.insert(upper(acc.mailbox)).second) {
            problem(f2, where, "mailbox name " + acc.mailbox + " used by an earlier record");
        }
        // When the text is no identifier, acc.mailbag stays empty. Later passes take that as a
        // sign to skip the account's alias, group and mailbag files, whose names could not be
        // formed.
        if (db::is_object_id_text(bag)) {
            acc.mailbag = upper(bag);
            if (!bags.insert(acc.mailbag).second) {
                problem(f2, where, "mailbag " + bag + " used by an earlier record");
            }
        } else {
            problem(f2, where, "mailbag \"" + bag + "\" is no identifier");
        }
        if (have1) {
            if (flag1 != 1) problem(f1, where, "free, but in use in ACCESS2.GLB");
            bool texts1 = terminated(r1 + db::ACCESS_MAILBOX, db::ACCESS_MAILBOX_WIDTH) &&
                          terminated(r1 + db::ACCESS_MAILBAG, db::ACCESS_MAILBAG_WIDTH) &&
                          terminated(r1 + db::ACCESS_PASSWORD, db::ACCESS_PASSWORD_WIDTH) &&
                          terminated(r1 + db::ACCESS_DRIVE, db::ACCESS_DRIVE_WIDTH);
            if (!texts1) problem(f1, where, "does not decode: a text without its zero byte");
            // The comparisons ask for flag1 == 1, so a record already reported as free, or as not
            // decoding, does not add a mismatch for each of its fields.
            if (flag1 == 1 && !plat::equal_no_case(db::get_text(r1 + db::ACCESS_MAILBOX, db::ACCESS_MAILBOX_WIDTH),
                                                       acc.mailbox)) {
                problem(f1, where, "mailbox name differs from ACCESS2.GLB's " + acc.mailbox);
            }
            if (flag1 == 1 && !plat::equal_no_case(db::get_text(r1 + db::ACCESS_MAILBAG, db::ACCESS_MAILBAG_WIDTH),
                                                       bag)) {
                problem(f1, where, "mailbag differs from ACCESS2.GLB's " + bag);
            }
            uint16_t rights1 = db::get16(r1 + db::ACCESS_PRIVILEGES), rights2 = db::get16(r2 + db::ACCESS2_PRIVILEGES);
            if (flag1 == 1 && rights1 != rights2) {
                problem(f1, where, "privileges " + std::to_string(rights1) + ", ACCESS2.GLB has " +
                                       std::to_string(rights2));
            }
        }
        if (have3) {
            if (flag3 != 1) problem(f3, where, "free, but in use in ACCESS2.GLB");
            bool texts3 = terminated(r3 + db::ACCESS3_MAILBOX, db::ACCESS3_MAILBOX_WIDTH) &&
                          terminated(r3 + db::ACCESS3_DIAL_SCRIPT, db::ACCESS3_DIAL_SCRIPT_WIDTH);
            if (!texts3) problem(f3, where, "does not decode: a text without its zero byte");
            if (flag3 == 1 &&
                !plat::equal_no_case(db::get_text(r3 + db::ACCESS3_MAILBOX, db::ACCESS3_MAILBOX_WIDTH),
                                         acc.mailbox)) {
                problem(f3, where, "mailbox name differs from ACCESS2.GLB's " + acc.mailbox);
            }
        }
        // Registers the mailbag under its upper-case name. check_mailbag_files later goes over
        // this map, so an account's mailbag is read because it was entered here, not because a
        // file was found.
        if (!acc.mailbag.empty()) mailbags[acc.mailbag].owner = acc.mailbox;
        accounts.push_back(std::move(acc));
    }
}

// ---------------------------------------------------------------------------
// Aliases

// Reads an alias file and checks its records' order. Returns the records.
std::vector<db::alias_rec> read_alias_file(Checker& c, const std::string& rel, bool& ok) {
    std::vector<db::alias_rec> out;
    Bytes b;
    ok = c.read_all(rel, b) == Got::Ok;
    if (!ok) return out;
    size_t n = c.whole_records(rel, b.size(), db::alias_rec::SIZE);
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Each record is copied in full even when its name is faulty, so the index in the result
        // always equals the record number that the callers put in their messages.
        std::copy_n(b.data() + i * db::alias_rec::SIZE, db::alias_rec::SIZE, out[i].bytes.data());
        const std::string where = "record " + std::to_string(i);
        if (!terminated(out[i].bytes.data() + db::alias_rec::NAME, db::alias_rec::NAME_WIDTH)) {
            c.problem(rel, where, "does not decode: name without its zero byte");
        }
        std::string name = db::alias_name(out[i]);
        if (name.empty()) c.problem(rel, where, "name empty");
        if (i > 0) {
            // Names must rise strictly under alias_name_compare. Comparing each with its neighbour
            // is enough: in a sorted file equal names stand side by side, and any break in the
            // order shows up between two adjacent records.
            int cmp = db::alias_name_compare(db::alias_name(out[i - 1]), name);
            if (cmp == 0) c.problem(rel, where, "name " + name + " is a duplicate of the record before");
            else if (cmp > 0) c.problem(rel, where, "name " + name + " is out of order");
        }
    }
    return out;
}

void Checker::check_admin_aliases() {
    // Takes users and groups from one file. User aliases are matched with ACCESS2.GLB at once,
    // whereas groups are only collected, because their blocks and records lie in files that
    // check_groups reads later.
    const std::string rel = "NME\\ADMIN.NME";
    bool ok = false;
    std::vector<db::alias_rec> recs = read_alias_file(*this, rel, ok);
    if (!ok) return;
    alias_count += static_cast<long>(recs.size());
    std::map<long, size_t> by_record;  // ACCESS2.GLB record -> alias
    for (size_t i = 0; i < recs.size(); ++i) {
        const db::alias_rec& a = recs[i];
        const std::string where = "record " + std::to_string(i);
        uint16_t kind = db::alias_kind(a);
        uint32_t tid = db::alias_tid(a);
        if (!all_tids.insert(tid).second) problem(rel, where, "TID " + std::to_string(tid) + " used twice");
        if (kind == db::ALIAS_KIND_USER) {
            uint32_t target = db::alias_target(a);
            // Entered before the test of accounts_read, so group members can still be resolved to
            // mailbags when ACCESS2.GLB could not be read.
            user_tids[tid] = db::alias_object_id(a);
            if (!accounts_read) continue;
            // The target is a byte offset and must be a whole multiple of the record size. With n
            // as that size, offset 3n means record 3, while 3n + 1 is refused. The range test
            // stands before the vector access, since access2_in_use has no entry for a record past
            // the end.
            if (target % db::ACCESS2_REC_SIZE != 0 || static_cast<long>(target / db::ACCESS2_REC_SIZE) >= access2_records ||
                !access2_in_use[target / db::ACCESS2_REC_SIZE]) {
                problem(rel, where, "user alias " + db::alias_name(a) + " targets offset " + std::to_string(target) +
                                        ", no ACCESS2.GLB record in use");
                continue;
            }
            long record = static_cast<long>(target / db::ACCESS2_REC_SIZE);
            // emplace leaves the first alias in place and reports failure when the record already
            // has one. The second alias is then not compared with the account.
            if (!by_record.emplace(record, i).second) {
                problem(rel, where, "a second user alias for ACCESS2.GLB record " + std::to_string(record));
                continue;
            }
            // A search by record number is needed because accounts holds no free records, so a
            // record number cannot serve as its index.
            for (Account& acc : accounts) {
                if (acc.record != record) continue;
                acc.has_alias = true;
                // The account has the identifier as text and the alias has it as a number, so the
                // text is parsed before the comparison. An account whose mailbag was no identifier
                // is left out here, having been reported already.
                if (!acc.mailbag.empty() && parse_id(acc.mailbag) != db::alias_object_id(a)) {
                    problem(rel, where, "user alias " + db::alias_name(a) + " names mailbag " +
                                            id_text(db::alias_object_id(a)) + ", the account has " + acc.mailbag);
                }
                // A new postoffice leaves the field 0 for the mail programs to fill.
                if (acc.access2_tid != 0 && acc.access2_tid != tid) {
                    problem("GLB\\ACCESS2.GLB", "record " + std::to_string(record),
                            "TID " + std::to_string(acc.access2_tid) + ", its alias in ADMIN.NME has " +
                                std::to_string(tid));
                }
            }
        } else if (kind == db::ALIAS_KIND_GROUP) {
            GroupAlias g;
            g.name = db::alias_name(a);
            g.tid = tid;
            g.first_block = db::alias_target(a);
            g.member_kind = db::alias_member_kind(a);
            g.group_record = db::alias_group_record(a);
            groups.push_back(g);
        } else {
            problem(rel, where, "kind " + std::to_string(kind) + ", not 1 (user) or 4 (group)");
        }
    }
    group_count = static_cast<long>(groups.size());
    for (const Account& acc : accounts) {
        // has_alias is settled only after the whole alias file has been read, hence the separate
        // loop. An earlier return when ADMIN.NME cannot be read keeps this from reporting every
        // account.
        if (!acc.has_alias && complete()) {
            problem("GLB\\ACCESS2.GLB", "record " + std::to_string(acc.record),
                    "account " + acc.mailbox + " has no user alias in ADMIN.NME");
        }
    }
}

void Checker::check_personal_aliases() {
    // An account's personal aliases lie in a file named after its mailbag. The aliases' targets
    // are gathered across all these files, because NETPO.GLB is shared and can be judged for
    // unused records only when the gathering is finished.
    for (const Account& acc : accounts) {
        if (acc.mailbag.empty()) continue;
        const std::string rel = "NME\\" + acc.mailbag + ".NME";
        bool ok = false;
        std::vector<db::alias_rec> recs = read_alias_file(*this, rel, ok);
        if (!ok) continue;
        alias_count += static_cast<long>(recs.size());
        for (size_t i = 0; i < recs.size(); ++i) {
            const db::alias_rec& a = recs[i];
            const std::string where = "record " + std::to_string(i);
            if (db::alias_kind(a) != db::ALIAS_KIND_PERSONAL) {
                problem(rel, where, "kind " + std::to_string(db::alias_kind(a)) + ", not 2 (personal)");
                continue;
            }
            uint32_t tid = db::alias_tid(a);
            if (!all_tids.insert(tid).second) problem(rel, where, "TID " + std::to_string(tid) + " used twice");
            long target = static_cast<long>(db::alias_target(a));
            // The target is a byte offset into NETPO.GLB that has to fall on the start of a record
            // behind the header. With a header of h bytes and records of s bytes, h + 2s is the
            // third record and h + 1 is refused. Whether the offset lies within the file is tested
            // later, when the file has been read.
            if (target < static_cast<long>(db::GLB_HEADER_SIZE) ||
                (target - static_cast<long>(db::GLB_HEADER_SIZE)) % static_cast<long>(db::address_rec::SIZE) != 0) {
                problem(rel, where, "targets offset " + std::to_string(target) + ", no NETPO.GLB record");
                continue;
            }
            if (!netpo_refs.insert(target).second) {
                problem(rel, where, "targets NETPO.GLB offset " + std::to_string(target) + " that another alias names");
            }
            // Kept so that check_free_list_file can compare the record's own TID and object
            // identifier with those in the alias.
            netpo_ref_tid[target] = tid;
            netpo_ref_object[target] = db::alias_object_id(a);
        }
    }
}

// NETPO.GLB and GROUP.GLB: a header with the first free record, then records
// addressed by byte offset.
void Checker::check_free_list_file(const char* name, size_t record_size, const std::vector<long>& refs,
                                   const char* referrer) {
    // Runs in three steps. It follows the free list and marks what it reaches, then holds each
    // record's flag against the marks and against refs, and last compares the contents with the
    // aliases that name the record. refs holds byte offsets, not record numbers, and may contain
    // duplicates.
    const std::string rel = std::string("GLB\\") + name;
    Bytes b;
    if (read_all(rel, b) != Got::Ok) return;
    if (b.size() < db::GLB_HEADER_SIZE) {
        problem(rel, "", std::to_string(b.size()) + " bytes, shorter than its header");
        return;
    }
    // The size was tested against the header just above, as whole_records requires.
    size_t n = whole_records(rel, b.size(), record_size, db::GLB_HEADER_SIZE);
    auto offset_of = [&](size_t i) { return static_cast<long>(db::GLB_HEADER_SIZE + i * record_size); };
    std::vector<uint8_t> state(n, 0);  // 1 on the free list
    uint32_t next = db::get32(b.data());
    // The offset of the link being followed, 0 for the one in the header. Problems name the place
    // that holds a bad link, not the place it leads to.
    long from = 0;
    size_t steps = 0;
    while (next != 0) {
        long o = static_cast<long>(next);
        std::string where = "offset " + std::to_string(from);
        // The checks run in this order for a reason: below the header the difference would be
        // negative, and off a record boundary the division would round down to a record that was
        // not meant. Only after all three does the offset serve as an index.
        if (o < static_cast<long>(db::GLB_HEADER_SIZE) || (o - static_cast<long>(db::GLB_HEADER_SIZE)) % static_cast<long>(record_size) != 0 ||
            static_cast<size_t>((o - static_cast<long>(db::GLB_HEADER_SIZE)) / static_cast<long>(record_size)) >= n) {
            problem(rel, where, "free list leads to offset " + std::to_string(o) + ", no record of the file");
            break;
        }
        size_t i = static_cast<size_t>((o - static_cast<long>(db::GLB_HEADER_SIZE)) / static_cast<long>(record_size));
        // A record already marked means the list has run into itself. Stopping here is what ends
        // the walk on a circular list, which would otherwise never reach 0.
        if (state[i] != 0 || ++steps > n) {
            problem(rel, where, "free list comes back to offset " + std::to_string(o));
            break;
        }
        const uint8_t* r = b.data() + o;
        // The list is given up at a record in use, because the bytes read as its next link may
        // belong to live contents. The record is not marked as being on the list.
        if (db::get16(r + db::GLB_RECORD_IN_USE) != 0) {
            problem(rel, "offset " + std::to_string(o), "on the free list, but in use");
            break;
        }
        state[i] = 1;
        from = o;
        next = db::get32(r + db::GLB_RECORD_NEXT_FREE);
    }
    // The set removes duplicates, so an offset that several aliases name is reported once, and it
    // makes the lookup for each record below quick.
    std::set<long> referred(refs.begin(), refs.end());
    for (long o : referred) {
        if (o < static_cast<long>(db::GLB_HEADER_SIZE) || static_cast<size_t>(o) + record_size > b.size()) {
            problem(rel, "offset " + std::to_string(o), std::string("named by ") + referrer + ", past the end of the file");
        }
    }
    // A record in use must be named by an alias; a free one must not be named and must be on the
    // free list. When the walk above broke off early, the free records behind the break are still
    // unmarked and are reported here one by one.
    for (size_t i = 0; i < n; ++i) {
        long o = offset_of(i);
        const std::string where = "offset " + std::to_string(o);
        uint16_t flag = db::get16(b.data() + o);
        bool named = referred.count(o) != 0;
        if (flag == 1) {
            // A held alias file may contain the missing reference, so this is reported only while
            // complete() holds. The opposite case, a free record that is named, rests on a
            // reference that was actually seen and needs no such condition.
            if (!named && complete()) problem(rel, where, std::string("record in use that no ") + referrer + " names");
        } else if (flag == 0) {
            if (named) problem(rel, where, std::string("free record named by ") + referrer);
            else if (state[i] == 0) problem(rel, where, "free record not on the free list");
        } else {
            problem(rel, where, "does not decode: in-use flag " + std::to_string(flag));
        }
    }
    // The record's contents against what names it.
    if (std::string(name) == "NETPO.GLB") {
        for (const auto& [o, tid] : netpo_ref_tid) {
            // Offsets past the end were reported above, and records not in use were dealt with in
            // the loop before. Both are skipped, so that no bytes outside the buffer are read and
            // no stale contents compared.
            if (o < static_cast<long>(db::GLB_HEADER_SIZE) || static_cast<size_t>(o) + record_size > b.size()) continue;
            const uint8_t* r = b.data() + o;
            if (db::get16(r) != 1) continue;
            if (db::get32(r + db::address_rec::TID) != tid) {
                problem(rel, "offset " + std::to_string(o),
                        "TID " + std::to_string(db::get32(r + db::address_rec::TID)) + ", its alias has " +
                            std::to_string(tid));
            }
            // The record's own TID is entered even if it differs from the alias's, so check_tids
            // sees both values.
            all_tids.insert(db::get32(r + db::address_rec::TID));
            uint32_t object = db::get32(r + db::address_rec::OBJECT_ID);
            if (object != netpo_ref_object[o]) {
                problem(rel, "offset " + std::to_string(o),
                        "object identifier " + id_text(object) + ", its alias has " + id_text(netpo_ref_object[o]));
            }
        }
    } else {
        for (const GroupAlias& g : groups) {
            // A group alias names its record by number, so the offset is computed: number 3 lies
            // at the header size plus three records. check_groups uses the same formula for refs,
            // and the two must stay alike.
            long o = static_cast<long>(db::GLB_HEADER_SIZE + static_cast<size_t>(g.group_record) * record_size);
            if (static_cast<size_t>(o) + record_size > b.size()) continue;
            const uint8_t* r = b.data() + o;
            if (db::get16(r) != 1) continue;
            if (db::get32(r + db::group_rec::TID) != g.tid) {
                problem(rel, "offset " + std::to_string(o),
                        "TID " + std::to_string(db::get32(r + db::group_rec::TID)) + ", group alias " + g.name +
                            " has " + std::to_string(g.tid));
            }
            if (!plat::equal_no_case(db::get_text(r + db::group_rec::ALIAS_NAME, db::group_rec::ALIAS_NAME_WIDTH),
                                         g.name)) {
                problem(rel, "offset " + std::to_string(o), "alias name differs from group alias " + g.name);
            }
        }
    }
}

// A group alias file: an 8-byte header with the first free block, then
// 8-byte blocks. In ADMIN.GRP every block is on the free list or in the chain
// of exactly one group.
void Checker::check_group_file(const std::string& rel, bool postoffice) {
    // Called for ADMIN.GRP with postoffice set and for each account's own group file without it.
    // For the latter just the size and the free list are checked, since groups holds nothing but
    // the groups of ADMIN.NME.
    Bytes b;
    if (read_all(rel, b) != Got::Ok) return;
    if (b.size() < db::grp_header_rec::SIZE) {
        problem(rel, "", std::to_string(b.size()) + " bytes, shorter than its header");
        return;
    }
    size_t body = b.size() - db::grp_header_rec::SIZE;
    if (body % db::member_block_rec::SIZE != 0) {
        problem(rel, "offset " + std::to_string(b.size() - body % 8), std::to_string(body % 8) +
                                                                          " bytes past the last whole block");
    }
    size_t n = body / db::member_block_rec::SIZE;
    std::vector<long> owner(n, -1);  // -2 free list, else the group's index
    // Follows one chain from first until a next offset of 0 and claims each block for who. The
    // offset is checked before it is used: with the 8-byte header, offset 24 is block (24 - 8) / 8
    // = 2, and offset 20 is refused because it falls inside a block.
    auto follow = [&](uint32_t first, long who, const std::string& what, std::vector<uint32_t>* tids) {
        uint32_t next = first;
        std::string where = what;
        size_t steps = 0;
        while (next != 0) {
            if (next < db::grp_header_rec::SIZE || (next - db::grp_header_rec::SIZE) % 8 != 0 ||
                (next - db::grp_header_rec::SIZE) / 8 >= n) {
                problem(rel, where, "leads to offset " + std::to_string(next) + ", no block of the file");
                return;
            }
            size_t i = (next - db::grp_header_rec::SIZE) / 8;
            // A block that already has an owner ends the walk, which catches loops as well as
            // chains that share blocks. The text distinguishes three cases, and blocks claimed
            // before the fault keep their owner.
            if (owner[i] != -1 || ++steps > n) {
                std::string other = owner[i] == -2 ? "the free list" : owner[i] == who ? "its own chain" : "another chain";
                problem(rel, where, "leads to block " + std::to_string(next) + ", already in " + other);
                return;
            }
            owner[i] = who;
            const uint8_t* blk = b.data() + next;
            // Collects the members' TIDs in chain order, the order the member file is compared in.
            // The free list passes nullptr, as its blocks carry no members that count.
            if (tids != nullptr) tids->push_back(db::get32(blk + db::member_block_rec::TID));
            where = "offset " + std::to_string(next);
            next = db::get32(blk + db::member_block_rec::NEXT);
        }
    };
    // The free list goes first, so a group chain that runs into a free block is reported as
    // leading into the free list.
    follow(db::get32(b.data() + db::grp_header_rec::FIRST_FREE), -2, "offset 0", nullptr);
    if (!postoffice) return;
    for (size_t g = 0; g < groups.size(); ++g) {
        const GroupAlias& ga = groups[g];
        std::vector<uint32_t> tids;
        if (ga.first_block == 0) {
            problem("NME\\ADMIN.NME", "group " + ga.name, "has no member chain");
            continue;
        }
        // After a fault in the chain, tids holds the members up to that point. The comparison with
        // the member file then works on this shorter list and may report a difference too.
        follow(ga.first_block, static_cast<long>(g), "group " + ga.name, &tids);
        // The member file lists the members that are users, in chain order.
        std::vector<uint32_t> ids;
        bool all_users = true;
        for (uint32_t t : tids) {
            auto it = user_tids.find(t);
            // A TID without a user alias is an error just for member kind 1. For other kinds it is
            // left out of ids and remembered through all_users, which the kind 2 test below needs.
            if (it == user_tids.end()) {
                all_users = false;
                if (ga.member_kind == 1) {
                    problem(rel, "group " + ga.name, "member TID " + std::to_string(t) + " is no user alias");
                }
                continue;
            }
            ids.push_back(it->second);
        }
        if (ga.member_kind != 1 && ga.member_kind != 2) {
            problem("NME\\ADMIN.NME", "group " + ga.name, "member kind " + std::to_string(ga.member_kind));
        } else if (ga.member_kind == 2 && all_users) {
            problem("NME\\ADMIN.NME", "group " + ga.name, "member kind 2, but every member is a user");
        }
        const std::string mem = "MEM\\" + id_text(ga.tid) + ".MEM";
        // Noted before the file is read, so that the later search for foreign files knows the
        // name. The file is named after the group's TID, written in the form of an identifier.
        mem_files.insert(id_text(ga.tid));
        Bytes m;
        if (read_all(mem, m) != Got::Ok) continue;
        std::vector<uint32_t> listed;
        // The condition i + 4 <= size leaves a trailing piece unread: 10 bytes give two entries,
        // and the remaining two bytes are reported on the next line.
        for (size_t i = 0; i + 4 <= m.size(); i += 4) listed.push_back(db::get32(m.data() + i));
        if (m.size() % 4 != 0) problem(mem, "", std::to_string(m.size()) + " bytes, not a whole number of entries");
        // Compares length, values and order at once. The message gives just the two counts, so
        // they can be equal when the entries differ or stand in another order.
        if (listed != ids) {
            problem(mem, "", plural(static_cast<long>(listed.size()), "entry", "entries") +
                                 " that differ from group " + ga.name + "'s chain of " +
                                 plural(static_cast<long>(ids.size()), "user", "users"));
        }
    }
    // Blocks still at -1 were reached by nothing. This runs after each group's chain has been
    // followed; any earlier, the blocks of later groups would be reported.
    for (size_t i = 0; i < n; ++i) {
        if (owner[i] == -1 && complete()) {
            problem(rel, "offset " + std::to_string(db::grp_header_rec::SIZE + i * 8),
                    "block that no chain and not the free list reaches");
        }
    }
}

void Checker::check_groups() {
    std::vector<long> refs;
    for (const GroupAlias& g : groups) {
        // Converts the record number into the byte offset that check_free_list_file expects in
        // refs.
        refs.push_back(static_cast<long>(db::GLB_HEADER_SIZE + static_cast<size_t>(g.group_record) * db::group_rec::SIZE));
        all_tids.insert(g.tid);
    }
    // check_free_list_file picks its comparison of contents by this file name: "NETPO.GLB" uses
    // the personal aliases' maps, and any other name is treated as the group file.
    check_free_list_file("GROUP.GLB", db::group_rec::SIZE, refs, "group alias");
    std::vector<long> netpo(netpo_refs.begin(), netpo_refs.end());
    check_free_list_file("NETPO.GLB", db::address_rec::SIZE, netpo, "personal alias");
    check_group_file("GRP\\ADMIN.GRP", true);
    for (const Account& acc : accounts) {
        if (!acc.mailbag.empty()) check_group_file("GRP\\" + acc.mailbag + ".GRP", false);
    }
}

// ---------------------------------------------------------------------------
// Networks

void Checker::check_networks() {
    // Follows the names downwards: NETWORK.GLB names the XTN files, their records name the
    // mailbags, and these name the USR files. Each level is gathered into a set before the next is
    // read, so a file named twice is read once.
    const std::string rel = "GLB\\NETWORK.GLB";
    Bytes b;
    // Passing false makes the file optional: when it is missing, nothing is reported and there are
    // no external postoffices to check.
    Got g = read_all(rel, b, false);
    if (g != Got::Ok) return;
    size_t networks = whole_records(rel, b.size(), db::NETWORK_REC_SIZE);
    for (size_t i = 0; i < networks; ++i) {
        const uint8_t* r = b.data() + i * db::NETWORK_REC_SIZE;
        const std::string where = "record " + std::to_string(i);
        if (r[db::NETWORK_IN_USE] > 1) {
            problem(rel, where, "does not decode: in-use flag " + std::to_string(r[0]));
            continue;
        }
        if (r[db::NETWORK_IN_USE] == 0) continue;
        ++network_count;
        if (!terminated(r + db::NETWORK_NAME, db::NETWORK_NAME_WIDTH) ||
            !terminated(r + db::NETWORK_XTN_ID, db::NETWORK_XTN_ID_WIDTH)) {
            problem(rel, where, "does not decode: a text without its zero byte");
            continue;
        }
        std::string xtn = db::get_text(r + db::NETWORK_XTN_ID, db::NETWORK_XTN_ID_WIDTH);
        if (!db::is_object_id_text(xtn)) {
            problem(rel, where, "external postoffice file \"" + xtn + "\" is no identifier");
            continue;
        }
        xtn = upper(xtn);
        // The object counter must lie above each identifier given out, so an equal value is
        // already a fault: with the counter at 0x20, 0x1F is the highest that passes.
        if (have_control && parse_id(xtn) >= counter_object) {
            problem(rel, where, "external postoffice file " + xtn + " is not below CONTROL.GLB's object counter " +
                                    id_text(counter_object));
        }
        if (!xtn_files.insert(xtn).second) problem(rel, where, "external postoffice file " + xtn + " named twice");
    }
    for (const std::string& x : xtn_files) {
        const std::string xrel = "XTN\\" + x + ".XTN";
        Bytes xb;
        if (read_all(xrel, xb) != Got::Ok) continue;
        size_t postoffices = whole_records(xrel, xb.size(), db::XTN_REC_SIZE);
        for (size_t i = 0; i < postoffices; ++i) {
            const uint8_t* r = xb.data() + i * db::XTN_REC_SIZE;
            const std::string where = "record " + std::to_string(i);
            if (r[db::XTN_IN_USE] > 1) {
                problem(xrel, where, "does not decode: in-use flag " + std::to_string(r[0]));
                continue;
            }
            if (r[db::XTN_IN_USE] == 0) continue;
            ++xtn_count;
            if (!terminated(r + db::XTN_PO_NAME, db::XTN_PO_NAME_WIDTH) ||
                !terminated(r + db::XTN_MAILBAG, db::XTN_MAILBAG_WIDTH) ||
                !terminated(r + db::XTN_DIAL_SCRIPT, db::XTN_DIAL_SCRIPT_WIDTH)) {
                problem(xrel, where, "does not decode: a text without its zero byte");
                continue;
            }
            std::string bag = db::get_text(r + db::XTN_MAILBAG, db::XTN_MAILBAG_WIDTH);
            if (!db::is_object_id_text(bag)) {
                problem(xrel, where, "mailbag \"" + bag + "\" is no identifier");
                continue;
            }
            bag = upper(bag);
            if (mailbags.count(bag) && !mailbags[bag].owner.empty()) {
                problem(xrel, where, "mailbag " + bag + " is account " + mailbags[bag].owner + "'s");
            }
            // Enters the external postoffice's mailbag in the same map as the accounts' mailbags,
            // so check_mailbag_files reads it in the same way. This is why the networks come
            // before the letters.
            mailbags[bag].owner = db::get_text(r + db::XTN_PO_NAME, db::XTN_PO_NAME_WIDTH);
            if (!usr_files.insert(bag).second) problem(xrel, where, "mailbag " + bag + " used twice");
        }
    }
    for (const std::string& u : usr_files) {
        const std::string urel = "USR\\" + u + ".USR";
        Bytes ub;
        if (read_all(urel, ub) != Got::Ok) continue;
        size_t users = whole_records(urel, ub.size(), db::USR_REC_SIZE);
        for (size_t i = 0; i < users; ++i) {
            uint8_t r[db::USR_REC_SIZE];
            // USR records are scrambled, unlike those of NETWORK.GLB and the XTN files, which are
            // read as they stand. As with the access files, each record is decoded on its own.
            db::Unscrambler(db::scramble_key()).unscramble(ub.data() + i * db::USR_REC_SIZE, r, db::USR_REC_SIZE);
            if (!terminated(r + db::USR_NAME, db::USR_NAME_WIDTH) ||
                !terminated(r + db::USR_DESCRIPTION, db::USR_DESCRIPTION_WIDTH)) {
                problem(urel, "record " + std::to_string(i), "does not decode: a text without its zero byte");
            }
        }
    }
}

// Files of a directory that nothing names.
void Checker::check_foreign(const std::string& dir, const std::string& ext, const std::set<std::string>& wanted,
                            const char* what) {
    std::vector<plat::FindEntry> entries;
    if (!list(dir, false, entries)) return;
    for (const plat::FindEntry& e : entries) {
        std::string b = base_with_ext(e.name, ext);
        // Two grades of foreign file. One with another extension does not belong here whatever the
        // other files say, so it is always reported. One with the right extension but an unnamed
        // base is reported only while complete() holds, because a held file might have named it.
        if (b.empty()) {
            problem(dir + "\\" + e.name, "", "file that is not part of a postoffice");
        } else if (!wanted.count(b) && complete()) {
            problem(dir + "\\" + e.name, "", what);
        }
    }
}

// ---------------------------------------------------------------------------
// Mailbags and mail

void Checker::check_mailbag(const std::string& name, Mailbag& bag) {
    // Reads the mailbag and its key together: the key tells which slots hold letters, and the
    // mailbag's entries add the references to letters. The letters' presence must have been set
    // before, since each entry is looked up in that table.
    const std::string krel = "KEY\\" + name + ".KEY", mrel = "MBG\\" + name + ".MBG";
    Bytes key;
    bool have_key = read_all(krel, key) == Got::Ok;
    if (have_key && key.size() != db::mailbag_key_rec::SIZE) {
        problem(krel, "", std::to_string(key.size()) + " bytes, not 560");
        // A key that is too long is still used through its first record, while one that is too
        // short is treated as no key, because the copy below needs a full record.
        have_key = key.size() >= db::mailbag_key_rec::SIZE;
    }
    db::mailbag_key_rec k;
    if (have_key) std::copy_n(key.data(), db::mailbag_key_rec::SIZE, k.bytes.data());
    db::OpenFile file;
    Got g = open(mrel, file);
    const int handle = file.handle;
    if (g != Got::Ok) {
        problem(mrel, "", g == Got::Held ? "cannot be read: held by another program" : "missing");
        if (g == Got::Held) ++held_files;
        return;
    }
    ++mailbag_count;
    constexpr size_t BLOCK = 256;
    std::vector<uint8_t> buffer(BLOCK * db::mailbag_entry_rec::SIZE);
    long slot = 0, in_use = 0;
    // Bytes of an entry cut off by the end of the last read. They are moved to the front of the
    // buffer and completed by the next read. With entries of 116 bytes, 300 bytes in hand are two
    // entries and 68 carried over.
    size_t carry = 0;
    for (;;) {
        // carry is always less than one entry, so there is room left in the buffer and a result of
        // 0 really means the end of the file.
        long got = plat::read_file(handle, buffer.data() + carry, static_cast<long>(buffer.size() - carry));
        if (got < 0) {
            problem(mrel, "slot " + std::to_string(slot), "read failed");
            break;
        }
        size_t have = carry + static_cast<size_t>(got);
        size_t whole = have / db::mailbag_entry_rec::SIZE;
        for (size_t i = 0; i < whole; ++i, ++slot) {
            // The slot number still advances for a free slot, because the loop header raises it,
            // so it stays in step with the key's bitmap. Without a usable key each slot is taken
            // as in use, and old entries are examined too.
            if (have_key && !db::key_slot_in_use(k, slot)) continue;
            const uint8_t* e = buffer.data() + i * db::mailbag_entry_rec::SIZE;
            // Counted before the entry's text is examined, so a damaged entry still counts as a
            // letter when the key's totals are compared.
            ++in_use;
            const std::string where = "slot " + std::to_string(slot);
            if (!terminated(e + db::mailbag_entry_rec::MAIL_ID, db::mailbag_entry_rec::MAIL_ID_WIDTH) ||
                !terminated(e + db::mailbag_entry_rec::SENDER, db::mailbag_entry_rec::SENDER_WIDTH)) {
                problem(mrel, where, "does not decode: a text without its zero byte");
                continue;
            }
            std::string id = db::get_text(e + db::mailbag_entry_rec::MAIL_ID, db::mailbag_entry_rec::MAIL_ID_WIDTH);
            if (!db::is_object_id_text(id)) {
                problem(mrel, where, "letter \"" + id + "\" is no identifier");
                continue;
            }
            uint32_t mail_id = parse_id(id);
            if (!letters.present(mail_id)) {
                problem(mrel, where, "letter " + upper(id) + " does not exist");
                continue;
            }
            // Reached just for letters whose files exist, so references to missing letters are
            // reported above and leave no counter behind.
            letters.add_ref(mail_id);
        }
        size_t rest = have - whole * db::mailbag_entry_rec::SIZE;
        std::copy_n(buffer.data() + whole * db::mailbag_entry_rec::SIZE, rest, buffer.data());
        carry = rest;
        if (got == 0) break;
    }
    file.close();
    // Whatever is still carried at the end is a piece too short for an entry. slot now equals the
    // number of whole slots read, so slot times the entry size is the offset where the piece
    // begins.
    if (carry != 0) {
        problem(mrel, "offset " + std::to_string(slot * static_cast<long>(db::mailbag_entry_rec::SIZE)),
                std::to_string(carry) + " bytes past the last whole entry of 116");
    }
    bag.letters = in_use;
    if (!have_key) return;
    // Taken as signed, so that a count driven below zero appears in the message as a negative
    // number and not as one above 65000.
    int16_t fresh = static_cast<int16_t>(db::get16(k.bytes.data() + db::mailbag_key_rec::NEW_COUNT));
    int16_t pending = static_cast<int16_t>(db::get16(k.bytes.data() + db::mailbag_key_rec::PENDING_COUNT));
    if (fresh < 0 || fresh > in_use) {
        problem(krel, "offset 0", "new-letter count " + std::to_string(fresh) + " with " +
                                      plural(in_use, "letter", "letters") + " in the mailbag");
    }
    if (pending < 0 || pending > in_use) {
        problem(krel, "offset 2", "pending count " + std::to_string(pending) + " with " +
                                      plural(in_use, "letter", "letters") + " in the mailbag");
    }
    // The bitmap covers more slots than the file has, and those past its end are expected to read
    // as in use. The first that reads as free is reported and the loop stops, so one fault gives
    // one line. Slot 20 is in byte 20 / 8 = 2 of the bitmap.
    for (long s = slot; s < db::mailbag_key_rec::BITMAP_SLOTS; ++s) {
        if (!db::key_slot_in_use(k, s)) {
            problem(krel, "offset " + std::to_string(db::mailbag_key_rec::BITMAP + static_cast<size_t>(s / 8)),
                    "marks slot " + std::to_string(s) + " free, past the mailbag's " +
                        plural(slot, "slot", "slots"));
            break;
        }
    }
    uint16_t last = db::get16(k.bytes.data() + db::mailbag_key_rec::LAST_SLOT);
    // Slots are numbered from 0, so with 5 slots the highest that passes is 4. An empty mailbag is
    // left out because no number could be right for it.
    if (slot > 0 && last >= slot) {
        problem(krel, "offset 520", "last slot " + std::to_string(last) + " past the mailbag's " +
                                        plural(slot, "slot", "slots"));
    }
}

void Checker::check_mailbag_files() {
    // INQUEUE is named by no account or network record, so it is added by hand. Without this its
    // files would be reported as foreign and its references lost, which would make the letters
    // waiting there look like orphans.
    mailbags["INQUEUE"].owner = "receive queue";
    std::set<std::string> names;
    for (auto& [name, bag] : mailbags) {
        names.insert(name);
        // INQUEUE is no identifier and must not reach parse_id, which would read its letters as
        // digits. The other names in the map were tested before they were entered.
        if (name != "INQUEUE" && have_control && parse_id(name) >= counter_object) {
            problem("MBG\\" + name + ".MBG", "", "identifier not below CONTROL.GLB's object counter " +
                                                     id_text(counter_object));
        }
        check_mailbag(name, bag);
    }
    for (Account& acc : accounts) {
        // The count is copied back for the verbose account list. check_accounts entered each of
        // these mailbags, so the lookup finds an existing entry.
        if (!acc.mailbag.empty()) acc.letters = mailbags[acc.mailbag].letters;
    }
    check_foreign("MBG", ".MBG", names, "mailbag that no account, external postoffice or queue uses");
    check_foreign("KEY", ".KEY", names, "key of a mailbag that no account, external postoffice or queue uses");
    std::set<std::string> account_bags;
    for (const Account& acc : accounts) {
        if (!acc.mailbag.empty()) account_bags.insert(acc.mailbag);
    }
    // The NME and GRP directories hold ADMIN files beside the accounts' own. Mailbags of external
    // postoffices are left out on purpose: they have no alias or group alias files.
    std::set<std::string> with_admin = account_bags;
    with_admin.insert("ADMIN");
    check_foreign("NME", ".NME", with_admin, "alias file of no account");
    check_foreign("GRP", ".GRP", with_admin, "group alias file of no account");
    check_foreign("XTN", ".XTN", xtn_files, "external postoffice file that NETWORK.GLB does not name");
    check_foreign("USR", ".USR", usr_files, "user file of no external postoffice");
    check_foreign("MEM", ".MEM", mem_files, "member file of no group");
}

// What the check needs of a letter.
struct LetterView {
    // Stays 0, as format stays -1, when the field is there but holds no word item. The comparisons
    // in check_letters then report the default as a wrong value.
    uint32_t copies = 0;
    int format = -1;
    std::vector<uint32_t> attachments;
    // -1 stands for a fault that has no single place, such as a missing field; check_letters then
    // prints no offset.
    long fault_offset = -1;
};

// A length of the mail format at b[at]: one byte below 128, or a count byte
// 0x80 | n and n bytes, most significant first. False when it runs past end
// or the count is 0 or above 4.
bool mail_length(const Bytes& b, size_t& at, size_t end, uint32_t& value) {
    // at moves past the length as it is read, and on failure it may already have moved.
    // read_letter gives up on false, so the position is not used again.
    if (at >= end) return false;
    uint8_t first = b[at++];
    if (first < 0x80) {
        value = first;
        return true;
    }
    // The bytes 82 01 2C mean two length bytes follow and give 0x012C, or 300. A count of 0 is
    // refused because it would state no length, and one above 4 because the value would not fit in
    // 32 bits.
    size_t n = first & 0x7F;
    if (n == 0 || n > 4 || at + n > end) return false;
    value = 0;
    for (size_t i = 0; i < n; ++i) value = (value << 8) | b[at++];
    return true;
}

// Walks the message header and every field and item of a mail file, the
// way the mail programs read it, and takes COPIES, MFORMAT and the
// attachment identifiers. Returns what is wrong, "" for a letter that reads.
std::string read_letter(const Bytes& b, LetterView& v) {
    if (b.size() < mail::MESSAGE_HEADER_SIZE || b[0] != mail::MESSAGE_MARK || b[1] != mail::MESSAGE_LENGTH_MARK) {
        v.fault_offset = 0;
        return "no message header";
    }
    // Four bytes, most significant first: 00 00 01 2C is 300. The casts keep the shift of the top
    // byte out of signed int arithmetic.
    uint32_t total = (static_cast<uint32_t>(b[2]) << 24) | (static_cast<uint32_t>(b[3]) << 16) |
                     (static_cast<uint32_t>(b[4]) << 8) | b[5];
    if (total == 0) {
        v.fault_offset = 2;
        return "message length 0, the letter was never finished";
    }
    // The sum is made in 64 bits, so that a length close to 4 GB cannot wrap round and pass. A
    // file longer than the message is accepted, and the extra bytes are not looked at.
    if (mail::MESSAGE_HEADER_SIZE + static_cast<uint64_t>(total) > b.size()) {
        v.fault_offset = 2;
        return "message length " + std::to_string(total) + ", but the file ends after " +
               std::to_string(b.size() - mail::MESSAGE_HEADER_SIZE);
    }
    const size_t end = mail::MESSAGE_HEADER_SIZE + total;
    const int required[] = {mail::COPIES, mail::MFORMAT, mail::HOPCOUNT, mail::FROM,
                            mail::DATE,   mail::PRIORITY, mail::SUBJECT};
    std::set<int> seen;
    size_t at = mail::MESSAGE_HEADER_SIZE;
    while (at < end) {
        // Remembered because at moves on while the field is read; a fault is reported where the
        // field starts.
        const size_t field_at = at;
        uint8_t marker = b[at++];
        if (marker != mail::FIELD_MARK_TEXT && marker != mail::FIELD_MARK_DATA) {
            v.fault_offset = static_cast<long>(field_at);
            return "no field marker";
        }
        uint32_t content = 0;
        // The content must have at least one byte, since the first is read as the field's code
        // straight after this.
        if (!mail_length(b, at, end, content) || content == 0 || at + content > end) {
            v.fault_offset = static_cast<long>(field_at);
            return "field length runs past the message";
        }
        const size_t field_end = at + content;
        int code = b[at++];
        // Noted as soon as the code is read, so a required field counts as present even when its
        // items turn out to be none.
        seen.insert(code);
        bool scrambled = code != mail::COPIES && code != mail::MFORMAT && code != mail::HOPCOUNT &&
                         code != mail::RESERVED_FIELD;
        // Items are read as long as an item mark follows. Any other byte ends the loop without a
        // fault, and the jump to field_end skips the rest, so fields with different contents do
        // not stop the walk.
        while (at < field_end && (b[at] == mail::ITEM_WORD || b[at] == mail::ITEM_BYTES)) {
            const size_t item_at = at;
            uint8_t type = b[at++];
            uint32_t length = 0;
            // The item is bounded by its own field, not by the whole message. A word item must be
            // exactly 2 bytes long, which also guarantees the two bytes that get16 reads below.
            if (!mail_length(b, at, field_end, length) || at + length > field_end ||
                (type == mail::ITEM_WORD && length != 2)) {
                v.fault_offset = static_cast<long>(item_at);
                return "item length runs past its field";
            }
            const uint8_t* data = b.data() + at;
            if (code == mail::COPIES && type == mail::ITEM_WORD) v.copies = db::get16(data);
            if (code == mail::MFORMAT && type == mail::ITEM_WORD) v.format = db::get16(data);
            if (code == mail::ATTACHMENTS) {
                if (length < mail::ATT_FIXED_SIZE) {
                    v.fault_offset = static_cast<long>(item_at);
                    return "attachment record of " + std::to_string(length) + " bytes";
                }
                // Just the front of the attachment record is decoded, up to and including the
                // 4-byte identifier; nothing behind it is needed.
                uint8_t att[mail::ATT_ID + 4];
                if (scrambled) {
                    db::Unscrambler(db::scramble_key()).unscramble(data, att, sizeof att);
                } else {
                    std::copy_n(data, sizeof att, att);
                }
                v.attachments.push_back(db::get32(att + mail::ATT_ID));
            }
            at += length;
        }
        at = field_end;
    }
    // Tested after the walk, because the fields may stand in any order. The first code missing in
    // the order of the array is reported, not all of them.
    for (int code : required) {
        if (!seen.count(code)) {
            v.fault_offset = -1;
            return "field " + std::to_string(code) + " missing";
        }
    }
    return "";
}

// The letter files are listed first, so that a mailbag entry's letter is
// known to exist without a lookup of its own; then the mailbags are read and
// every letter is read once.
void Checker::check_letters() {
    for (int d = 0; d < 16; ++d) {
        const std::string dir = std::string("ATT\\AT") + HEX_DIGITS[d];
        // The result of each_entry is not used: a missing directory yields no entries, and
        // check_layout is the pass that reports it.
        each_entry(dir, false, [&](const plat::FindEntry& e) {
            std::string b = base_with_ext(e.name, ".ATT");
            // A file belongs in the directory of its last digit: 0000012A.ATT lies in ATT\ATA,
            // where d is 10. In another directory it is reported as foreign and not marked
            // present, so letters that name it find it missing.
            if (b.empty() || !db::is_object_id_text(b) || b.back() != HEX_DIGITS[d]) {
                problem(dir + "\\" + e.name, "", "file that is not part of a postoffice");
                return;
            }
            attachments.set_present(parse_id(b));
            ++attachment_count;
        });
    }
    for (int d = 0; d < 16; ++d) {
        const std::string dir = std::string("MAI\\MA") + HEX_DIGITS[d];
        each_entry(dir, false, [&](const plat::FindEntry& e) {
            std::string b = base_with_ext(e.name, ".MAI");
            if (b.empty() || !db::is_object_id_text(b) || b.back() != HEX_DIGITS[d]) {
                problem(dir + "\\" + e.name, "", "file that is not part of a postoffice");
                return;
            }
            letters.set_present(parse_id(b));
            ++letter_count;
        });
    }

    // Must stand between the listing and the reading: it needs the letters' presence for its
    // entries, and the loop below needs the reference counts it produces.
    check_mailbag_files();

    // One buffer for all letters. read_all clears it each time, but its storage is kept, which
    // spares an allocation for each file.
    Bytes file;
    letters.each([&](uint32_t id) {
        if (!letters.present(id)) return;
        const std::string name = id_text(id);
        // Rebuilds the path from the identifier alone. This works because the listing accepted
        // just those files whose last digit matched their directory.
        const std::string rel = std::string("MAI\\MA") + name.back() + "\\" + name + ".MAI";
        if (have_control && id >= counter_mail) {
            problem(rel, "", "identifier not below CONTROL.GLB's mail counter " + id_text(counter_mail));
        }
        uint32_t refs = letters.refs(id);
        if (refs == 0 && complete()) problem(rel, "", "orphan letter: no mailbag entry refers to it");
        if (read_all(rel, file) != Got::Ok) return;
        LetterView view;
        std::string fault = read_letter(file, view);
        if (!fault.empty()) {
            problem(rel, view.fault_offset < 0 ? "" : "offset " + std::to_string(view.fault_offset),
                    "does not read: " + fault);
            return;
        }
        if (view.format != mail::MAIL_FORMAT_CURRENT) {
            problem(rel, "MFORMAT", std::to_string(view.format) + ", not 2");
        }
        // A letter without references was dealt with as an orphan above, so refs == 0 is left out
        // and one fault does not give two problems. A held mailbag could contain the missing
        // references, hence complete().
        if (refs != 0 && view.copies != refs && complete()) {
            problem(rel, "COPIES", std::to_string(view.copies) + ", but " +
                                       plural(static_cast<long>(refs), "mailbag entry refers", "mailbag entries refer") +
                                       " to it");
        }
        for (uint32_t a : view.attachments) {
            if (!attachments.present(a)) {
                problem(rel, "ATTACHMENTS", "attachment " + id_text(a) + " does not exist");
                continue;
            }
            // Counts references to attachments that exist. The loop after this one needs these
            // counts in full, so it must not run before the last letter has been read.
            attachments.add_ref(a);
        }
    });
    attachments.each([&](uint32_t id) {
        if (!attachments.present(id) || attachments.refs(id) != 0 || !complete()) return;
        const std::string name = id_text(id);
        problem(std::string("ATT\\AT") + name.back() + "\\" + name + ".ATT", "",
                "orphan attachment: no letter refers to it");
    });
}

// Every TID in use lies at or below the last one TID.GLB handed out.
void Checker::check_tids() {
    if (!have_tid) return;
    // The TIDs in ACCESS2.GLB are added here, at the end, because check_admin_aliases uses a
    // failed insert to find duplicates, and an account's TID is meant to equal its alias's.
    for (const Account& acc : accounts) all_tids.insert(acc.access2_tid);
    // The set is sorted, so its last element is the highest TID and one comparison covers them
    // all. With a last TID of 40, a TID of 40 passes and 41 is reported.
    if (!all_tids.empty() && *all_tids.rbegin() > tid_last) {
        problem("GLB\\TID.GLB", "", "last TID " + std::to_string(tid_last) + ", but TID " +
                                        std::to_string(*all_tids.rbegin()) + " is in use");
    }
}

// Formats the counts gathered by the passes, so it is called after run(). Lines for single
// accounts appear only in verbose mode.
std::string Checker::summary() const {
    std::string s;
    auto line = [&](const std::string& label, const std::string& value) { s += label + ": " + value + "\n"; };
    line("database version", version);
    line("postoffice", po_name.empty() ? "(none)" : po_name);
    line("network", net_name.empty() ? "(none)" : net_name);
    line("network type", network_type == 1   ? "1 (IBM compatible)"
                         : network_type == 2 ? "2 (Novell)"
                                             : std::to_string(network_type));
    line("accounts", std::to_string(accounts_in_use));
    line("mailbags", std::to_string(mailbag_count));
    line("letters", std::to_string(letter_count));
    line("attachments", std::to_string(attachment_count));
    line("aliases", std::to_string(alias_count));
    line("groups", std::to_string(group_count));
    line("networks", std::to_string(network_count));
    line("external postoffices", std::to_string(xtn_count));
    line("holding directories", std::to_string(holding.size()));
    for (const auto& [dir, files] : holding) s += "  " + dir + ": " + plural(files, "file", "files") + "\n";
    if (verbose) {
        for (const Account& acc : accounts) {
            s += "  account " + acc.mailbox + ": mailbag " + (acc.mailbag.empty() ? "(none)" : acc.mailbag) + ", " +
                 plural(acc.letters, "letter", "letters") + "\n";
        }
    }
    return s;
}

// The order carries data from pass to pass. The counters come before the identifiers they limit,
// accounts before the aliases that target them, aliases before the groups and NETPO.GLB records
// they name, and networks before the letters, since they add mailbags. The TIDs come last, when
// the other passes have gathered them.
void Checker::run() {
    check_layout();
    check_master();
    check_small_files();
    check_accounts();
    check_admin_aliases();
    check_personal_aliases();
    check_groups();
    check_networks();
    check_letters();
    check_tids();
}

// A version 1.0 database is recognised and summarised; update converts it.
std::string v1_summary(Checker& c) {
    // Gathers a short description and reports no problems. It uses the Checker for its paths and
    // file access but runs none of its passes.
    std::string s = "database version: 1.0\n";
    bool inter = plat::get_read_only(c.path("NETWORK.MAI")) >= 0;
    s += std::string("kind: ") + (inter ? "inter-network" : "single postoffice") + "\n";
    Bytes m;
    db::OpenFile file;
    if (c.open("MASTER.MAI", file) == Got::Ok) {
        m.resize(db::MASTER_REC_SIZE);
        long got = plat::read_file(file.handle, m.data(), static_cast<long>(m.size()));
        file.close();
        // The names are shown only when a full record was read; after a short read the rest of the
        // buffer would still be zeros. A missing or held file leaves these lines out without a
        // message.
        if (got == static_cast<long>(db::MASTER_REC_SIZE)) {
            std::string net = db::master_network_name(m.data());
            std::string po = db::master_po_name(m.data());
            s += "postoffice: " + (po.empty() ? std::string("(none)") : po) + "\n";
            s += "network: " + (net.empty() ? std::string("(none)") : net) + "\n";
        }
    }
    long bags = 0, mail_files = 0;
    std::vector<plat::FindEntry> entries;
    c.list("", false, entries);
    for (const plat::FindEntry& e : entries) {
        std::string b = base_with_ext(e.name, ".MBG");
        if (!b.empty() && db::is_object_id_text(b)) ++bags;
        b = base_with_ext(e.name, ".MAI");
        if (!b.empty() && db::is_object_id_text(b)) ++mail_files;
    }
    s += "mailbags: " + std::to_string(bags) + "\n";
    s += "mail and attachment files: " + std::to_string(mail_files) + "\n";
    // With MASTER.MAI known to be there, finding the new master file as well means both layouts
    // exist side by side.
    if (plat::get_read_only(c.path("GLB\\MASTER.GLB")) >= 0) {
        s += "GLB\\MASTER.GLB is there too: a conversion that has not finished; run update again\n";
    }
    s += "not checked: update converts a version 1.0 database to the current layout\n";
    return s;
}

}  // namespace

std::string CheckResult::text() const {
    std::string t = summary;
    for (const std::string& p : problems) t += p;
    // The count line is printed for each finished check, even as "0 problems". It is dropped when
    // nothing was checked and nothing reported, where a count would suggest a result.
    if (exit_code != EXIT_NOT_CHECKED || !problems.empty()) t += plural(static_cast<long>(problems.size()), "problem", "problems") + "\n";
    return t;
}

CheckResult check_postoffice(std::string_view data_dir, bool verbose) {
    CheckResult result;
    Checker c;
    c.base = std::string(data_dir);
    c.verbose = verbose;
    std::string shown = data_dir.empty() ? "." : std::string(data_dir);
    // The kind of database is judged by its master file alone, through the attributes and without
    // opening it, so a master file held by a station still counts as present.
    bool v2 = plat::get_read_only(c.path("GLB\\MASTER.GLB")) >= 0;
    bool v1 = plat::get_read_only(c.path("MASTER.MAI")) >= 0;
    result.summary = "data directory: " + shown + "\n";
    // Tested before v2, so a database with both master files, as an unfinished conversion leaves
    // it, is summarised as version 1.0 and not checked against the new layout.
    if (v1) {
        result.summary += v1_summary(c);
        result.exit_code = EXIT_CLEAN;
        return result;
    }
    if (!v2) {
        // Replaces the summary, data directory line included, and returns with the exit code that
        // CheckResult starts with.
        result.summary = "kvcheck: " + shown + " is not a postoffice: neither GLB\\MASTER.GLB nor MASTER.MAI is there\n";
        return result;
    }
    c.run();
    // The summary is taken before the problems are moved out of the Checker, and the exit code
    // then follows from the moved list, so the two agree.
    result.summary += c.summary();
    result.problems = std::move(c.problems);
    result.exit_code = result.problems.empty() ? EXIT_CLEAN : EXIT_PROBLEMS;
    return result;
}

}  // namespace kvc
