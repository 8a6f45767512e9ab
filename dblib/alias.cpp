// Alias files and the TID counter.
#include "dblib/alias.h"

#include <algorithm>
#include <new>
#include <vector>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "platform/ascii.h"

namespace db {

namespace {

constexpr long RECORD = static_cast<long>(alias_rec::SIZE);
// Records move towards the end of the file in blocks of at most this many.
constexpr long MOVE_BLOCK = 25;

bool read_records(int handle, long first, long count, uint8_t* buffer) {
    return plat::seek_file(handle, first * RECORD, plat::SEEK_FROM_START) == first * RECORD &&
           plat::read_file(handle, buffer, count * RECORD) == count * RECORD;
}

bool write_records(int handle, long first, long count, const uint8_t* buffer) {
    return plat::seek_file(handle, first * RECORD, plat::SEEK_FROM_START) == first * RECORD &&
           plat::write_file(handle, buffer, count * RECORD) == count * RECORD;
}

// Undoes the move of an insert: the records of [from, count) stand one record
// further on and go back to their places, front first so that each is read
// before it is overwritten. Best effort: it stops at the first failure, when
// every record still stands whole at its own place or one further on.
void move_back(int handle, long from, long count, uint8_t* buffer) {
    for (long p = from; p < count;) {
        long n = std::min(MOVE_BLOCK, count - p);
        if (!read_records(handle, p + 1, n, buffer) || !write_records(handle, p, n, buffer)) return;
        p += n;
    }
}

unsigned char folded(char c) {
    return static_cast<unsigned char>(plat::upper_char(c));
}

}  // namespace

uint16_t alias_kind(const alias_rec& rec) { return get16(&rec.bytes[alias_rec::KIND]); }
std::string alias_name(const alias_rec& rec) { return get_text(&rec.bytes[alias_rec::NAME], alias_rec::NAME_WIDTH); }
uint32_t alias_tid(const alias_rec& rec) { return get32(&rec.bytes[alias_rec::TID]); }
uint32_t alias_target(const alias_rec& rec) { return get32(&rec.bytes[alias_rec::TARGET]); }
uint32_t alias_object_id(const alias_rec& rec) { return get32(&rec.bytes[alias_rec::OBJECT_ID]); }
uint16_t alias_member_kind(const alias_rec& rec) { return get16(&rec.bytes[alias_rec::MEMBER_KIND]); }
uint16_t alias_group_record(const alias_rec& rec) { return get16(&rec.bytes[alias_rec::GROUP_RECORD]); }

void set_alias_kind(alias_rec& rec, uint16_t kind) { put16(&rec.bytes[alias_rec::KIND], kind); }
void set_alias_name(alias_rec& rec, std::string_view name) {
    std::fill_n(&rec.bytes[alias_rec::NAME], alias_rec::NAME_WIDTH, uint8_t{0});
    put_text(&rec.bytes[alias_rec::NAME], alias_rec::NAME_WIDTH, name);
}
void set_alias_tid(alias_rec& rec, uint32_t tid) { put32(&rec.bytes[alias_rec::TID], tid); }
void set_alias_target(alias_rec& rec, uint32_t target) { put32(&rec.bytes[alias_rec::TARGET], target); }
void set_alias_object_id(alias_rec& rec, uint32_t object_id) {
    put32(&rec.bytes[alias_rec::OBJECT_ID], object_id);
}
void set_alias_member_kind(alias_rec& rec, uint16_t member_kind) {
    put16(&rec.bytes[alias_rec::MEMBER_KIND], member_kind);
}
void set_alias_group_record(alias_rec& rec, uint16_t record_number) {
    put16(&rec.bytes[alias_rec::GROUP_RECORD], record_number);
}

alias_rec make_alias(uint16_t kind, std::string_view name, uint32_t tid, uint32_t target,
                     uint32_t object_id) {
    alias_rec rec;
    set_alias_kind(rec, kind);
    set_alias_name(rec, name);
    set_alias_tid(rec, tid);
    set_alias_target(rec, target);
    set_alias_object_id(rec, object_id);
    return rec;
}

int alias_name_compare(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = folded(a[i]), y = folded(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

Result<AliasLookup> alias_find(int handle, std::string_view name, long& count) {
    count = 0;
    long size = plat::seek_file(handle, 0, plat::SEEK_FROM_END);
    if (size < 0) return {AliasLookup::SeekFailed, 0, ""};
    count = size / RECORD;

    uint8_t record[alias_rec::SIZE];
    long lo = 1, hi = count;
    while (hi >= lo) {
        long mid = (lo + hi) / 2;
        long at = (mid - 1) * RECORD;
        if (plat::seek_file(handle, at, plat::SEEK_FROM_START) != at) return {AliasLookup::SeekFailed, 0, ""};
        if (plat::read_file(handle, record, RECORD) != RECORD) return {AliasLookup::ReadShort, 0, ""};
        int order = alias_name_compare(name, get_text(record + alias_rec::NAME, alias_rec::NAME_WIDTH));
        if (order < 0) {
            hi = mid - 1;
        } else if (order > 0) {
            lo = mid + 1;
        } else {
            return {AliasLookup::Found, mid - 1, ""};
        }
    }
    return {AliasLookup::Absent, hi, ""};
}

namespace {

Result<AliasInsert> insert_failed() { return {AliasInsert::Failed, 0, ""}; }

// A failed step that the host refused: its reason goes with it.
Result<AliasInsert> insert_refused() { return {AliasInsert::Failed, 0, plat::last_error_text()}; }

}  // namespace

Result<AliasInsert> alias_insert(std::string_view dir, std::string_view base_name, const alias_rec& rec) {
    OpenFile file(open_record_file(build_db_path(dir, base_name, ".NME"), ALIAS_CHANGE_MODE));
    if (!file.is_open()) return insert_failed();
    int h = file.handle;

    long count = 0;
    const Result<AliasLookup> found = alias_find(h, alias_name(rec), count);
    if (found.is(AliasLookup::Found)) return {AliasInsert::Exists, found.value, ""};
    if (!found.is(AliasLookup::Absent)) return insert_failed();
    const long index = found.value;
    // One more record would take the file past what its 16-bit indexes reach.
    if (count >= ALIAS_FILE_MAX_RECORDS) return insert_failed();

    std::vector<uint8_t> buffer;
    if (plat::fault_alloc()) return insert_failed();
    try {
        buffer.resize(static_cast<size_t>(MOVE_BLOCK * RECORD));
    } catch (const std::bad_alloc&) {
        return insert_failed();
    }

    // Working backwards from the end, [moved_from, count) already stand one
    // record further on. The first block's write makes the file a record
    // longer; until then a failure leaves the file as it was. Afterwards no
    // way back leaves it valid, since a file cannot be shortened: every
    // state but the finished insert holds a record twice. So from then on a
    // failed step is made once more before the insert is given up; given up,
    // the moved records go back to their places, so that none stays torn by a
    // short write or twice in the middle of the file.
    long moved_from = count;
    bool lengthened = false;
    auto step = [&lengthened](auto&& io) { return io() || (lengthened && io()); };
    while (moved_from > index) {
        long n = std::min(MOVE_BLOCK, moved_from - index);
        long first = moved_from - n;
        if (!step([&] { return read_records(h, first, n, buffer.data()); })) {
            move_back(h, moved_from, count, buffer.data());
            return insert_failed();
        }
        if (!step([&] { return write_records(h, first + 1, n, buffer.data()); })) {
            Result<AliasInsert> refused = insert_refused();
            // The block is still in the buffer: it goes back where it was read.
            write_records(h, first, n, buffer.data());
            move_back(h, moved_from, count, buffer.data());
            return refused;
        }
        moved_from = first;
        lengthened = true;
    }
    if (!step([&] { return write_records(h, index, 1, rec.bytes.data()); })) {
        Result<AliasInsert> refused = insert_refused();
        move_back(h, index, count, buffer.data());
        return refused;
    }
    return {AliasInsert::Inserted, index, ""};
}

Result<AliasInsert> alias_insert(std::string_view base_name, const alias_rec& rec) {
    return alias_insert("", base_name, rec);
}

int gen_alias_file(std::string_view dir, std::string_view base_name) {
    OpenFile file(create_db_file(dir, base_name, ".NME"));
    if (!file.is_open()) return 0;
    alias_rec admin = make_alias(ALIAS_KIND_USER, "Administrator", 1, 0, 0);
    return plat::write_file(file.handle, admin.bytes.data(), RECORD) == RECORD ? 1 : 0;
}

uint32_t next_tid(std::string_view dir) {
    // Held exclusively from the read to the write, so that no two programs
    // draw the same TID; a refused open draws nothing.
    OpenFile file(open_db_file(dir, "TID", ".GLB", TID_MODE));
    if (!file.is_open()) return TID_FAILED;
    uint8_t counter[4];
    if (plat::read_file(file.handle, counter, 4) != 4) return TID_FAILED;
    uint32_t tid = get32(counter) + 1;
    put32(counter, tid);
    if (plat::seek_file(file.handle, 0, plat::SEEK_FROM_START) != 0) return TID_FAILED;
    if (plat::write_file(file.handle, counter, 4) != 4) return TID_FAILED;
    return tid;
}

}  // namespace db
