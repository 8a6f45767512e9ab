// kvcheck's command line and help text.

#include <string>
#include <vector>

#include "kvcheck/kvcheck.h"
#include "platform/cli.h"
#include "platform/platform.h"

namespace kvc {

// Both main, through help_or_version, and run_kvcheck print this text. The exit codes it lists are
// the values of EXIT_CLEAN, EXIT_PROBLEMS and EXIT_NOT_CHECKED, so a change to either must be made
// in both.
std::string help_text() {
    return "Usage: kvcheck [-v] [directory]\n"
           "       kvcheck --help | --version\n"
           "\n"
           "Checks the Korvani postoffice whose data directory is given (a path text\n"
           "as the other programs take, drive letters included: F:\\PO, /srv/po), or\n"
           "the current directory. Every file is opened for reading only, sharing\n"
           "with every other program; nothing is written, created or deleted, so the\n"
           "check can run while stations use the postoffice.\n"
           "\n"
           "It prints a summary (database version, postoffice and network names,\n"
           "network type, the counts of accounts, mailbags, letters, attachments,\n"
           "aliases, groups, networks, external postoffices and holding directories),\n"
           "then one line per problem, naming the file and the record, slot or offset,\n"
           "then the number of problems. A file that another program holds so that it\n"
           "cannot be read is reported as held. A version 1.0 database is recognised\n"
           "and summarised only.\n"
           "\n"
           "Options:\n"
           "  -v, --verbose  also list each account with its mailbag and letter count\n"
           "  -h, --help     show this text\n"
           "  --version      show the release of the programs\n"
           "  --             take the next argument as the directory, whatever it looks like\n"
           "\n"
           "Settings (environment): KORVANI_DRIVE_<L>, KORVANI_CWD_<L>, KORVANI_SCRAMBLE_KEY.\n"
           "\n"
           "Exit codes:\n"
           "  0  no problem found\n"
           "  1  problems found and listed\n"
           "  2  the check could not be made: not a postoffice, or wrong use\n"
           "\n"
           "Everything goes to standard output, lines ended by a line feed, but the\n"
           "messages about wrong use, which go to standard error.\n";
}

namespace {

// Reports the refusal and hands back the exit code, so that the option loop can leave with a
// single return.
int wrong_use(const std::string& what) {
    plat::refuse_argument("kvcheck", what);
    return EXIT_NOT_CHECKED;
}

}  // namespace

// Arguments are taken strictly in order and the first help, version or refused one ends the run,
// so the check starts only once the whole command line has been accepted.
int run_kvcheck(const std::vector<std::string>& args) {
    bool verbose = false;
    bool have_dir = false;
    bool options_done = false;
    std::string dir;
    for (const std::string& a : args) {
        // Only the first "--" is a switch. After it every option test is skipped, so "kvcheck --
        // -v" checks a directory named "-v", and a second "--" is itself a directory name.
        if (!options_done && a == "--") {
            options_done = true;
        } else if (!options_done && plat::is_help_option(a)) {
            plat::write_out(help_text());
            return EXIT_CLEAN;
        } else if (!options_done && plat::is_version_option(a)) {
            plat::print_version("kvcheck");
            return EXIT_CLEAN;
        } else if (!options_done && (a == "-v" || a == "--verbose")) {
            verbose = true;
        } else if (!options_done && a.size() > 1 && a[0] == '-') {
            // The size test lets a lone "-" through as a directory name.
            return wrong_use("unknown option " + a);
        } else if (have_dir) {
            // A flag is needed because dir may be empty even when given: an empty argument counts
            // as the directory, and another one after it is refused.
            return wrong_use("more than one directory given");
        } else {
            dir = plat::backslashes(a);
            have_dir = true;
        }
    }
    // Without a directory argument dir is still empty here, which check_postoffice takes as the
    // current directory.
    CheckResult r = check_postoffice(dir, verbose);
    plat::write_out(r.text());
    return r.exit_code;
}

}  // namespace kvc
