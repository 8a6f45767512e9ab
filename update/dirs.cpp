#include "update/dirs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/ascii.h"
#include "platform/platform.h"
#include "update/journal.h"
#include "update/v1copy.h"

namespace upd {

namespace {

bool ends_with(std::string_view text, char c) { return !text.empty() && text.back() == c; }

// Any entry of that name: file, directory, hidden or not.
bool entry_exists(std::string_view path) {
    plat::FindState search;
    return plat::find_first(path, plat::ATTR_DIRECTORY | plat::ATTR_HIDDEN | plat::ATTR_SYSTEM,
                            search);
}

std::string plural(int n, const char* word) {
    std::string text = std::to_string(n) + " " + word;
    if (n != 1) text += "s";
    return text;
}

}  // namespace

bool normalize_path(std::string& path, std::string& data_dir) {
    if (path.empty()) return true;
    if (path.front() == '\\') {
        path.insert(0, std::string(1, plat::upper_char(plat::current_drive())) + ":");
        return true;
    }
    if (ends_with(path, '\\')) path.pop_back();
    if (ends_with(data_dir, '\\')) data_dir.pop_back();

    if (ends_with(path, ':')) {
        // ":" alone names no drive at all; it is refused like an unknown one.
        char letter = path.size() >= 2 ? plat::upper_char(path[path.size() - 2]) : '\0';
        std::string dir;
        if (letter == '\0' || !plat::drive_current_dir(letter, dir)) {
            std::string text = "\r\nInvalid drive \"";
            if (letter != '\0') text += letter;
            text += ":\"";
            plat::write_out(text);
            return false;
        }
        if (!dir.empty()) path += "\\" + dir;
        return true;
    }
    if (path.size() < 2 || path[1] != ':') path = data_dir + "\\" + path;
    return true;
}

bool check_exe_path(const std::string& path) {
    if (path.empty()) {
        plat::write_out("\r\nError! Illegal pathname.\r\n");
        return false;
    }
    size_t n = path.size();
    if (path[n - 1] == '\\' || path[n - 1] == ':' || (n >= 2 && path[n - 2] == ':')) return true;
    if (!dir_exists(path)) {
        plat::write_out("\r\nSubdirectory " + path + " not found.");
        return false;
    }
    return true;
}

bool dir_exists(std::string_view path) {
    std::string pattern(path);
    if (ends_with(path, '.')) pattern += "\\*.*";
    plat::FindState search;
    return plat::find_first(pattern, plat::ATTR_DIRECTORY, search);
}

const std::array<DbDir, 50> DB_DIR_TABLE = db::tree_by_list();

bool create_db_dirs() {
    for (const DbDir& d : DB_DIR_TABLE) {
        plat::FindState search;
        if (plat::find_first(d.name, plat::ATTR_DIRECTORY, search)) continue;
        if (!plat::make_dir(d.name)) {
            std::string text = "\r\nError in creating ";
            text += d.name;
            text += " subdirectory.";
            if (d.list != 1) text += "\r\n";
            plat::write_out(text);
            return false;
        }
    }
    return true;
}

std::string holding_dir_name(int attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "KEPT%04d", attempt);
    return name;
}

namespace {

constexpr int HOLDING_ATTEMPTS = 9999;
constexpr int HOLDING_REFUSALS = 3;
constexpr long MOVE_BLOCK = 4096;

// Copies the file whole into the holding directory (date, time and read-only
// attribute kept), makes the copy durable and only then deletes it; on any
// failure the copy goes and the file stays where it was.
bool move_file(const std::string& name, const std::string& holding) {
    std::string dest = holding + "\\" + name;
    if (entry_exists(dest)) return false;
    // A rename moves the file in one step, with its times and attribute; a
    // copy is only for a host that cannot rename into the directory.
    if (plat::rename_file(name, dest)) return true;
    int read_only = plat::get_read_only(name);
    if (read_only < 0) return false;

    const auto copy = [](int in, int out) {
        std::vector<uint8_t> block(MOVE_BLOCK);
        for (;;) {
            long got = plat::read_file(in, block.data(), MOVE_BLOCK);
            if (got < 0) return false;
            if (got == 0) break;
            if (plat::write_file(out, block.data(), got) != got) return false;
        }
        uint16_t date = 0, time = 0;
        if (plat::get_file_time(in, date, time)) plat::set_file_time(out, date, time);
        // The copy is durable before the file goes.
        return plat::sync_file(out);
    };
    if (!copy_through(name, db::access_code(plat::ACCESS_READ | plat::SHARE_DENY_WRITE), dest, copy)) return false;
    if (read_only == 1) plat::set_read_only(dest, true);

    if (read_only == 1) plat::set_read_only(name, false);
    if (!plat::delete_file(name)) {
        if (read_only == 1) {
            plat::set_read_only(name, true);
            plat::set_read_only(dest, false);
        }
        plat::delete_file(dest);
        return false;
    }
    return true;
}

}  // namespace

ClearResult clear_db_root(Journal& journal, std::string_view data_dir) {
    ClearResult result;
    std::vector<std::string> names;
    {
        plat::FindState search;
        for (bool found = plat::find_first("*.*", 0, search); found; found = plat::find_next(search)) {
            // The run's journal is its own, not the database's.
            if (!is_journal_file(search.entry.name)) names.push_back(search.entry.name);
        }
    }
    if (names.empty()) return result;
    std::sort(names.begin(), names.end());

    // The holding directory is chosen once: a run stopped while it moved
    // files left its choice in the journal, and the repeat moves the rest
    // into the same directory.
    if (journal.active && !journal.holding.empty() &&
        (entry_exists(journal.holding) || plat::make_dir(journal.holding))) {
        result.holding_dir = journal.holding;
    }
    // A name the host refuses although no search reports it counts as taken
    // too; a directory that refuses every new name ends the search soon.
    int refused = 0;
    for (int attempt = 1; result.holding_dir.empty() && attempt <= HOLDING_ATTEMPTS && refused < HOLDING_REFUSALS;
         ++attempt) {
        std::string name = holding_dir_name(attempt);
        if (entry_exists(name)) continue;
        if (journal.active) {
            journal.holding = name;
            if (!write_journal(journal)) {
                journal.holding.clear();
                break;
            }
        }
        if (plat::make_dir(name)) {
            result.holding_dir = name;
            break;
        }
        ++refused;
    }
    if (!result.holding_dir.empty()) {
        for (const std::string& name : names) {
            if (move_file(name, result.holding_dir)) {
                ++result.kept;
            } else {
                ++result.left;
            }
        }
        if (result.kept == 0) {
            plat::remove_dir(result.holding_dir);
            result.holding_dir.clear();
        }
    } else {
        result.left = static_cast<int>(names.size());
    }

    if (result.kept > 0) {
        std::string where(data_dir);
        if (!ends_with(where, '\\')) where += "\\";
        where += result.holding_dir;
        plat::write_out("\r\nKept " + plural(result.kept, "file") +
                        " from the database directory in " + where);
    }
    if (result.left > 0) {
        plat::write_out("\r\n" + plural(result.left, "file") +
                        " could not be moved and stay in the database directory");
    }
    return result;
}

}  // namespace upd
