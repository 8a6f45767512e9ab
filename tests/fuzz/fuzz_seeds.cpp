// Writes the seed corpus of one fuzz target: files the library itself made,
// each behind the operations the target reads first. Usage:
// fuzz_seeds <groups|alias|v1> <seed dir> [<work dir>]; both are made empty
// first (the work dir is the corpus a bounded run starts from).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dblib/alias.h"
#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "fuzz_files.h"
#include "platform/platform.h"
#include "update/convert_internal.h"

namespace {

using fz::Bytes;

// Replaces an earlier seed of the same name. Binary mode keeps a newline byte in a seed from being
// translated on hosts that do so.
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
    // The dblib calls take the data directory and a bare file name, while fz::get and fz::put take
    // a path below that directory. Both must lead to the same file, or the bytes read back would
    // not be the ones just written.
    const std::string dir = fz::data_dir();
    db::gen_group_file(fz::path("GRP\\ADMIN.GRP"));
    uint32_t firsts[3] = {};
    for (int c = 0; c < 3; ++c) {
        std::vector<db::alias_rec> members;
        // Chain c gets c + 2 members, so the three hold 2, 3 and 4. The member numbers are 2-3,
        // 12-14 and 22-25, which keeps them distinct across chains.
        for (int k = 0; k <= c + 1; ++k) {
            members.push_back(db::make_alias(db::ALIAS_KIND_USER, "M", static_cast<uint32_t>(10 * c + k + 2), 0, 0));
        }
        db::alias_rec group;
        db::member_chain_write(dir, "ADMIN", group, members);
        // The write leaves the chain's first block in the group record as its target. That number
        // is what freeing the chain needs later.
        firsts[c] = db::alias_target(group);
    }
    db::member_chain_free(dir, "ADMIN", firsts[1]);
    return fz::get("GRP\\ADMIN.GRP");
}

// A GLB file with four records added and the second and third freed.
Bytes glb_with_free_list(const char* name, long record_size) {
    // The record size has to be the one groups_fuzz uses for the same file, since its walk counts
    // a link off the record boundary as a broken free list.
    const std::string dir = fz::data_dir();
    // An all-zero header has 0 as its first free link, which means an empty free list, so the adds
    // start from a file with no records.
    fz::put(std::string("GLB\\") + name + ".GLB", Bytes(db::GLB_HEADER_SIZE, 0));
    long offsets[4] = {};
    for (int r = 0; r < 4; ++r) {
        Bytes rec(static_cast<size_t>(record_size), static_cast<uint8_t>('a' + r));
        // Set after the fill, because it overwrites the first two fill bytes. A record counts as
        // in use while this word is not 0; the rest keeps its letter, 'a' to 'd', so the records
        // can be told apart.
        db::put16(rec.data(), 1);
        offsets[r] = db::glb_record_add(dir, name, rec.data(), record_size);
    }
    // A freed record goes to the front of the free list, so after both calls the list runs from
    // the third record to the second and then ends.
    db::glb_record_free(dir, name, offsets[1]);
    db::glb_record_free(dir, name, offsets[2]);
    return fz::get(std::string("GLB\\") + name + ".GLB");
}

// Operations: write, write, free, write and free again; the second list
// with a write made to fail at its second write, and a short one.
const Bytes GROUP_OPS = {5, 0, 2, 0, 0, 0, 4, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0};
// Byte 0 is the count, then each operation takes four: kind, two arguments, fault. 0x81 fails the
// second write, 0x91 cuts the second write short and 0xC1 fails the second read. The target
// changes a kind that does not suit its state: a free with nothing in use becomes a write, and the
// last operation, a free at an arbitrary place, becomes a free of something in use if there is
// any.
const Bytes GROUP_FAULT_OPS = {4, 0, 5, 0, 0x81, 1, 0, 0, 0x91, 0, 2, 1, 0xC1, 2, 9, 0, 0};

