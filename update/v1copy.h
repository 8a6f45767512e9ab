// Copying version 1.0 files into the version 2.0 tree, unchanged or
// re-encoded (unmasked, then scrambled), and the record transforms that every
// conversion of a record file is made with. Paths are relative to the current
// directory, the data directory being upgraded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "dblib/dbfile.h"

namespace upd {

enum class CopyMode {
    Plain,     // the bytes as they are
    ReEncode,  // unmasked, then scrambled as one stream from a single reset
};

// The block convert_file reads and writes.
constexpr size_t CONVERT_BLOCK = 2048;

// True when done (also when the destination exists already: then nothing is
// opened), false when failed (source missing or unreadable, destination not
// created, a short write, no memory); a partial destination is deleted.
bool convert_file(std::string_view destination, std::string_view source, CopyMode mode);

// As convert_file in re-encode mode, one record at a time with the scrambler
// reset before each record; a trailing piece shorter than a record is
// converted with its own length.
bool convert_records(std::string_view destination, std::string_view source, size_t record_size);

// Scrambles the source record by record, each from its own reset, without
// unmasking; an existing destination is overwritten. False when failed (a
// partial destination is deleted).
bool scramble_records(std::string_view destination, std::string_view source, size_t record_size);

// What every copy of a file is made of: the source opened with source_code,
// the destination created, body run over both handles, both closed, and the
// destination deleted when the body or the destination's close failed.
// False when failed.
bool copy_through(std::string_view source, db::AccessCode source_code, std::string_view destination,
                  const std::function<bool(int in, int out)>& body);

// How the records of a transform's source are read.
enum class SourceRecords {
    Masked,     // a version 1.0 file: each record as it stands, then unmasked
    Scrambled,  // a version 2.0 file: each record unscrambled on its own
};

// A record file turned into another, record by record, through copy_through:
// the source opened for reading under update's options, and each of its
// whole records handed to build with a cleared destination record, which is
// then written scrambled on its own. A piece shorter than a record at the
// source's end ends the transform when piece_allowed (trailing_piece tells
// it) and fails it otherwise; so do a failed or short read inside the file, a
// build that returns false and a write that does not take the whole record.
struct RecordTransform {
    std::string_view source;
    SourceRecords records;
    size_t from_size;
    std::string_view destination;
    size_t to_size;
    bool piece_allowed;
};
bool transform_records(const RecordTransform& transform,
                       const std::function<bool(const uint8_t* from, uint8_t* to)>& build, bool& trailing_piece);

// A scrambled version 2.0 record file gone through in place, other programs
// kept out (read and write, deny all): change gets each whole record,
// unscrambled, with its number, and says whether it is to be written back
// over itself. The pass ends at the end of the file or at a piece after the
// last whole record. True when every record was read, every changed one
// written back whole and the file closed; false otherwise, the records before
// it staying rewritten, so that a repeated run goes on from there.
bool rewrite_scrambled_records(std::string_view path, size_t record_size,
                               const std::function<bool(long index, uint8_t* rec)>& change);

}  // namespace upd
