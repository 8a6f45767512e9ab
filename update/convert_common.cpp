// Small services the conversion steps share.
#include "dblib/dbfile.h"
#include "dblib/mailbag.h"
#include "update/convert_internal.h"

namespace upd {

RecordRead classify_read(int handle, long got, long size) {
    if (got == size) return RecordRead::Record;
    if (got < 0) return RecordRead::Failed;
    // From here got is between 1 and size - 1 for a read that returned no more than asked. With
    // 100 of 116 bytes, a probe that returns 0 gives Piece, while 1 or a negative result gives
    // Failed.
    if (got == 0) return RecordRead::End;
    // A piece: the end of the file only when nothing follows it.
    uint8_t next;
    long more = plat::read_file(handle, &next, 1);
    return more == 0 ? RecordRead::Piece : RecordRead::Failed;
}

RecordRead read_record(int handle, void* record, long size) {
    return classify_read(handle, plat::read_file(handle, record, size), size);
}

long file_size(std::string_view path) {
    const db::OpenFile file(db::open_record_file(path, db::READ_SHARED));
    if (!file.is_open()) return -1;
    return plat::seek_file(file.handle, 0, plat::SEEK_FROM_END);
}

void drop_short_file(std::string_view path, long whole_size) {
    long size = file_size(path);
    // A size of -1, for a file that could not be opened, must not pass as short, hence the first
    // test.
    if (size >= 0 && size < whole_size) plat::delete_file(path);
}

void drop_broken_mailbag(std::string_view base_name) {
    std::string entries = db::build_db_path("", base_name, ".MBG");
    std::string key = db::build_db_path("", base_name, ".KEY");
    long key_size = file_size(key);
    if (key_size < 0 || key_size >= static_cast<long>(db::mailbag_key_rec::SIZE)) return;
    // A missing entry file gives -1 and counts as empty, so its short key goes too.
    if (file_size(entries) > 0) return;
    plat::delete_file(key);
}

std::string printable_text(const uint8_t* field, size_t width) {
    std::string out;
    // The width is tested first because a full field has no zero byte to stop at.
    for (size_t i = 0; i < width && field[i] != 0; ++i) {
        uint8_t c = field[i];
        out.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?');
    }
    return out;
}

}  // namespace upd
