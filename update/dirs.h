// The updater's directory work: the executables path made absolute and
// checked, the version 2.0 subdirectory tree under the data directory, and the
// clearing of the data directory itself at the end of a run.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "dblib/tree.h"
#include "update/journal.h"

namespace upd {

// The longest executables path answer the dialogue takes.
constexpr size_t EXE_PATH_FIELD = 67;

// Makes the typed executables path absolute: a leading "\" gets the current
// drive; a bare drive (with or without "\") stands for that drive's current
// directory; anything else without a drive is taken below the data directory.
// A trailing "\" of the path, and of the data directory, may be removed. True
// when the path is usable, false when the drive of a bare drive answer is not
// available ("Invalid drive" printed; ask again).
bool normalize_path(std::string& path, std::string& data_dir);

// True to go on, false when refused ("Error! Illegal pathname." for an empty
// path, "Subdirectory %s not found." for a path that names nothing).
bool check_exe_path(const std::string& path);

// True when a file or directory of that name exists.
bool dir_exists(std::string_view path);

using DbDir = db::TreeDir;
// The fifty subdirectories of a version 2.0 database (the database tree), in
// list order: parents first.
extern const std::array<DbDir, 50> DB_DIR_TABLE;

// Creates every subdirectory of DB_DIR_TABLE that has no entry of its name yet.
// True when all exist afterwards; false after the first failure (its message
// printed; the names after it are not tried).
bool create_db_dirs();

// What clear_db_root did with the ordinary files of the data directory.
struct ClearResult {
    int kept = 0;             // moved into the holding directory
    int left = 0;             // could not be moved and stay where they were
    std::string holding_dir;  // its name in the data directory, "" when none was made
};

// The holding directory's name for the nth attempt (1, 2, ...): KEPT0001 ...
std::string holding_dir_name(int attempt);

// Moves every ordinary file of the data directory (the current directory) into
// one new holding subdirectory, made only when there is a file to keep; a name
// that is taken already gets the next one, and nothing is overwritten. Hidden
// files stay. Prints how many files were kept and where (data_dir is the data
// directory's text for that message) and how many could not be moved. In a
// run that keeps a journal the holding directory is the one the journal
// names, and one chosen is written to the journal before it is made.
ClearResult clear_db_root(Journal& journal, std::string_view data_dir);

}  // namespace upd
