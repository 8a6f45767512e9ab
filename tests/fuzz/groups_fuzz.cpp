// Fuzz target of the member chains of ADMIN.GRP and the free lists of
// NETPO.GLB and GROUP.GLB: any bytes as the file, then a few operations on it
// (write or free a chain; add or free a record), some with a read or write
// made to fail. After each operation:
// - what the target wrote and has not freed stands whole: every chain with
//   its TIDs in order, every record with its bytes;
// - no block or record is handed out while it belongs to a chain or record
//   in use, and the free list of ADMIN.GRP reaches none of them;
// - a free list that was sound (it ends, every link on a block or record
//   boundary inside the file, nothing met twice, every GLB record on it
//   free) is still sound;
// - an operation that fails while no fault was injected leaves the file as
//   it was; the reserved header word of ADMIN.GRP is never touched.
// Every walk here is bounded, so a loop in the file is seen, never followed.
//
// Input: byte 0 picks the file (0 ADMIN.GRP, 1 NETPO.GLB, 2 GROUP.GLB),
// byte 1 the number of operations (up to 8), then 4 bytes per operation
// (kind, two arguments, fault), then the file's bytes.
#include <cstdint>
#include <map>
#include <set>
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

constexpr long GRP_HEADER = static_cast<long>(db::grp_header_rec::SIZE);
constexpr long BLOCK = static_cast<long>(db::member_block_rec::SIZE);
constexpr long GLB_HEADER = static_cast<long>(db::GLB_HEADER_SIZE);

struct Op {
    uint8_t kind, a, b, fault;
};

// The fault byte: bit 7 arms one, bit 6 a read instead of a write, bit 4 a
// short transfer instead of a failure, bits 0-3 which one (1 to 16).
struct Fault {
    bool armed = false;
    plat::FaultOp op = plat::FaultOp::Write;
    long nth = 0;

    explicit Fault(uint8_t code) {
        if ((code & 0x80) == 0) return;
        armed = true;
        op = (code & 0x40) ? plat::FaultOp::Read : plat::FaultOp::Write;
        nth = (code & 0x0F) + 1;
        plat::fault_arm(op, nth, (code & 0x10) ? plat::FaultKind::Short : plat::FaultKind::Fail);
    }
    // Whether the armed fault was met; the seam is cleared.
    bool fired() {
        bool met = armed && plat::fault_count(op) >= nth;
        plat::fault_clear();
        return met;
    }
};

// A walk along links of a file's bytes. It stops at a link of 0 (sound), or
// at one that leaves the file, is off the boundary or comes back (broken).
struct Walk {
    std::vector<long> items;
    bool sound = true;
};

template <typename Next>
Walk walk(const Bytes& f, uint32_t first, long header, long size, Next next) {
    Walk w;
    std::set<long> seen;
    long at = first;
    while (at != 0) {
        if (at < header || at + size > static_cast<long>(f.size()) || (at - header) % size != 0 ||
            !seen.insert(at).second) {
            w.sound = false;
            break;
        }
        w.items.push_back(at);
        at = next(at);
    }
    return w;
}

// ---------------------------------------------------------------------------
// ADMIN.GRP

struct Chain {
    std::vector<long> blocks;
    std::vector<uint32_t> tids;
};

Walk grp_walk(const Bytes& f, uint32_t first) {
    return walk(f, first, GRP_HEADER, BLOCK,
                [&f](long at) { return static_cast<long>(db::get32(f.data() + at + db::member_block_rec::NEXT)); });
}

uint32_t grp_first_free(const Bytes& f) { return db::get32(f.data() + db::grp_header_rec::FIRST_FREE); }

void check_grp(const Bytes& before, const Bytes& after, const std::vector<Chain>& live) {
    check(after.size() >= before.size(), "ADMIN.GRP got shorter");
    check(std::equal(before.begin() + 4, before.begin() + GRP_HEADER, after.begin() + 4),
          "the reserved header word of ADMIN.GRP changed");
    std::set<long> in_use;
    for (const Chain& c : live) {
        Walk w = grp_walk(after, static_cast<uint32_t>(c.blocks.front()));
        check(w.sound && w.items == c.blocks, "a chain in use lost its blocks");
        for (size_t k = 0; k < c.blocks.size(); ++k) {
            check(db::get32(after.data() + c.blocks[k] + db::member_block_rec::TID) == c.tids[k],
                  "a chain in use lost a TID");
            check(in_use.insert(c.blocks[k]).second, "a block is in two chains");
        }
    }
    Walk free_list = grp_walk(after, grp_first_free(after));
    for (long at : free_list.items) check(in_use.count(at) == 0, "a block of a chain in use is on the free list");
    if (grp_walk(before, grp_first_free(before)).sound) check(free_list.sound, "a sound free list was broken");
}

