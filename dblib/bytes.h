// Little-endian put and get over a record's byte buffer, and the fixed-width
// text fields of the record files. Every record layout builds on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace db {

inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Copies at most width - 1 characters of text into a field of the given width
// and ends it with a zero byte; the rest of the field is left as it is (zero
// in a freshly cleared buffer).
inline void put_text(uint8_t* field, size_t width, std::string_view text) {
    if (width == 0) return;
    size_t n = text.size() < width - 1 ? text.size() : width - 1;
    for (size_t i = 0; i < n; ++i) field[i] = static_cast<uint8_t>(text[i]);
    field[n] = 0;
}

// The text of a field: up to its first zero byte, at most width bytes.
inline std::string get_text(const uint8_t* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// A numeric field and the value a new record gives it: the settings that the
// mail programs read and this system writes without interpreting them.
struct FieldValue {
    size_t offset;
    size_t width;  // 1 byte, 2 word, 4 long
    uint32_t value;
};

template <size_t N>
inline void put_fields(uint8_t* rec, const FieldValue (&fields)[N]) {
    for (const FieldValue& f : fields) {
        if (f.width == 1) rec[f.offset] = static_cast<uint8_t>(f.value);
        else if (f.width == 2) put16(rec + f.offset, static_cast<uint16_t>(f.value));
        else put32(rec + f.offset, f.value);
    }
}

}  // namespace db
