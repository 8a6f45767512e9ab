#include "kvver/kvver.h"

#include <array>

#include "platform/platform.h"

namespace kvver {

int show_file(std::string_view path) {
    int handle = plat::open_file(path, plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    if (handle <= 0) return 1;
    std::array<char, TRANSFER_SIZE> buffer;
    for (;;) {
        long got = plat::read_file(handle, buffer.data(), static_cast<long>(buffer.size()));
        if (got <= 0) break;
        plat::write_out(std::string_view(buffer.data(), static_cast<size_t>(got)));
        if (got < static_cast<long>(buffer.size())) break;
    }
    plat::close_file(handle);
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
        if (argument.size() < 2 || argument[0] != '-' || (argument[1] != 'D' && argument[1] != 'd')) continue;
        std::string rest = plat::backslashes(std::string_view(argument).substr(2));
        if (rest.size() == 1) {
            char letter = rest[0];
            if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
            rest = std::string(1, letter) + ":";
        }
        options.prefix = rest;
        options.prefix_given = true;
    }
    return options;
}

int run_kvver(const std::vector<std::string>& arguments) {
    Options options = parse_options(arguments);
    int not_shown = show_file(options.prefix + VERSION_FILE);
    // Only the default place has a fall-back: an administrator who names a
    // place means that place.
    if (not_shown && !options.prefix_given) not_shown = show_file(VERSION_FILE);
    if (not_shown) {
        print_line("Korvani Version Program  v1.01");
        print_line("========================================");
        print_line("Error: Could not find version data file!");
    }
    return 0;
}

}  // namespace kvver