void short_grp_refused(const std::string& dir, const Bytes& before) {
    db::alias_rec group;
    std::vector<db::alias_rec> members = {db::make_alias(db::ALIAS_KIND_USER, "M", 1, 0, 0)};
    check(db::member_chain_write(dir, "ADMIN", group, members) == db::CHAIN_FAILED &&
              db::member_chain_free(dir, "ADMIN", static_cast<uint32_t>(GRP_HEADER)) == db::CHAIN_FAILED &&
              fz::get("GRP\\ADMIN.GRP") == before,
          "an ADMIN.GRP shorter than its header was used");
}

void run_grp(const std::vector<Op>& ops) {
    const std::string dir = fz::data_dir();
    std::vector<Chain> live;
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        Bytes before = fz::get("GRP\\ADMIN.GRP");
        if (before.size() < static_cast<size_t>(GRP_HEADER)) {
            // A file shorter than its header holds no chain and no free list.
            short_grp_refused(dir, before);
            return;
        }
        int kind = op.kind % 3;
        if (kind == 1 && live.empty()) kind = 0;
        if (kind == 2 && !live.empty()) kind = 1;

        Fault fault(op.fault);
        int r = db::CHAIN_FAILED;
        Chain chain;
        db::alias_rec group;
        size_t freed = 0;
        uint32_t first = 0;
        if (kind == 0) {
            size_t count = op.a % 16 == 15 ? 0 : op.a % 6 + 1;
            std::vector<db::alias_rec> members;
            for (size_t k = 0; k < count; ++k) {
                uint32_t tid = static_cast<uint32_t>((i + 1) << 16 | (k + 1) << 8 | op.b);
                uint16_t member_kind = (op.b >> k) & 1 ? db::ALIAS_KIND_PERSONAL : db::ALIAS_KIND_USER;
                members.push_back(db::make_alias(member_kind, "M", tid, 0, 0));
                chain.tids.push_back(tid);
            }
            db::set_alias_kind(group, db::ALIAS_KIND_GROUP);
            r = db::member_chain_write(dir, "ADMIN", group, members);
            bool all_users = (op.b & ((1u << count) - 1)) == 0;
            check(db::alias_member_kind(group) == (all_users ? 1 : 2), "the member kind is wrong");
            check(count > 0 || r == db::CHAIN_FAILED, "an empty chain was written");
        } else if (kind == 1) {
            freed = op.a % live.size();
            first = static_cast<uint32_t>(live[freed].blocks.front());
            r = db::member_chain_free(dir, "ADMIN", first);
        } else {
            first = static_cast<uint32_t>(op.a | op.b << 8);
            r = db::member_chain_free(dir, "ADMIN", first);
        }
        bool fired = fault.fired();
        Bytes after = fz::get("GRP\\ADMIN.GRP");

        if (r != db::CHAIN_DONE && !fired) check(after == before, "a failed operation changed ADMIN.GRP");
        if (r == db::CHAIN_DONE && kind == 0) {
            Walk w = grp_walk(after, db::alias_target(group));
            check(w.sound && w.items.size() == chain.tids.size(), "a chain written is not whole");
            chain.blocks = w.items;
            live.push_back(chain);
        }
        if (kind == 1) {
            check(r == db::CHAIN_DONE || fired, "a chain in use could not be freed");
            if (r == db::CHAIN_DONE) {
                check(grp_first_free(after) == first, "a freed chain is not in front of the free list");
                long last = live[freed].blocks.back();
                check(db::get32(after.data() + last + db::member_block_rec::NEXT) == grp_first_free(before),
                      "a freed chain does not lead to the old free list");
                live.erase(live.begin() + static_cast<long>(freed));
            }
        }
        check_grp(before, after, live);
    }
}

// ---------------------------------------------------------------------------
// NETPO.GLB and GROUP.GLB

uint32_t glb_first_free(const Bytes& f) { return db::get32(f.data()); }

Walk glb_walk(const Bytes& f, long record_size) {
    Walk w = walk(f, glb_first_free(f), GLB_HEADER, record_size, [&f](long at) {
        return static_cast<long>(db::get32(f.data() + at + db::GLB_RECORD_NEXT_FREE));
    });
    for (long at : w.items) {
        if (db::get16(f.data() + at + db::GLB_RECORD_IN_USE) != 0) w.sound = false;
    }
    return w;
}

