#include "update/v1copy.h"

#include <cstdint>
#include <vector>

#include "dblib/dbfile.h"
#include "platform/platform.h"
#include "update/journal.h"

namespace upd {

namespace {

// Version 1.0 files are read while the mail programs of other stations may
// still read and write them.
constexpr int SOURCE_MODE = plat::ACCESS_READ | plat::SHARE_DENY_NONE;

enum class Reset { Once, PerBlock };

// One pass over the source in blocks of block_size; the destination is
// created (truncated) first. On any failure the partial destination goes.
int copy_blocks(std::string_view destination, std::string_view source, size_t block_size,
                bool unmask, bool scramble, Reset reset) {
    if (block_size == 0 || plat::fault_alloc()) return 0;
    std::vector<uint8_t> block(block_size);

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

    const long want = static_cast<long>(block_size);
    if (scramble && reset == Reset::Once) db::scramble_reset(db::scramble_key());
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
            if (reset == Reset::PerBlock) db::scramble_reset(db::scramble_key());
            db::scramble_bytes(block.data(), block.data(), n);
        }
        if (plat::write_file(out, block.data(), got) != got) {
            ok = false;
            break;
        }
    }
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
