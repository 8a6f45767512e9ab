// Services the mail library and the updater's conversion share: memory that
// reports its own exhaustion, the identifier-named files of a directory, the
// reading of identifiers and decimal numbers, and the printed date and time.
#include <algorithm>
#include <cstdio>
#include <new>

#include "mailfile/internal.h"
#include "mailfile/mail.h"
#include "dblib/dbfile.h"
#include "platform/platform.h"

namespace mail {

namespace {

constexpr char OUT_OF_MEMORY[] = "\r\nError getting memory";
constexpr uint32_t MAILBAG_ENTRY_SIZE = 116;
constexpr size_t ID_FILE_NAME_LENGTH = 12;  // a full 8.3 name: eight digits, dot, extension

void report_out_of_memory() { plat::write_out(OUT_OF_MEMORY); }

}  // namespace

namespace detail {

bool take_memory() {
    if (plat::fault_alloc()) {
        report_out_of_memory();
        return false;
    }
    return true;
}

}  // namespace detail

std::optional<Bytes> mail_alloc(size_t size) {
    if (!detail::take_memory()) return std::nullopt;
    try {
        return Bytes(size, 0);
    } catch (const std::bad_alloc&) {
        report_out_of_memory();
        return std::nullopt;
    }
}

namespace {

bool is_id_file_name(std::string_view name) {
    return db::is_object_id_text(name.substr(0, 8)) && name.size() > 8 && name[8] == '.';
}

}  // namespace

id_file_list list_id_files(std::string_view pattern) {
    const bool mailbags = pattern.size() > 4 && pattern[4] == 'g';
    id_file_list list;
    try {
        plat::FindState search;
        bool found = plat::find_first(pattern, 0, search);
        for (; found; found = plat::find_next(search)) {
            const plat::FindEntry& e = search.entry;
            if (e.attributes & (plat::ATTR_HIDDEN | plat::ATTR_SYSTEM | plat::ATTR_DIRECTORY)) continue;
            if (e.name.size() != ID_FILE_NAME_LENGTH) continue;
            // Only an identifier names such a file; any other name would
            // read as some other identifier and lead to a file that is not
            // there, so it is left where it is.
            if (!is_id_file_name(e.name)) continue;
            if (!detail::take_memory()) return {};
            id_file_node node;
            node.id = parse_object_id(e.name);
            if (mailbags) node.entries = static_cast<uint16_t>(e.size / MAILBAG_ENTRY_SIZE);
            list.push_back(node);
        }
    } catch (const std::bad_alloc&) {
        report_out_of_memory();
        return {};
    }
    // Each name found goes in front of those found before it.
    std::reverse(list.begin(), list.end());
    return list;
}

uint32_t parse_object_id(std::string_view text) {
    uint32_t value = 0;
    for (size_t i = 0; i < 8; ++i) {
        int c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
        int digit = c - 48;
        if (digit > 9) digit -= 7;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

int16_t parse_decimal(std::string_view text, size_t count) {
    size_t n = count == 0 ? text.size() : std::min(count, text.size());
    uint16_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') break;
        value = static_cast<uint16_t>(value * 10 + (c - '0'));
    }
    return static_cast<int16_t>(value);
}

std::string date_text(const letter_date& date) {
    int y = (date.year - 1900) % 100;
    int m = date.month % 100;
    int d = date.day % 100;
    int first = m, second = d, third = y;  // format 0, and any unknown code
    switch (plat::date_format_code()) {
        case 1:
            first = d, second = m, third = y;
            break;
        case 2:
            first = y, second = m, third = d;
            break;
        default:
            break;
    }
    std::string sep = plat::date_separator();
    char out[64];
    std::snprintf(out, sizeof out, "%02d%s%02d%s%02d", first, sep.c_str(), second, sep.c_str(), third);
    return out;
}

std::string time_text(const letter_date& date) {
    char out[32];
    std::snprintf(out, sizeof out, "%02d:%02d", date.hour, date.minute);
    return out;
}

}  // namespace mail
