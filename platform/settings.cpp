// Start-up, the settings and the country information.
//
// Settings are read from the environment once. startup() refuses a malformed
// value with a message and the program's failure exit code; without
// startup() (unit tests) a malformed value quietly keeps its default.

#include "platform/fs.h"
#include "platform/internal.h"
#include "platform/ascii.h"
#include "platform/cli.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace plat {
namespace {

// The mask byte of the version 1.0 files when KORVANI_V1_MASK is not set.
// Not 0, so that a conversion that forgets to unmask shows at once.
constexpr uint8_t DEFAULT_V1_MASK = 0x6B;

// One reading of the environment, replaced as a whole by load(). In date_code, 0 stands for
// month-day-year, 1 for day-month-year and 2 for year-month-day.
struct Loaded {
    bool done = false;
    Settings settings{};
    int date_code = 0;
    std::string date_sep = "/";
};

// Built on first use and overwritten in place afterwards, so a reference handed out by settings()
// stays valid across reload_settings() and then shows the new values.
Loaded& loaded() {
    static Loaded l;
    return l;
}

// Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
// control characters.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Writes out only on success. "0x6B" is read in base 16 as 6 * 16 + 11 = 107; "300" parses but is
// refused as above 255.
bool parse_mask(std::string_view v, uint8_t& out) {
    unsigned long value = 0;
    std::string_view digits = v;
    int base = 10;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        digits = v.substr(2);
        base = 16;
    }
    // Eight digits reach at most 0xFFFFFFFF, which fits an unsigned long, so the value cannot wrap
    // round before the range check.
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits) {
        int d = hex_digit_value(c);
        // The comparison with base refuses the letters a to f in a decimal number, as in "6B"
        // without its 0x.
        if (d < 0 || d >= base) return false;
        value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
    }
    if (value > 255) return false;
    out = static_cast<uint8_t>(value);
    return true;
}

}  // namespace
}  // namespace plat

namespace plat::detail {

// Works out field order and separator from a strftime pattern: "%d.%m.%Y" gives the order DMY, so
// code 1, and the separator ".". Whatever it cannot work out is left as it was, so the caller must
// set both first.
void parse_date_format(std::string_view fmt, int& code, std::string& sep) {
    std::string expanded;
    // %D and %F each stand for three fields and their separators, so they are spelled out before
    // the fields are read.
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 'D') {
            expanded += "%m/%d/%y";
            ++i;
        } else if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 'F') {
            expanded += "%Y-%m-%d";
            ++i;
        } else {
            expanded += fmt[i];
        }
    }
    std::string order;
    std::string separator;
    for (size_t i = 0; i < expanded.size(); ++i) {
        if (expanded[i] != '%') {
            // Only the first literal character after a recognised field counts, and spaces are
            // passed over: "%d. %m. %Y" gives ".".
            if (!order.empty() && separator.empty() && expanded[i] != ' ') separator = expanded[i];
            continue;
        }
        // Flags and modifiers between the percent sign and the letter are skipped, so "%-d" counts
        // as a day and "%Ey" as a year.
        size_t j = i + 1;
        while (j < expanded.size() && std::strchr("EO-_0^#", expanded[j]) != nullptr) ++j;
        if (j >= expanded.size()) break;
        char kind = 0;
        switch (expanded[j]) {
            case 'd': case 'e': kind = 'D'; break;
            case 'm': case 'b': case 'B': case 'h': kind = 'M'; break;
            case 'y': case 'Y': case 'C': case 'G': case 'g': kind = 'Y'; break;
            default: break;
        }
        // A field counts once, at its first place: "%C%y" adds a single Y. Other conversions, such
        // as a weekday, add nothing.
        if (kind != 0 && order.find(kind) == std::string::npos) order += kind;
        i = j;
    }
    // Any other order, or a missing field, leaves code alone, while a separator that was found is
    // still taken.
    if (order == "MDY") code = 0;
    else if (order == "DMY") code = 1;
    else if (order == "YMD") code = 2;
    if (!separator.empty()) sep = separator;
}

}  // namespace plat::detail

