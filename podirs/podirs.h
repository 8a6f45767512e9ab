// The directory preparer that install starts before pogen: it creates the two
// target directories when they are missing and the fifty directories of a
// postoffice under the data directory, leaving alone what already exists.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace podirs {

// Exit codes: install goes on only after a code greater than 0.
constexpr int EXIT_PREPARED = 1;
constexpr int EXIT_FAILED = 0;

// The full path a typed target directory stands for, resolved by pogen's own
// rule so that both programs work on the same tree. False when its drive is
// not available.
bool resolve_directory(std::string_view typed, std::string& full);

// Creates whatever of the two targets and the tree is missing. 1 when every
// directory exists afterwards, 0 after the first failure (the reason printed).
int prepare_directories(std::string_view exe_path, std::string_view data_path);

// What podirs --help prints.
extern const char* const HELP_TEXT;

// The whole run over the command line without the program name; the exit code.
int run_podirs(const std::vector<std::string>& arguments);

}  // namespace podirs
