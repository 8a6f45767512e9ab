// kvcheck: reads a postoffice, changes nothing and lists what is wrong.
//
// Every file is opened for reading only with deny-none sharing, so the check
// can run while stations use the postoffice; nothing is written, created or
// deleted. A file that a station holds so that it cannot be read is reported
// as held, not as damaged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvc {

constexpr int EXIT_CLEAN = 0;        // no problem found
constexpr int EXIT_PROBLEMS = 1;     // problems found and listed
constexpr int EXIT_NOT_CHECKED = 2;  // not a postoffice, unreadable, or wrong use

// What one check found: the summary lines (the per-account lines with
// verbose), then one line per problem. Lines end with "\n".
struct CheckResult {
    int exit_code = EXIT_NOT_CHECKED;
    std::string summary;
    std::vector<std::string> problems;
    std::string text() const;  // summary, problems and the closing count line
};

// Checks the postoffice whose data directory the path text names ("" for the
// current directory). The current directory is left as it was.
CheckResult check_postoffice(std::string_view data_dir, bool verbose);

// The program: options, the check, its report on standard output; wrong use
// is told on standard error. Returns the exit code.
int run_kvcheck(const std::vector<std::string>& args);

// The help text of --help.
std::string help_text();

}  // namespace kvc
