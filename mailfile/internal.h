// Helpers shared by the sources of the mail library; not part of its interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mail::detail {

// Asks for memory the way mail_alloc does: false (after printing CR LF
// "Error getting memory") when none is to be had. Used where a text, record
// or list entry is about to be made.
bool take_memory();

// The bytes of a text up to its first zero byte.
inline std::string_view until_zero(std::string_view text) {
    const void* zero = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
    if (zero == nullptr) return text;
    return std::string_view(text.data(), static_cast<size_t>(static_cast<const char*>(zero) - text.data()));
}

}  // namespace mail::detail

namespace mail {
struct attachment_rec;
}

namespace mail::detail {

// An attachment's name as attachment_name gives it, in the record's own
// bytes: valid while the record stands unchanged.
std::string_view attachment_name_in(const attachment_rec& att);

}  // namespace mail::detail