void check_glb(const Bytes& before, const Bytes& after, long record_size, const std::map<long, Bytes>& live) {
    check(after.size() >= before.size(), "a GLB file got shorter");
    for (const auto& [offset, rec] : live) {
        check(offset + record_size <= static_cast<long>(after.size()) &&
                  std::equal(rec.begin(), rec.end(), after.begin() + offset),
              "a record in use was overwritten");
    }
    Walk free_list = glb_walk(after, record_size);
    if (glb_walk(before, record_size).sound) {
        check(free_list.sound, "a sound free list was broken");
        for (long at : free_list.items) check(live.count(at) == 0, "a record in use is on the free list");
    }
}

void run_glb(const std::vector<Op>& ops, const char* name, long record_size) {
    const std::string dir = fz::data_dir();
    const std::string rel = std::string("GLB\\") + name + ".GLB";
    std::map<long, Bytes> live;
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        Bytes before = fz::get(rel);
        if (before.size() < static_cast<size_t>(GLB_HEADER)) {
            Bytes rec(static_cast<size_t>(record_size), 1);
            check(db::glb_record_add(dir, name, rec.data(), record_size) < 0 &&
                      !db::glb_record_free(dir, name, GLB_HEADER) && fz::get(rel) == before,
                  "a GLB file shorter than its header was used");
            return;
        }
        int kind = op.kind % 3;
        if (kind == 1 && live.empty()) kind = 0;
        if (kind == 2 && !live.empty()) kind = 1;

        Bytes rec(static_cast<size_t>(record_size));
        for (size_t k = 0; k < rec.size(); ++k) rec[k] = static_cast<uint8_t>(op.a + 7 * k + 31 * i);
        db::put16(rec.data() + db::GLB_RECORD_IN_USE, 1);
        long offset = -1;
        auto it = live.begin();
        if (kind == 1) std::advance(it, op.a % live.size());

        Fault fault(op.fault);
        bool done = false;
        if (kind == 0) {
            offset = db::glb_record_add(dir, name, rec.data(), record_size);
            done = offset >= 0;
        } else if (kind == 1) {
            offset = it->first;
            done = db::glb_record_free(dir, name, offset);
        } else {
            // Callers free only offsets of records: the arbitrary ones are
            // of whole records too, or past the end of the file.
            offset = GLB_HEADER + record_size * (op.a | op.b << 8);
            if (offset < static_cast<long>(before.size()) && offset + record_size > static_cast<long>(before.size())) {
                fault.fired();
                continue;
            }
            done = db::glb_record_free(dir, name, offset);
        }
        bool fired = fault.fired();
        Bytes after = fz::get(rel);

        if (!done && !fired) check(after == before, "a failed operation changed a GLB file");
        if (done && kind == 0) {
            check((offset - GLB_HEADER) % record_size == 0, "a record was added off the record boundary");
            check(live.count(offset) == 0, "a record in use was handed out again");
            for (const auto& [at, bytes] : live) {
                check(offset + record_size <= at || at + record_size <= offset, "a record added overlaps one in use");
            }
            live[offset] = rec;
        }
        if (kind == 1) {
            check(done || fired, "a record in use could not be freed");
            if (done) {
                check(glb_first_free(after) == static_cast<uint32_t>(offset), "a freed record is not first");
                check(db::get32(after.data() + offset + db::GLB_RECORD_NEXT_FREE) == glb_first_free(before),
                      "a freed record does not lead to the old free list");
                live.erase(it);
            }
        }
        check_glb(before, after, record_size, live);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int family = data[0] % 3;
    size_t count = data[1] % 9;
    if (size < 2 + 4 * count) return 0;
    std::vector<Op> ops;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* o = data + 2 + 4 * i;
        ops.push_back({o[0], o[1], o[2], o[3]});
    }
    const uint8_t* file = data + 2 + 4 * count;
    size_t file_size = size - 2 - 4 * count;
    if (family == 0) {
        fz::put("GRP\\ADMIN.GRP", file, file_size);
        run_grp(ops);
    } else {
        const char* name = family == 1 ? "NETPO" : "GROUP";
        long record_size = static_cast<long>(family == 1 ? db::address_rec::SIZE : db::group_rec::SIZE);
        fz::put(std::string("GLB\\") + name + ".GLB", file, file_size);
        run_glb(ops, name, record_size);
    }
    return 0;
}
