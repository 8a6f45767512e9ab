// Writes the seed corpus of one fuzz target: files the library itself made,
// each behind the operations the target reads first. Usage:
// fuzz_seeds <groups|alias|v1> <seed dir> <work dir>; both are made empty
// first.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dblib/alias.h"
#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "fuzz_files.h"
#include "platform/platform.h"

namespace {

using fz::Bytes;

bool write_all(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ADMIN.GRP with three chains written and the middle one freed, so that it
// holds chains in use, a free list and blocks at its end.
Bytes grp_with_chains() {
    const std::string dir = fz::data_dir();
    db::gen_group_file(fz::path("GRP\\ADMIN.GRP"));
    uint32_t firsts[3] = {};
    for (int c = 0; c < 3; ++c) {
        std::vector<db::alias_rec> members;
        for (int k = 0; k <= c + 1; ++k) {
            members.push_back(db::make_alias(db::ALIAS_KIND_USER, "M", static_cast<uint32_t>(10 * c + k + 2), 0, 0));
        }
        db::alias_rec group;
        db::member_chain_write(dir, "ADMIN", group, members);
        firsts[c] = db::alias_target(group);
    }
    db::member_chain_free(dir, "ADMIN", firsts[1]);
    return fz::get("GRP\\ADMIN.GRP");
}

// A GLB file with four records added and the second and third freed.
Bytes glb_with_free_list(const char* name, long record_size) {
    const std::string dir = fz::data_dir();
    fz::put(std::string("GLB\\") + name + ".GLB", Bytes(db::GLB_HEADER_SIZE, 0));
    long offsets[4] = {};
    for (int r = 0; r < 4; ++r) {
        Bytes rec(static_cast<size_t>(record_size), static_cast<uint8_t>('a' + r));
        db::put16(rec.data(), 1);
        offsets[r] = db::glb_record_add(dir, name, rec.data(), record_size);
    }
    db::glb_record_free(dir, name, offsets[1]);
    db::glb_record_free(dir, name, offsets[2]);
    return fz::get(std::string("GLB\\") + name + ".GLB");
}

// Operations: write, write, free, write and free again; the second list
// with a write made to fail at its second write, and a short one.
const Bytes GROUP_OPS = {5, 0, 2, 0, 0, 0, 4, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0};
const Bytes GROUP_FAULT_OPS = {4, 0, 5, 0, 0x81, 1, 0, 0, 0x91, 0, 2, 1, 0xC1, 2, 9, 0, 0};

std::vector<std::pair<std::string, Bytes>> groups_seeds() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    Bytes grp = grp_with_chains();
    Bytes netpo = glb_with_free_list("NETPO", static_cast<long>(db::address_rec::SIZE));
    Bytes group = glb_with_free_list("GROUP", static_cast<long>(db::group_rec::SIZE));
    seeds.push_back({"GRP", cat({{0}, GROUP_OPS, grp})});
    seeds.push_back({"GRP_FAULTS", cat({{0}, GROUP_FAULT_OPS, grp})});
    seeds.push_back({"GRP_EMPTY", cat({{0}, GROUP_OPS, Bytes(8, 0)})});
    seeds.push_back({"NETPO", cat({{1}, GROUP_OPS, netpo})});
    seeds.push_back({"NETPO_FAULTS", cat({{1}, GROUP_FAULT_OPS, netpo})});
    seeds.push_back({"GROUP", cat({{2}, GROUP_OPS, group})});
    return seeds;
}

// An alias file of count records whose names are in order (A000, A001, ...)
// as the inserts made it, or reversed.
Bytes nme(int count, bool reversed) {
    fz::put("NME\\ADMIN.NME", Bytes{});
    for (int i = 0; i < count; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "A%03d", reversed ? count - i : i);
        db::alias_insert(fz::data_dir(), "ADMIN", db::make_alias(db::ALIAS_KIND_USER, name, i + 2, 0, 0));
    }
    Bytes f = fz::get("NME\\ADMIN.NME");
    if (reversed) {
        Bytes r;
        for (size_t at = f.size(); at >= db::alias_rec::SIZE; at -= db::alias_rec::SIZE) {
            r.insert(r.end(), f.begin() + static_cast<long>(at - db::alias_rec::SIZE), f.begin() + static_cast<long>(at));
        }
        f = r;
    }
    return f;
}

Bytes alias_op(uint8_t kind, uint8_t fault, const std::string& name) {
    Bytes op = {kind, fault, static_cast<uint8_t>(name.size())};
    op.insert(op.end(), name.begin(), name.end());
    return op;
}

std::vector<std::pair<std::string, Bytes>> alias_seeds() {
    // Inserts at the front, inside and at the end, a name that stands
    // (another case), a search; then inserts with a write, a read, both and
    // the buffer failing.
    const Bytes ops = cat({{6}, alias_op(1, 0, "A0005"), alias_op(1, 0, "0"), alias_op(1, 0, "ZZ"),
                           alias_op(1, 0, "a010"), alias_op(0, 0, "A012"), alias_op(1, 0, "Administrator")});
    const Bytes fault_ops = cat({{4}, alias_op(1, 0x82, "A0001"), alias_op(1, 0x48, "A0002"),
                                 alias_op(1, 0xC1, "A0003"), alias_op(0x81, 0, "A0004")});
    Bytes ordered = nme(30, false);
    Bytes piece = nme(3, false);
    piece.resize(piece.size() + 20, 0x41);
    return {
        {"ORDERED", cat({ops, ordered})},
        {"ORDERED_FAULTS", cat({fault_ops, ordered})},
        {"REVERSED", cat({ops, nme(30, true)})},
        {"EMPTY", cat({ops})},
        {"PIECE", cat({fault_ops, piece})},
    };
}
std::vector<std::pair<std::string, Bytes>> v1_seeds() { return {}; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fuzz_seeds <groups|alias|v1> <seed dir> <work dir>\n");
        return 2;
    }
    const std::string target = argv[1];
    std::vector<std::pair<std::string, Bytes>> seeds;
    if (target == "groups") {
        seeds = groups_seeds();
    } else if (target == "alias") {
        seeds = alias_seeds();
    } else if (target == "v1") {
        seeds = v1_seeds();
    } else {
        std::fprintf(stderr, "fuzz_seeds: no target %s\n", argv[1]);
        return 2;
    }
    for (const char* d : {argv[2], argv[3]}) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
        std::filesystem::create_directories(d, ec);
        if (ec) {
            std::fprintf(stderr, "cannot make %s\n", d);
            return 1;
        }
    }
    for (const auto& [name, bytes] : seeds) {
        if (!write_all(std::string(argv[2]) + "/" + name, bytes)) {
            std::fprintf(stderr, "cannot write the seed %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
