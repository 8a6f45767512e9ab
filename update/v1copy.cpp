#include "update/v1copy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dblib/dbfile.h"
#include "platform/platform.h"
#include "update/journal.h"

namespace upd {

namespace {

// Version 1.0 files are read while the mail programs of other stations may
// still read and write them.
constexpr db::AccessCode SOURCE_MODE = db::READ_SHARED;

enum class Reset { Once, PerBlock };

// One pass over the source in blocks of block_size; the destination is
// created (truncated) first. On any failure the partial destination goes.
// The blocks are written together, up to GATHER_BYTES at a time, each block
// one piece of plat::write_pieces, so that the file and the fault seam's
// counts are those of one write per block. A copy of one stream is also read
// in reads of up to GATHER_BYTES; a file of records is read record by record,
// since a record that comes up short inside the file must be seen.
constexpr size_t GATHER_BYTES = 64 * 1024;

int copy_blocks(std::string_view destination, std::string_view source, size_t block_size,
                bool unmask, bool scramble, Reset reset) {
    if (block_size == 0 || plat::fault_alloc()) return 0;
    const size_t read_size =
        reset == Reset::Once ? std::max(block_size, GATHER_BYTES / block_size * block_size) : block_size;
    std::vector<uint8_t> block(read_size);
    std::vector<uint8_t> pending;
    std::vector<long> sizes;
    pending.reserve(GATHER_BYTES + block_size);

    int in = db::open_record_file(source, SOURCE_MODE);
    if (in <= 0) return 0;
    // Built under a temporary name and renamed into place: a destination
    // that exists is whole, whenever a run stopped.
    const std::string temp = temp_name_of(destination);
    int out = db::create_record_file(temp);
    if (out <= 0) {
        db::close_record_file(in);
        return 0;
    }

    auto flush = [&]() {
        std::vector<plat::WritePiece> pieces;
        size_t at = 0;
        for (long n : sizes) {
            pieces.push_back({pending.data() + at, n});
            at += static_cast<size_t>(n);
        }
        long whole = plat::write_pieces(out, pieces.data(), static_cast<long>(pieces.size()));
        bool written = whole == static_cast<long>(pieces.size());
        pending.clear();
        sizes.clear();
        return written;
    };

    const long want = static_cast<long>(read_size);
    db::Scrambler stream(db::scramble_key());
    bool ok = true;
    bool piece_seen = false;
    for (;;) {
        long got = plat::read_file(in, block.data(), want);
        // A record shorter than its size can only be the last piece of the
        // file; more bytes behind it mean the read came up short.
        if (got < 0 || (got > 0 && piece_seen)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        if (got < want && reset == Reset::PerBlock) piece_seen = true;
        size_t n = static_cast<size_t>(got);
        if (unmask) db::unmask_v1(block.data(), n);
        if (scramble) {
            if (reset == Reset::PerBlock) stream = db::Scrambler(db::scramble_key());
            stream.scramble(block.data(), block.data(), n);
        }
        for (size_t at = 0; at < n; at += block_size) {
            size_t piece = std::min(block_size, n - at);
            pending.insert(pending.end(), block.begin() + static_cast<long>(at),
                           block.begin() + static_cast<long>(at + piece));
            sizes.push_back(static_cast<long>(piece));
        }
        if (pending.size() >= GATHER_BYTES && !flush()) {
            ok = false;
            break;
        }
    }
    if (ok && !pending.empty() && !flush()) ok = false;
    bool closed = db::close_record_file(out);
    db::close_record_file(in);
    if (!ok || !closed || !plat::rename_file(temp, destination)) {
        plat::delete_file(temp);
        return 0;
    }
    return 1;
}

}  // namespace

int convert_file(std::string_view destination, std::string_view source, CopyMode mode) {
    if (db::file_exists(destination)) return 1;
    bool re_encode = mode == CopyMode::ReEncode;
    return copy_blocks(destination, source, CONVERT_BLOCK, re_encode, re_encode, Reset::Once);
}

int convert_records(std::string_view destination, std::string_view source, size_t record_size) {
    if (db::file_exists(destination)) return 1;
    return copy_blocks(destination, source, record_size, true, true, Reset::PerBlock);
}

int scramble_records(std::string_view destination, std::string_view source, size_t record_size) {
    return copy_blocks(destination, source, record_size, false, true, Reset::PerBlock);
}

}  // namespace upd
