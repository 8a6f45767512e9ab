// The generator: the command line, the resolution of the two target
// directories, the seventeen generation steps, the copying of the
// distribution and the summary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pogen {

// The current drive and its current directory: "F:\PO", or "F:" when the
// drive stands at its root.
std::string current_directory();

// A target directory argument as a full path without a trailing backslash,
// against the current directory (as current_directory() gives it) and the
// current directories of the platform's drives.
std::string resolve_directory(std::string_view argument, std::string_view current_dir);

// What pogen --help prints.
extern const char* const HELP_TEXT;

// One run of pogen over its command-line arguments (without the program
// name); the result is the exit code: 1 when the postoffice was generated,
// copied and summed up, 0 otherwise.
int run(const std::vector<std::string>& arguments);

}  // namespace pogen
