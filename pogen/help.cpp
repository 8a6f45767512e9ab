/*
 * Holds the usage text of pogen as one constant, which main hands to the option handling only when
 * there are fewer than six arguments. With six, the text is never printed, even if one of them is
 * --help.
 */
#include "pogen/generator.h"

namespace pogen {

// The command-line tests need the text to begin with "Usage: pogen " and to contain "Exit codes:".
// It ends with its own line break, and success is listed as 1 because install reads 0 as failure.
const char* const HELP_TEXT =
    "Usage: pogen <executables> <data> <network type> <network> <postoffice> <source>\n"
    "       pogen --help | --version\n"
    "\n"
    "Generates a new Korvani postoffice database in the data directory, copies the\n"
    "mail programs from the distribution disks under <source> (a drive such as A:)\n"
    "into the executables directory and the data directory, and prints a summary.\n"
    "install starts it after podirs has made the directory tree, and checks the\n"
    "arguments first: <network type> i means IBM compatible, any other letter\n"
    "Novell; the names are 1 to 10 letters, digits or _. A failure removes what\n"
    "the installation put into the two directories.\n"
    "\n"
    "Six arguments are always taken as these, whatever they look like.\n"
    "  -h, --help      show this text (with fewer than six arguments)\n"
    "  --version       show the release (with fewer than six arguments)\n"
    "\n"
    "Settings (environment): KORVANI_ANSWERS, an answers file whose disk-utilities,\n"
    "disk-razedez, disk-zovudo, disk-watcher and disk-extgate lines answer the disk\n"
    "prompts (install --answers sets it); KORVANI_DRIVE_<L>, KORVANI_CWD_<L>;\n"
    "KORVANI_SCRAMBLE_KEY (GoqTzehW), KORVANI_ADMIN_PW (MAILROOM),\n"
    "KORVANI_SUPPORT_DIAL_PW (kelp).\n"
    "\n"
    "Exit codes: 1 postoffice generated; 0 failed (the installation removed), or\n"
    "an argument or answers file refused.\n";

}  // namespace pogen
