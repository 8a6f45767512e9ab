// kvcheck's command line and help text.

#include <cstdio>
#include <string>
#include <vector>

#include "kvcheck/kvcheck.h"
#include "platform/platform.h"

namespace kvc {

std::string help_text() {
    return "Usage: kvcheck [-v] [directory]\n"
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
           "  --help         print this text and end\n"
           "  --version      print the release and end\n"
           "\n"
           "Exit codes:\n"
           "  0  no problem found\n"
           "  1  problems found and listed\n"
           "  2  the check could not be made: not a postoffice, or wrong use\n"
           "\n"
           "Everything goes to standard output but the messages about wrong use,\n"
           "which go to standard error.\n";
}

namespace {

int wrong_use(const std::string& message) {
    std::string text = "kvcheck: " + message + " (kvcheck --help lists the options)\n";
    std::fputs(text.c_str(), stderr);
    return EXIT_NOT_CHECKED;
}

}  // namespace

int run_kvcheck(const std::vector<std::string>& args) {
    bool verbose = false;
    bool have_dir = false;
    bool options_done = false;
    std::string dir;
    for (const std::string& a : args) {
        if (!options_done && a == "--") {
            options_done = true;
        } else if (!options_done && a == "--help") {
            plat::write_out(help_text());
            return EXIT_CLEAN;
        } else if (!options_done && a == "--version") {
            plat::write_out(std::string("kvcheck release ") + RELEASE + "\n");
            return EXIT_CLEAN;
        } else if (!options_done && (a == "-v" || a == "--verbose")) {
            verbose = true;
        } else if (!options_done && a.size() > 1 && a[0] == '-') {
            return wrong_use("unknown option " + a);
        } else if (have_dir) {
            return wrong_use("more than one directory given");
        } else {
            dir = plat::backslashes(a);
            have_dir = true;
        }
    }
    CheckResult r = check_postoffice(dir, verbose);
    plat::write_out(r.text());
    return r.exit_code;
}

}  // namespace kvc
