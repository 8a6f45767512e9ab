// Copying version 1.0 files into the version 2.0 tree, unchanged or
// re-encoded (unmasked, then scrambled). Paths are relative to the current
// directory, the data directory being upgraded.
#pragma once

#include <cstddef>
#include <string_view>

namespace upd {

enum class CopyMode {
    Plain,     // the bytes as they are
    ReEncode,  // unmasked, then scrambled as one stream from a single reset
};

// The block convert_file reads and writes.
constexpr size_t CONVERT_BLOCK = 2048;

// 1 done (also when the destination exists already: then nothing is opened),
// 0 failed (source missing or unreadable, destination not created, a short
// write, no memory); a partial destination is deleted.
int convert_file(std::string_view destination, std::string_view source, CopyMode mode);

// As convert_file in re-encode mode, one record at a time with the scrambler
// reset before each record; a trailing piece shorter than a record is
// converted with its own length.
int convert_records(std::string_view destination, std::string_view source, size_t record_size);

// Scrambles the source record by record, each from its own reset, without
// unmasking; an existing destination is overwritten. 1 done, 0 failed (a
// partial destination is deleted).
int scramble_records(std::string_view destination, std::string_view source, size_t record_size);

}  // namespace upd
