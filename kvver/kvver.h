// The version reporter: copies the release text KVVER.VER to standard output,
// or says that it cannot find it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvver {

constexpr size_t TRANSFER_SIZE = 512;
constexpr const char* DEFAULT_PREFIX = "M:";
constexpr const char* VERSION_FILE = "KVVER.VER";

// Copies the file to standard output block by block. 1 when it cannot be
// opened, 0 when it was shown (a read error ends the copy like the file's end).
int show_file(std::string_view path);

// The text and a CR LF, in one piece.
void print_line(std::string_view text);

// The prefix and whether a -D option set it, from the command line without the
// program name: the last -D or -d wins; a single character after it is a drive
// letter, anything longer is taken as it stands.
struct Options {
    std::string prefix = DEFAULT_PREFIX;
    bool prefix_given = false;
};
Options parse_options(const std::vector<std::string>& arguments);

// An option kvver does not know; everything else ends with 0.
constexpr int EXIT_REFUSED = 2;

// What kvver --help prints.
extern const char* const HELP_TEXT;

// The whole run; the exit code: 0, whether the file was found or not, or
// EXIT_REFUSED for an option kvver does not know.
int run_kvver(const std::vector<std::string>& arguments);

}  // namespace kvver
