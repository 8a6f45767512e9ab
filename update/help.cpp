/*
 * Holds the usage text for the command line as a single constant string, which driver.h declares
 * so that other code can print it.
 */
#include "update/driver.h"

namespace upd {

// The adjacent literals join into one string at compile time, so each line needs its own \n and a
// missing one would run two lines together. The const pointer has external linkage only because
// driver.h declares it extern first; without that include it would be private to this source.
// Option names, defaults and exit codes are typed by hand and nothing checks them against the
// code, so a changed constant needs its text changed too: EXIT_COPY_FAILED is 8 and appears here
// as "8 copying failed".
const char* const HELP_TEXT =
    "Usage: update [-D<letter>] [--answers FILE]\n"
    "       update --help | --version\n"
    "\n"
    "Brings the Korvani postoffice in the current directory to the version 2.0\n"
    "layout: a version 1.0 database (MASTER.MAI) is converted into the\n"
    "subdirectory tree, a version 2.0 one (GLB\\MASTER.GLB) gets its network type;\n"
    "then the mail programs are copied from the distribution into the\n"
    "executables directory, which must exist. Run it with the data directory as\n"
    "the working directory and its drive mapped; files that did not convert are\n"
    "kept in a holding directory KEPTnnnn of the data directory.\n"
    "\n"
    "Options:\n"
    "  -D<letter>      the drive that holds the distribution (default A:)\n"
    "  --answers FILE  answers by name, lines \"name = value\": continue,\n"
    "                  network-type (i or n), postoffice, network (asked for a\n"
    "                  version 1.0 single postoffice only), executables, start\n"
    "                  (y or n), disk-utilities, disk-razedez, disk-zovudo,\n"
    "                  disk-watcher, disk-extgate (any value); a question the file\n"
    "                  does not answer is asked as usual\n"
    "  -h, --help      show this text\n"
    "  --version       show the release\n"
    "\n"
    "Settings (environment): KORVANI_DRIVE_<L>, KORVANI_CWD_<L> (drives),\n"
    "KORVANI_SCRAMBLE_KEY (GoqTzehW), KORVANI_ADMIN_PW (MAILROOM),\n"
    "KORVANI_SUPPORT_DIAL_PW (kelp), KORVANI_V1_MASK (0x6B), KORVANI_TRACE (0),\n"
    "KORVANI_DATE_FORMAT and KORVANI_DATE_SEP (from the locale).\n"
    "\n"
    "Exit codes: 10 completed; 1 no postoffice in the current directory; 2 not\n"
    "continued, executables path refused, input ended, or an option or answers\n"
    "file refused; 3 not started or master record not updated; 4 subdirectories\n"
    "not made; 5 single-postoffice conversion failed; 6 inter-network\n"
    "conversion failed; 7 closing conversion failed; 8 copying failed.\n";

}  // namespace upd
