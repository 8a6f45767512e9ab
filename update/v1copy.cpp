#include "update/v1copy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dblib/dbfile.h"
#include "platform/platform.h"
#include "update/convert_internal.h"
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

bool copy_blocks(std::string_view destination, std::string_view source, size_t block_size,
                 bool unmask, bool scramble, Reset reset) {
    if (block_size == 0 || plat::fault_alloc()) return false;
    const size_t read_size =
        reset == Reset::Once ? std::max(block_size, GATHER_BYTES / block_size * block_size) : block_size;
    std::vector<uint8_t> block(read_size);
    std::vector<uint8_t> pending;
    std::vector<long> sizes;
    pending.reserve(GATHER_BYTES + block_size);

    // Built under a temporary name and renamed into place: a destination
    // that exists is whole, whenever a run stopped.
    const std::string temp = temp_name_of(destination);
    const auto copy = [&](int in, int out) {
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
        return ok;
    };
    if (!copy_through(source, SOURCE_MODE, temp, copy)) return false;
    if (!plat::rename_file(temp, destination)) {
        plat::delete_file(temp);
        return false;
    }
    return true;
}

}  // namespace

bool convert_file(std::string_view destination, std::string_view source, CopyMode mode) {
    if (db::file_exists(destination)) return true;
    bool re_encode = mode == CopyMode::ReEncode;
    return copy_blocks(destination, source, CONVERT_BLOCK, re_encode, re_encode, Reset::Once);
}

bool convert_records(std::string_view destination, std::string_view source, size_t record_size) {
    if (db::file_exists(destination)) return true;
    return copy_blocks(destination, source, record_size, true, true, Reset::PerBlock);
}

bool scramble_records(std::string_view destination, std::string_view source, size_t record_size) {
    return copy_blocks(destination, source, record_size, false, true, Reset::PerBlock);
}

bool copy_through(std::string_view source, db::AccessCode source_code, std::string_view destination,
                  const std::function<bool(int in, int out)>& body) {
    db::OpenFile in(db::open_record_file(source, source_code));
    if (!in.is_open()) return false;
    db::OpenFile out(db::create_record_file(destination));
    if (!out.is_open()) return false;
    const bool done = body(in.handle, out.handle);
    const bool closed = out.close();
    in.close();
    if (done && closed) return true;
    plat::delete_file(destination);
    return false;
}

bool transform_records(const RecordTransform& t, const std::function<bool(const uint8_t* from, uint8_t* to)>& build,
                       bool& trailing_piece) {
    trailing_piece = false;
    const long from_size = static_cast<long>(t.from_size);
    const long to_size = static_cast<long>(t.to_size);
    return copy_through(t.source, db::UPDATE_OPTIONS.code(db::Mode::Read), t.destination, [&](int in, int out) {
        std::vector<uint8_t> from(t.from_size), to(t.to_size);
        for (;;) {
            std::fill(from.begin(), from.end(), 0);
            const long got = t.records == SourceRecords::Scrambled ? db::read_scrambled(in, from.data(), from_size)
                                                                   : plat::read_file(in, from.data(), from_size);
            const RecordRead r = classify_read(in, got, from_size);
            if (r == RecordRead::End) return true;
            if (r == RecordRead::Piece) {
                trailing_piece = true;
                return t.piece_allowed;
            }
            if (r == RecordRead::Failed) return false;
            if (t.records == SourceRecords::Masked) db::unmask_v1(from.data(), t.from_size);
            std::fill(to.begin(), to.end(), 0);
            if (!build(from.data(), to.data()) || db::write_scrambled(out, to.data(), to_size) != to_size) return false;
        }
    });
}

bool rewrite_scrambled_records(std::string_view path, size_t record_size,
                               const std::function<bool(long index, uint8_t* rec)>& change) {
    db::OpenFile file(db::open_record_file(path, db::access_code(plat::ACCESS_READ_WRITE | plat::SHARE_DENY_ALL)));
    if (!file.is_open()) return false;
    const int h = file.handle;
    const long size = static_cast<long>(record_size);
    std::vector<uint8_t> rec(record_size);
    bool ok = true;
    for (long index = 0;; ++index) {
        std::fill(rec.begin(), rec.end(), 0);
        const RecordRead r = classify_read(h, db::read_scrambled(h, rec.data(), size), size);
        if (r == RecordRead::Failed) {
            ok = false;
            break;
        }
        if (r != RecordRead::Record) break;
        if (!change(index, rec.data())) continue;
        if (plat::seek_file(h, -size, plat::SEEK_FROM_CURRENT) < 0 ||
            db::write_scrambled(h, rec.data(), size) != size) {
            ok = false;
            break;
        }
    }
    if (!file.close()) ok = false;
    return ok;
}

}  // namespace upd