namespace plat {
namespace {

void locale_date(int& code, std::string& sep) {
    code = 0;
    sep = "/";
    const char* current = std::setlocale(LC_TIME, nullptr);
    // Copied, because a later setlocale call may overwrite the string this one returned.
    std::string previous = current ? current : "C";
    // The empty name selects the environment's locale and yields null if that is not available;
    // the defaults above then stand. The change affects the whole process, hence the restore
    // below.
    if (std::setlocale(LC_TIME, "") != nullptr) {
        if (const char* fmt = nl_langinfo(D_FMT)) detail::parse_date_format(fmt, code, sep);
    }
    std::setlocale(LC_TIME, previous.c_str());
}

// Reads every setting; a malformed one keeps its default and the first such
// problem is described in error.
void load(Loaded& l, std::string& error) {
    // Starts from the defaults, not from the values loaded before, so a variable that has since
    // been removed or become malformed falls back to its default on a reload.
    Settings s{};
    std::memcpy(s.scramble_key, "GoqTzehW", 8);
    s.admin_pw = "MAILROOM";
    s.support_dial_pw = "kelp";
    s.v1_mask = DEFAULT_V1_MASK;
    s.v1_mask_set = false;
    s.trace = false;
    auto problem = [&error](const char* text) {
        if (error.empty()) error = text;
    };

    if (const char* v = std::getenv("KORVANI_SCRAMBLE_KEY")) {
        if (std::strlen(v) == 8) std::memcpy(s.scramble_key, v, 8);
        else problem("Invalid setting KORVANI_SCRAMBLE_KEY: it must be exactly 8 bytes");
    }
    if (const char* v = std::getenv("KORVANI_ADMIN_PW")) {
        std::string_view pw = v;
        bool ok = !pw.empty() && pw.size() <= 8;
        for (char c : pw) ok = ok && !is_control(c);
        if (ok) s.admin_pw = pw;
        else problem("Invalid setting KORVANI_ADMIN_PW: it must be 1 to 8 characters, none of them a control character");
    }
    if (const char* v = std::getenv("KORVANI_SUPPORT_DIAL_PW")) {
        // The password goes into a dial script of fixed width.
        std::string_view pw = v;
        bool ok = !pw.empty() && pw.size() <= 64;
        for (char c : pw) ok = ok && !is_control(c);
        if (ok) s.support_dial_pw = pw;
        else problem("Invalid setting KORVANI_SUPPORT_DIAL_PW: it must be 1 to 64 characters, none of them a control character");
    }
    if (const char* v = std::getenv("KORVANI_V1_MASK")) {
        uint8_t mask;
        if (parse_mask(v, mask)) {
            // v1_mask_set records that a mask was given, even one equal to the default.
            s.v1_mask = mask;
            s.v1_mask_set = true;
        } else problem("Invalid setting KORVANI_V1_MASK: it must be a number from 0 to 255, decimal or 0x hexadecimal");
    }
    if (const char* v = std::getenv("KORVANI_TRACE")) {
        if (std::strcmp(v, "0") == 0 || std::strcmp(v, "1") == 0) s.trace = v[0] == '1';
        else problem("Invalid setting KORVANI_TRACE: it must be 0 or 1");
    }

    int code;
    std::string sep;
    // The locale supplies both values first; each variable below then overrides only its own, so a
    // format given alone keeps the locale's separator.
    locale_date(code, sep);
    if (const char* v = std::getenv("KORVANI_DATE_FORMAT")) {
        if (std::strlen(v) == 1 && v[0] >= '0' && v[0] <= '2') code = v[0] - '0';
        else problem("Invalid setting KORVANI_DATE_FORMAT: it must be 0, 1 or 2");
    }
    if (const char* v = std::getenv("KORVANI_DATE_SEP")) {
        if (std::strlen(v) == 1 && !is_control(v[0])) sep = v;
        else problem("Invalid setting KORVANI_DATE_SEP: it must be one character");
    }

    l.settings = s;
    l.date_code = code;
    l.date_sep = sep;
    l.done = true;
}

// Loads on first use when startup() has not run, and drops any error text.
const Loaded& current() {
    Loaded& l = loaded();
    if (!l.done) {
        std::string ignored;
        load(l, ignored);
    }
    return l;
}

// A refused setting is the project's own diagnostic: standard error, so that
// the transcript on standard output holds only the dialogue.
[[noreturn]] void stop(const std::string& message, int failure_exit_code) {
    write_err(message + "\n");
    std::exit(failure_exit_code);
}

}  // namespace

// The checks run in sequence and the first refusal ends the program. The drives are reloaded
// before the current drive is asked for, and the signal handlers go in only once everything has
// passed.
void startup(int failure_exit_code) {
    std::string error;
    load(loaded(), error);
    if (!error.empty()) stop(error, failure_exit_code);

    if (const char* v = std::getenv("KORVANI_FAULT")) {
        if (!detail::arm_from_text(v, error)) stop(error, failure_exit_code);
    }

    std::vector<std::string> warnings;
    if (!check_drive_settings(error, warnings)) stop(error, failure_exit_code);
    for (const std::string& warning : warnings) write_err("Warning: " + warning + "\n");

    detail::reload_drives();
    if (current_drive() == '\0') {
        std::string cwd;
        if (!detail::fs().getcwd(cwd)) cwd = "(unknown)";
        stop(std::string("The current directory ") + cwd +
                 " is not on any available drive (see KORVANI_DRIVE_<letter>)",
             failure_exit_code);
    }
    detail::install_signal_handlers();
}

const Settings& settings() { return current().settings; }

void reload_settings() {
    std::string ignored;
    load(loaded(), ignored);
    detail::reload_drives();
}

int date_format_code() { return current().date_code; }

std::string date_separator() { return current().date_sep; }

}  // namespace plat
