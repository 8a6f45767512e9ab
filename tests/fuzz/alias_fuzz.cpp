// Fuzz target of the alias search and insert: any bytes as ADMIN.NME, then a
// few searches and inserts of names, some with reads, writes or the buffer
// made to fail. The search must stay inside the file and, in a file whose
// names are in order, find exactly the place of the name. An insert that
// succeeds leaves every record of the file as it was, in its order, with the
// new one at the place the search gave; one that finds the name writes
// nothing; one that fails leaves every whole record as it was (the file
// holds at most a second copy of its last record more, or a piece past it).
//
// Input: byte 0 the number of operations (up to 8); each operation is a kind
// byte (bit 0: insert rather than search, bit 7: no buffer memory), a fault
// byte (bit 7 a write fails, bit 6 a read, bit 5 short rather than failed,
// bits 0-2 which write, 3-4 which read) and a name (a length byte, up to 30,
// and its bytes); then the file's bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "dblib/alias.h"
#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "fuzz_files.h"
#include "platform/platform.h"

namespace {

using fz::Bytes;
using fz::check;

constexpr size_t RECORD = db::alias_rec::SIZE;
const char* const NME = "NME\\ADMIN.NME";

struct Op {
    uint8_t kind = 0, fault = 0;
    std::string name;
};

std::string name_at(const Bytes& f, size_t index) {
    return db::get_text(f.data() + index * RECORD + db::alias_rec::NAME, db::alias_rec::NAME_WIDTH);
}

bool in_order(const Bytes& f) {
    size_t count = f.size() / RECORD;
    for (size_t i = 1; i < count; ++i) {
        if (db::alias_name_compare(name_at(f, i - 1), name_at(f, i)) >= 0) return false;
    }
    return true;
}

struct Found {
    db::AliasLookup result = db::AliasLookup::Absent;
    long count = 0, index = 0;
};

Found search(const std::string& name) {
    Found f;
    int h = db::open_record_file(fz::path(NME), db::ALIAS_SCAN_MODE);
    check(h > 0, "ADMIN.NME cannot be opened for a search");
    db::Result<db::AliasLookup> r = db::alias_find(h, name, f.count);
    f.result = r.status;
    f.index = r.value;
    db::close_record_file(h);
    return f;
}

// What the search may answer on the file as it stands.
void check_search(const Bytes& f, const std::string& name, const Found& found) {
    long count = static_cast<long>(f.size() / RECORD);
    check(found.count == count, "the search miscounted the records");
    if (found.result == db::AliasLookup::Found) {
        check(found.index >= 0 && found.index < count && db::alias_name_compare(name, name_at(f, found.index)) == 0,
              "the search found a record of another name");
        return;
    }
    check(found.result == db::AliasLookup::Absent, "the search failed on a file that can be read");
    check(found.index >= 0 && found.index <= count, "the search gave a place outside the file");
    if (!in_order(f)) return;
    for (long i = 0; i < count; ++i) {
        int order = db::alias_name_compare(name_at(f, static_cast<size_t>(i)), name);
        check(order != 0, "the search missed a name in an ordered file");
        check((order < 0) == (i < found.index), "the search gave the wrong place in an ordered file");
    }
}

// Arms the faults of the fault byte; true when one was met (the seam is
// cleared afterwards by the caller).
struct Faults {
    long write_nth = 0, read_nth = 0;
    bool alloc = false;
    Faults(uint8_t kind, uint8_t code) {
        plat::FaultKind how = (code & 0x20) ? plat::FaultKind::Short : plat::FaultKind::Fail;
        if (code & 0x80) plat::fault_arm(plat::FaultOp::Write, write_nth = (code & 0x07) + 1, how);
        if (code & 0x40) plat::fault_arm(plat::FaultOp::Read, read_nth = ((code >> 3) & 0x03) + 1, how);
        if (kind & 0x80) plat::fault_arm(plat::FaultOp::Alloc, 1), alloc = true;
    }
    bool fired() const {
        bool met = (write_nth > 0 && plat::fault_count(plat::FaultOp::Write) >= write_nth) ||
                   (read_nth > 0 && plat::fault_count(plat::FaultOp::Read) >= read_nth) ||
                   (alloc && plat::fault_count(plat::FaultOp::Alloc) >= 1);
        plat::fault_clear();
        return met;
    }
};

void run_insert(const Op& op, size_t i) {
    Bytes before = fz::get(NME);
    const size_t count = before.size() / RECORD;
    Found place = search(op.name);
    check_search(before, op.name, place);

    db::alias_rec rec = db::make_alias(db::ALIAS_KIND_USER, op.name, static_cast<uint32_t>(i + 1), 0x20,
                                       static_cast<uint32_t>(op.kind));
    Faults faults(op.kind, op.fault);
    db::AliasInsert r = db::alias_insert(fz::data_dir(), "ADMIN", rec).status;
    bool fired = faults.fired();
    Bytes after = fz::get(NME);

    if (r == db::AliasInsert::Inserted) {
        check(place.result == db::AliasLookup::Absent, "a name that stands in the file was inserted again");
        size_t at = static_cast<size_t>(place.index) * RECORD;
        Bytes expected(before.begin(), before.begin() + static_cast<long>(at));
        expected.insert(expected.end(), rec.bytes.begin(), rec.bytes.end());
        expected.insert(expected.end(), before.begin() + static_cast<long>(at),
                        before.begin() + static_cast<long>(count * RECORD));
        check(after == expected, "an insert lost, moved or changed a record");
        if (in_order(before)) check(in_order(after), "an insert broke the order of the names");
        return;
    }
    if (r == db::AliasInsert::Exists) {
        check(place.result == db::AliasLookup::Found && after == before,
              "an insert of a name that stands changed the file");
        return;
    }
    check(fired, "an insert failed without a fault");
    check(after.size() >= count * RECORD && after.size() <= (count + 1) * RECORD &&
              std::equal(before.begin(), before.begin() + static_cast<long>(count * RECORD), after.begin()),
          "a failed insert did not leave the records as they were");
    if (after.size() == (count + 1) * RECORD) {
        check(count > 0 && std::equal(after.end() - 2 * static_cast<long>(RECORD), after.end() - static_cast<long>(RECORD),
                                      after.end() - static_cast<long>(RECORD)),
              "a failed insert left a record that is no copy of the last one");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t count = data[0] % 9;
    size_t at = 1;
    std::vector<Op> ops;
    for (size_t i = 0; i < count; ++i) {
        if (at + 3 > size) return 0;
        Op op;
        op.kind = data[at];
        op.fault = data[at + 1];
        size_t len = data[at + 2] % 31;
        at += 3;
        if (at + len > size) return 0;
        op.name.assign(reinterpret_cast<const char*>(data + at), len);
        // The name as a record holds it: up to its first zero byte.
        op.name = op.name.substr(0, op.name.find('\0'));
        at += len;
        ops.push_back(op);
    }
    fz::put(NME, data + at, size - at);
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind & 1) {
            run_insert(ops[i], i);
        } else {
            Bytes f = fz::get(NME);
            check_search(f, ops[i].name, search(ops[i].name));
        }
    }
    return 0;
}