std::vector<std::pair<std::string, Bytes>> groups_seeds() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    // The byte put in front of each seed picks the file the target writes: 0 for ADMIN.GRP, 1 for
    // NETPO.GLB, 2 for GROUP.GLB. It must agree with the file bytes that end the seed.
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
    // Emptied first, as alias_seeds calls this several times in one process and the records of the
    // call before would otherwise stay in the file.
    fz::put("NME\\ADMIN.NME", Bytes{});
    for (int i = 0; i < count; ++i) {
        char name[8];
        // With count 30 the plain run inserts A000 up to A029, the reversed one A030 down to A001.
        std::snprintf(name, sizeof name, "A%03d", reversed ? count - i : i);
        db::alias_insert(fz::data_dir(), "ADMIN", db::make_alias(db::ALIAS_KIND_USER, name, i + 2, 0, 0));
    }
    Bytes f = fz::get("NME\\ADMIN.NME");
    // Inserting names backwards still gives an ordered file, so the disorder is made here by
    // copying whole records from last to first. The loop's lower bound also keeps the unsigned
    // offset from passing below 0.
    if (reversed) {
        Bytes r;
        for (size_t at = f.size(); at >= db::alias_rec::SIZE; at -= db::alias_rec::SIZE) {
            r.insert(r.end(), f.begin() + static_cast<long>(at - db::alias_rec::SIZE), f.begin() + static_cast<long>(at));
        }
        f = r;
    }
    return f;
}

// The length is a single byte, so a name must stay under 256 characters; at 256 it would be
// written as 0. The longest name used here has 13.
Bytes alias_op(uint8_t kind, uint8_t fault, const std::string& name) {
    Bytes op = {kind, fault, static_cast<uint8_t>(name.size())};
    op.insert(op.end(), name.begin(), name.end());
    return op;
}

// The byte leading each list is the number of operations after it, 6 and 4, and has to change with
// them. The names are placed against A000 to A029: "0" sorts before them all, "A0005" between A000
// and A001, "ZZ" after them all, and "a010" is A010 in the other case.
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
    // The 20 extra bytes were written by no insert, so the three good records are followed by a
    // tail that is not one of them.
    piece.resize(piece.size() + 20, 0x41);
    return {
        {"ORDERED", cat({ops, ordered})},
        {"ORDERED_FAULTS", cat({fault_ops, ordered})},
        {"REVERSED", cat({ops, nme(30, true)})},
        {"EMPTY", cat({ops})},
        {"PIECE", cat({fault_ops, piece})},
    };
}
// Version 1.0 records, masked where the files are.
Bytes masked(Bytes rec) {
    // The unmasking call is used to mask, which relies on it being its own inverse. It covers the
    // whole record, padding included, so the fields must be filled in before.
    db::unmask_v1(db::v1_mask_setting(), rec.data(), rec.size());
    return rec;
}

Bytes access2_v1(const char* mailbox, const char* mailbag, const char* full_name, uint16_t in_use = 1) {
    Bytes rec(upd::ACCESS2_V1_SIZE, 0);
    db::put16(rec.data() + upd::ACCESS2_V1_IN_USE, in_use);
    db::put_text(rec.data() + upd::ACCESS2_V1_MAILBOX, 11, mailbox);
    db::put_text(rec.data() + upd::ACCESS2_V1_MAILBAG, 9, mailbag);
    db::put_text(rec.data() + upd::ACCESS2_V1_FULL_NAME, upd::ACCESS2_V1_FULL_NAME_WIDTH, full_name);
    db::put16(rec.data() + upd::ACCESS2_V1_PRIVILEGES, 3);
    return masked(rec);
}

// first is the byte offset of the group's first member in the member file, or 0xFFFF for a group
// without members.
Bytes group_v1(const char* name, uint16_t first) {
    Bytes rec(upd::GROUP_V1_SIZE, 0);
    db::put16(rec.data() + upd::GROUP_V1_IN_USE, 1);
    db::put_text(rec.data() + upd::GROUP_V1_NAME, upd::GROUP_V1_NAME_WIDTH, name);
    db::put16(rec.data() + upd::GROUP_V1_FIRST, first);
    return masked(rec);
}

// next is a byte offset too, not a record number; 0xFFFF ends the chain.
Bytes member_v1(const char* mailbox, uint16_t next) {
    Bytes rec(upd::MEMBER_V1_SIZE, 0);
    db::put_text(rec.data() + upd::MEMBER_V1_MAILBOX, upd::MEMBER_V1_MAILBOX_WIDTH, mailbox);
    db::put16(rec.data() + upd::MEMBER_V1_NEXT, next);
    return masked(rec);
}

Bytes ali_v1(const char* name, const char* object_id, uint16_t in_use = 1) {
    Bytes rec(upd::ALI_V1_SIZE, 0);
    db::put16(rec.data() + upd::ALI_V1_IN_USE, in_use);
    db::put_text(rec.data() + upd::ALI_V1_NAME, upd::ALI_V1_NAME_WIDTH, name);
    // Copies exactly eight characters with no terminator, so object_id must be at least that long.
    std::copy(object_id, object_id + 8, rec.begin() + upd::ALI_V1_OBJECT_ID);
    db::put_text(rec.data() + upd::ALI_V1_NAME1, upd::ALI_V1_ADDRESS_WIDTH, "NORTH");
    db::put_text(rec.data() + upd::ALI_V1_NAME2, upd::ALI_V1_ADDRESS_WIDTH, "SALES");
    db::put_text(rec.data() + upd::ALI_V1_NAME3, upd::ALI_V1_ADDRESS_WIDTH, "JONES");
    // Returned as it is, while the other four record makers here mask theirs.
    return rec;
}

