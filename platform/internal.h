// Pieces shared by the sources of the platform layer; nothing outside
// platform/ includes this.
#pragma once

#include "platform/platform.h"

#include <string>
#include <string_view>
#include <vector>

namespace plat::detail {

// A path text taken apart: its drive, the host directory of that drive, and
// the components below the drive's root with every existing one spelt as it
// is on disk.
struct Resolved {
    char drive = 0;
    std::string root;                     // host directory of the drive, no trailing '/'
    std::vector<std::string> components;  // below the root
    bool last_exists = false;             // the last component was found on disk
    std::string host() const;             // root + components
    std::string parent_host() const;      // the same without the last component
};

// Splits and resolves a path text. With keep_last_raw the last component is
// neither looked up nor folded (".", ".." and wildcards stay as given), for
// directory searches. False when the drive is not available, a directory on
// the way is missing, or the text holds a NUL byte.
bool resolve(std::string_view path, Resolved& out, bool keep_last_raw = false);

// The host directory of an available drive (upper-case letter), "" otherwise.
std::string drive_root(char letter);

std::string to_upper(std::string_view text);
bool equal_no_case(std::string_view a, std::string_view b);

// Remembers errno as the reason of a failed change (last_error_text).
void note_host_error();

// create_file without that: create_file clears errno, calls it and keeps
// the reason of a failure.
int create_file_host(std::string_view path);

// Time stamps in the old packed forms, in local time.
void pack_time(long long seconds, uint16_t& date, uint16_t& time);
bool unpack_time(uint16_t date, uint16_t time, long long& seconds);

// Asks the fault seam whether this operation is the one armed to fail.
// Returns true when it must fail and sets kind.
bool fault_hit(FaultOp op, FaultKind& kind);

// Every call that changes the tree passes here first: counts it, and ends
// the process when the seam is armed to crash at this one.
void change_point();


// Parses KORVANI_FAULT; false with a message when malformed.
bool arm_from_text(std::string_view text, std::string& error);

// Date order (0 month-day-year, 1 day-month-year, 2 year-month-day) and
// separator of an strftime date format such as the locale's D_FMT; code and
// separator are left alone where the format does not tell.
void parse_date_format(std::string_view format, int& code, std::string& separator);

// Signal handling of the console, installed by startup().
void install_signal_handlers();

// Reads the drive table again from the environment.
void reload_drives();

}  // namespace plat::detail
