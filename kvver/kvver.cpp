/*
 * Finds the release text and copies it unchanged to standard output. run_kvver first refuses
 * unknown options, then lets parse_options turn the rest into a path prefix, and tries show_file
 * on one or two places built from it. The places tried are kept in a list, from which the failure
 * message is made. A missing file does not change the exit code; only a refused option does.
 */
#include "kvver/kvver.h"

#include <array>

#include "platform/ascii.h"
#include "platform/cli.h"
#include "platform/platform.h"

namespace kvver {

int show_file(std::string_view path) {
    const plat::FileGuard file(plat::open_file(path, plat::ACCESS_READ | plat::SHARE_DENY_NONE));
    if (!file.is_open()) return 1;
    std::array<char, TRANSFER_SIZE> buffer;
    // A block shorter than the buffer ends the copy without another read: 600 bytes arrive as 512
    // and 88. A file of exactly 512 bytes needs a second read, which returns 0.
    for (;;) {
        long got = plat::read_file(file.handle, buffer.data(), static_cast<long>(buffer.size()));
        if (got <= 0) break;
        plat::write_out(std::string_view(buffer.data(), static_cast<size_t>(got)));
        if (got < static_cast<long>(buffer.size())) break;
    }
    return 0;
}

void print_line(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    plat::write_out(line);
}

Options parse_options(const std::vector<std::string>& arguments) {
    Options options;
    for (const std::string& argument : arguments) {
        // Anything but a -D option is passed over silently, since run_kvver has already refused
        // the unknown ones.
        if (argument.size() < 2 || argument[0] != '-' || (argument[1] != 'D' && argument[1] != 'd')) continue;
        std::string rest = plat::backslashes(std::string_view(argument).substr(2));
        // "-Dk" becomes "K:", with no backslash, so the path stays relative to that drive's
        // current directory. A bare "-D" leaves the prefix empty, which means the current
        // directory, and still counts as given.
        if (rest.size() == 1) {
            char letter = rest[0];
            rest = std::string(1, plat::upper_char(letter)) + ":";
        }
        options.prefix = rest;
        options.prefix_given = true;
    }
    return options;
}

const char* const HELP_TEXT =
    "Usage: kvver [-D<place>]\n"
    "       kvver --help | --version\n"
    "\n"
    "Shows the release text KVVER.VER that the distribution copies into the\n"
    "executables directory, exactly as stored. Without -D it looks in the current\n"
    "directory of drive M:, then in the current directory.\n"
    "\n"
    "Options:\n"
    "  -D<letter>      look in the current directory of that drive only (-Dk is K:)\n"
    "  -D<directory\\>  look in that directory only, written with its trailing\n"
    "                  backslash (-DF:\\MAILEXE\\)\n"
    "  -h, --help      show this text\n"
    "  --version       show the release of the programs\n"
    "\n"
    "Settings (environment): KORVANI_DRIVE_<L>, KORVANI_CWD_<L>.\n"
    "\n"
    "Exit codes: 0 whether or not the file was found (when it was not, the places\n"
    "looked in are named on standard error); 2 an option refused.\n";

namespace {

// Where a path text lies on the host, for the message that names the places
// looked in.
std::string place(const std::string& path) {
    std::string host;
    if (plat::host_path(path, host)) return path + " (" + host + ")";
    return path + " (its drive is not available)";
}

}  // namespace

int run_kvver(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        // Words without a leading dash are ignored, not refused. A lone "-" does not pass: it is
        // too short for the -D test below and is reported as unknown.
        if (argument.empty() || argument[0] != '-') continue;
        if (argument.size() >= 2 && (argument[1] == 'D' || argument[1] == 'd')) continue;
        plat::refuse_argument("kvver", "unknown option " + argument);
        return EXIT_REFUSED;
    }
    Options options = parse_options(arguments);
    // The prefix and file name are joined with no separator, so a directory must bring its own
    // trailing backslash: "F:\MAILEXE\" gives "F:\MAILEXE\KVVER.VER".
    std::vector<std::string> tried{options.prefix + VERSION_FILE};
    int not_shown = show_file(tried.back());
    // Only the default place has a fall-back: an administrator who names a
    // place means that place.
    if (not_shown && !options.prefix_given) {
        // The bare file name is looked up in the current directory. This second entry also makes
        // the message below name both places.
        tried.push_back(VERSION_FILE);
        not_shown = show_file(tried.back());
    }
    if (not_shown) {
        // The three fixed lines go to standard output with CR LF, while the places tried go to
        // standard error with a line feed only.
        print_line("Korvani Version Program  v1.01");
        print_line("========================================");
        print_line("Error: Could not find version data file!");
        std::string message = "kvver: could not open " + place(tried[0]);
        if (tried.size() > 1) message += " nor " + place(tried[1]);
        plat::write_err(message + "\n");
    }
    return 0;
}

}  // namespace kvver