Bytes usr_v1(const char* name, const char* description) {
    Bytes rec(upd::USR_V1_SIZE, 0);
    db::put_text(rec.data() + upd::USR_V1_NAME, upd::USR_V1_NAME_WIDTH, name);
    db::put_text(rec.data() + upd::USR_V1_DESCRIPTION, upd::USR_V1_DESCRIPTION_WIDTH, description);
    return masked(rec);
}

// The length goes low byte first: 300 bytes give 0x2C, 0x01. Two bytes hold at most 65535, so a
// longer section would carry a wrong length.
Bytes section(const Bytes& bytes) {
    Bytes out = {static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Bytes text(const char* t) { return Bytes(t, t + std::strlen(t)); }

std::vector<std::pair<std::string, Bytes>> v1_seeds() {
    // SMITH and smith differ only in case, JONES has an empty full name, and LEE is marked not in
    // use with a name of blanks.
    Bytes access2 = cat({access2_v1("SMITH", "0000001a", "Ann Smith"), access2_v1("JONES", "0000001b", ""),
                         access2_v1("LEE", "0000001c", "   ", 0), access2_v1("smith", "0000001d", "Second")});
    // SALES: SMITH, JONES, a member who is no user; EMPTY: none; LOOP: its
    // last member leads back to its first.
    Bytes group_mai = cat({group_v1("SALES", 0), group_v1("EMPTY", 0xFFFF), group_v1("LOOP", 84)});
    // The links fit records of 28 bytes. SALES goes 0, 28, 56 and ends; LOOP goes 84, 112 and back
    // to 84. A change in the order or number of members means working out these offsets again.
    Bytes group_grp = cat({member_v1("SMITH", 28), member_v1("JONES", 56), member_v1("NOBODY", 0xFFFF),
                           member_v1("LEE", 112), member_v1("SMITH", 84)});
    Bytes usr = cat({usr_v1("NORTH", "The north office"), usr_v1("EAST", "")});
    Bytes ali = cat({ali_v1("Boss", "0000002a"), ali_v1("BOSS", "0000002b"), ali_v1("Free", "0000002c", 0),
                     ali_v1("Ann", "0000002d")});
    // The sections carry no tag, so only their order tells them apart: users, groups, members, the
    // name of the user file, its contents, aliases.
    Bytes whole = cat({section(access2), section(group_mai), section(group_grp), section(text("0000000a.usr")),
                       section(usr), section(ali)});
    // The name is as long as the good one, 12 characters, but has a backslash where the last digit
    // of the number would be. The alias section is left out.
    Bytes hostile = cat({section(access2), section(group_mai), section(group_grp), section(text("0000000\\.USR")),
                         section(usr)});
    // The stray bytes are added inside the sections, so each length counts them and the record
    // data ends in a broken piece.
    Bytes pieces = cat({section(cat({access2, {1, 2, 3}})), section(cat({group_mai, {9}})), section(group_grp),
                        section(text("NOTANID.USR")), section(cat({usr, {7, 7}})), section(cat({ali, {1}}))});
    return {{"WHOLE", whole}, {"PIECES", pieces}, {"HOSTILE_NAME", hostile}, {"ACCESS2_ONLY", section(access2)}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: fuzz_seeds <groups|alias|v1> <seed dir> [<work dir>]\n");
        return 2;
    }
    // The seeds are made in memory before any directory is touched, so an unknown target leaves
    // both directories as they were.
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
    // Without a work directory the seed directory is named twice, and the second pass just makes
    // it again. Everything in a named directory is deleted, subdirectories included.
    for (const char* d : {argv[2], argc == 4 ? argv[3] : argv[2]}) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
        std::filesystem::create_directories(d, ec);
        if (ec) {
            std::fprintf(stderr, "cannot make %s\n", d);
            return 1;
        }
    }
    // Only the seed directory is filled; the work directory stays empty.
    for (const auto& [name, bytes] : seeds) {
        if (!write_all(std::string(argv[2]) + "/" + name, bytes)) {
            std::fprintf(stderr, "cannot write the seed %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
