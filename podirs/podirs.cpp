#include "podirs/podirs.h"

#include "dblib/tree.h"
#include "platform/cli.h"
#include "platform/platform.h"
#include "pogen/generator.h"

namespace podirs {

namespace {

constexpr const char* USAGE = "\r\nUsage: podirs <executables path> <data path>\r\n";

enum class Entry { Missing, Directory, File };

// podirs's reasons are its own, not part of install's transcript: standard
// error.
void tell(const std::string& message) { plat::write_err("\r\n" + message + "\r\n"); }

bool is_bare_drive(std::string_view path) { return path.size() == 2 && path[1] == ':'; }

Entry entry_at(const std::string& path) {
    plat::FindState search;
    uint8_t mask = plat::ATTR_DIRECTORY | plat::ATTR_HIDDEN | plat::ATTR_SYSTEM;
    if (!plat::find_first(path, mask, search)) return Entry::Missing;
    return (search.entry.attributes & plat::ATTR_DIRECTORY) ? Entry::Directory : Entry::File;
}

// Makes sure a directory exists, creating it when it is missing. The target
// directories keep the case the administrator typed; the tree below is upper
// case like everything else the programs create.
bool ensure_directory(const std::string& path, bool keep_case) {
    if (is_bare_drive(path)) {
        std::string dir;
        if (plat::drive_current_dir(path[0], dir)) return true;
        tell("Drive " + path + " is not available");
        return false;
    }
    switch (entry_at(path)) {
    case Entry::Directory:
        return true;
    case Entry::File:
        tell(path + " is a file, not a directory");
        return false;
    case Entry::Missing:
        break;
    }
    bool made = keep_case ? plat::make_dir_keep_case(path) : plat::make_dir(path);
    if (!made) tell("Error in creating " + path);
    return made;
}

// The existence test is a directory search, so a wildcard in a typed path
// would let it match some other entry.
bool has_wildcard(std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; }

}  // namespace

bool resolve_directory(std::string_view typed, std::string& full) {
    full = pogen::resolve_directory(plat::backslashes(typed), pogen::current_directory());
    // pogen keeps a bare drive it cannot ask as it is; here that is a failure
    // to report before anything is created.
    std::string dir;
    return full.size() >= 2 && full[1] == ':' && plat::drive_current_dir(full[0], dir);
}

int prepare_directories(std::string_view exe_path, std::string_view data_path) {
    std::string exe_dir;
    std::string data_dir;
    for (std::string_view typed : {exe_path, data_path}) {
        if (has_wildcard(typed)) {
            tell(std::string(typed) + ": a directory name cannot hold * or ?");
            return 0;
        }
    }
    if (!resolve_directory(exe_path, exe_dir)) {
        tell("Drive of " + std::string(exe_path) + " is not available");
        return 0;
    }
    if (!resolve_directory(data_path, data_dir)) {
        tell("Drive of " + std::string(data_path) + " is not available");
        return 0;
    }
    if (!ensure_directory(exe_dir, true)) return 0;
    if (!ensure_directory(data_dir, true)) return 0;
    for (const db::TreeDir& d : db::DATABASE_TREE) {
        if (!ensure_directory(data_dir + "\\" + d.name, false)) return 0;
    }
    return 1;
}

const char* const HELP_TEXT =
    "Usage: podirs <executables path> <data path>\n"
    "       podirs --help | --version\n"
    "\n"
    "Prepares the directories of a new Korvani postoffice: creates the two target\n"
    "directories when they are missing (keeping the case typed) and the fifty\n"
    "directories of the database under the data directory (GLB, MBG, KEY, GRP,\n"
    "NME, XTN, USR, MEM, MAI with MA0 to MAF, ATT with AT0 to ATF, FOLDERS with\n"
    "LOC and PUB, TPL, HLP, INF, LOG, P1), leaving alone what exists. install\n"
    "starts it before pogen.\n"
    "\n"
    "Two arguments are always taken as the two paths, whatever they look like.\n"
    "  -h, --help      show this text (with other than two arguments)\n"
    "  --version       show the release (with other than two arguments)\n"
    "\n"
    "Settings (environment): KORVANI_DRIVE_<L>, KORVANI_CWD_<L>.\n"
    "\n"
    "Exit codes: 1 every directory exists; 0 failed (the reason on standard\n"
    "error), or a wrong command line.\n";

int run_podirs(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) {
        // Two arguments are install's two paths, whatever they look like.
        for (const std::string& argument : arguments) {
            if (!argument.empty() && argument[0] == '-') {
                plat::refuse_argument("podirs", "unknown option " + argument);
                return EXIT_FAILED;
            }
        }
        plat::write_err(USAGE);
        return EXIT_FAILED;
    }
    return prepare_directories(arguments[0], arguments[1]) ? EXIT_PREPARED : EXIT_FAILED;
}

}  // namespace podirs
