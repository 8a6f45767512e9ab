// The free-list record files NETPO.GLB and GROUP.GLB, the member chains of the
// group alias files, and member files.
//
// Free lists and chains are links of byte offsets inside a file. A broken link
// (one that leaves the file, or leads back into blocks already met) is met
// with a failure and the file left as it was, never with a walk that does not
// end or with a block handed out twice.
#include <algorithm>
#include <vector>

#include "dblib/alias.h"
#include "dblib/bytes.h"
#include "dblib/dbfile.h"

namespace db {

namespace {

constexpr long BLOCK = static_cast<long>(member_block_rec::SIZE);
constexpr long GRP_HEADER = static_cast<long>(grp_header_rec::SIZE);
constexpr long GLB_HEADER = static_cast<long>(GLB_HEADER_SIZE);
constexpr long FREED = static_cast<long>(GLB_FREED_SIZE);

bool read_at(int handle, long offset, uint8_t* buffer, long count) {
    return plat::seek_file(handle, offset, plat::SEEK_FROM_START) == offset &&
           plat::read_file(handle, buffer, count) == count;
}

bool write_at(int handle, long offset, const uint8_t* buffer, long count) {
    return plat::seek_file(handle, offset, plat::SEEK_FROM_START) == offset &&
           plat::write_file(handle, buffer, count) == count;
}

long file_size(int handle) { return plat::seek_file(handle, 0, plat::SEEK_FROM_END); }

// A block taken for a chain being written: from the free list (with the bytes
// it held, to put back if the write fails) or from the end of the file.
struct TakenBlock {
    long offset = 0;
    bool from_free_list = false;
    uint8_t old[member_block_rec::SIZE] = {};
};

bool is_taken(const std::vector<TakenBlock>& taken, long offset) {
    return std::any_of(taken.begin(), taken.end(), [offset](const TakenBlock& t) { return t.offset == offset; });
}

// A block of a group alias file: on a block boundary, wholly inside the file.
// Every block the programs write lies so; a link to anywhere else would have
// a block overlap two others.
bool is_block(long offset, long size) {
    return offset >= GRP_HEADER && offset <= size - BLOCK && (offset - GRP_HEADER) % BLOCK == 0;
}

// The blocks of the free list from first on, in order, up to where the list
// ends or breaks (a link that is no block, or one back to a block met
// already). Never more blocks than the file holds.
bool free_list_blocks(int handle, uint32_t first, long size, std::vector<long>& blocks) {
    blocks.clear();
    std::vector<bool> met(static_cast<size_t>((size - GRP_HEADER) / BLOCK), false);
    long at = first;
    uint8_t link[4];
    while (at != 0 && is_block(at, size) && !met[static_cast<size_t>((at - GRP_HEADER) / BLOCK)]) {
        met[static_cast<size_t>((at - GRP_HEADER) / BLOCK)] = true;
        blocks.push_back(at);
        if (!read_at(handle, at + static_cast<long>(member_block_rec::NEXT), link, 4)) return false;
        at = get32(link);
    }
    return true;
}

// Gives back the blocks of a chain write that failed at block `failed` (the
// header's write when failed == taken.size()). Blocks from the free list get
// their old bytes, which also restores the links between them; blocks that
// were written at the end of the file go in front of the free list. Best
// effort: the write has already failed.
void give_back(int handle, uint8_t* header, uint32_t old_first_free, const std::vector<TakenBlock>& taken,
               size_t failed) {
    std::vector<long> appended;
    for (size_t k = 0; k < taken.size() && k <= failed; ++k) {
        if (taken[k].from_free_list) {
            write_at(handle, taken[k].offset, taken[k].old, BLOCK);
        } else if (k < failed) {
            appended.push_back(taken[k].offset);
        }
    }
    if (appended.empty() && failed < taken.size()) return;  // the header was never written
    uint32_t first_free = old_first_free;
    for (size_t j = appended.size(); j-- > 0;) {
        uint8_t block[member_block_rec::SIZE] = {};
        put32(block + member_block_rec::NEXT, first_free);
        write_at(handle, appended[j], block, BLOCK);
        first_free = static_cast<uint32_t>(appended[j]);
    }
    put32(header + grp_header_rec::FIRST_FREE, first_free);
    write_at(handle, 0, header, GRP_HEADER);
}

}  // namespace

// ---------------------------------------------------------------------------
// Free-list record files

address_rec make_address(uint32_t tid, std::string_view name1, std::string_view name2,
                         std::string_view name3, uint32_t object_id) {
    address_rec rec;
    put16(&rec.bytes[address_rec::IN_USE], 1);
    put32(&rec.bytes[address_rec::TID], tid);
    put_text(&rec.bytes[address_rec::NAME1], address_rec::NAME_WIDTH, name1);
    put_text(&rec.bytes[address_rec::NAME2], address_rec::NAME_WIDTH, name2);
    put_text(&rec.bytes[address_rec::NAME3], address_rec::NAME_WIDTH, name3);
    put32(&rec.bytes[address_rec::OBJECT_ID], object_id);
    return rec;
}

group_rec make_group(uint32_t tid, std::string_view alias_name, std::string_view group_name) {
    group_rec rec;
    put16(&rec.bytes[group_rec::IN_USE], 1);
    put32(&rec.bytes[group_rec::TID], tid);
    put_text(&rec.bytes[group_rec::ALIAS_NAME], group_rec::ALIAS_NAME_WIDTH, alias_name);
    put_text(&rec.bytes[group_rec::GROUP_NAME], group_rec::GROUP_NAME_WIDTH, group_name);
    put16(&rec.bytes[group_rec::ONE], 1);
    return rec;
}

long glb_record_add(std::string_view dir, std::string_view base_name, const uint8_t* record,
                    long record_size) {
    // A record too small to hold the free-list link cannot be freed again.
    if (record == nullptr || record_size < FREED) return -1;
    OpenFile file(open_db_file(dir, base_name, ".GLB", GROUP_CHANGE_MODE));
    if (!file.is_open()) return -1;
    int h = file.handle;

    uint8_t header[GLB_HEADER_SIZE];
    if (!read_at(h, 0, header, GLB_HEADER)) return -1;
    long size = file_size(h);
    if (size < GLB_HEADER) return -1;

    // Appended after the last whole record: a piece that a short write left
    // at the end is not a record, and writing behind it would put this
    // record and every later one out of step.
    long offset = GLB_HEADER + (size - GLB_HEADER) / record_size * record_size;
    uint32_t first_free = get32(header);
    if (first_free != 0) {
        // Only a free record that lies wholly inside the file is reused; any
        // other link would have the new record overwrite one in use, or
        // leave the list pointing at the record just taken.
        long candidate = first_free;
        if (candidate < GLB_HEADER || candidate > size - record_size) return -1;
        // One off the record boundary would overlap two records.
        if ((candidate - GLB_HEADER) % record_size != 0) return -1;
        // Read whole, so that it can be put back as it was.
        std::vector<uint8_t> freed(static_cast<size_t>(record_size));
        if (!read_at(h, candidate, freed.data(), record_size)) return -1;
        uint32_t next = get32(freed.data() + GLB_RECORD_NEXT_FREE);
        if (get16(freed.data() + GLB_RECORD_IN_USE) != 0 || next == first_free) return -1;
        put32(header, next);
        if (!write_at(h, 0, header, GLB_HEADER)) {
            // Part of the new link may have been written.
            put32(header, first_free);
            write_at(h, 0, header, GLB_HEADER);
            return -1;
        }
        offset = candidate;
        if (!write_at(h, offset, record, record_size)) {
            // The record taken off the list goes back on it as it was (a
            // short write may have changed its link), or it would be neither
            // in use nor free.
            put32(header, first_free);
            if (write_at(h, offset, freed.data(), record_size)) write_at(h, 0, header, GLB_HEADER);
            return -1;
        }
        return offset;
    }
    if (!write_at(h, offset, record, record_size)) return -1;
    return offset;
}

int glb_record_relink(std::string_view dir, std::string_view base_name, long record_size) {
    if (record_size < FREED) return -1;
    OpenFile file(open_db_file(dir, base_name, ".GLB", GROUP_CHANGE_MODE));
    if (file.handle <= 0) return -1;
    int h = file.handle;
    long size = file_size(h);
    if (size < GLB_HEADER) return -1;
    std::vector<uint8_t> all(static_cast<size_t>(size));
    if (!read_at(h, 0, all.data(), size)) return -1;
    const long records = (size - GLB_HEADER) / record_size;
    std::vector<bool> listed(static_cast<size_t>(records), false);
    uint32_t head = get32(all.data());
    for (uint32_t at = head; at != 0;) {
        long i = (static_cast<long>(at) - GLB_HEADER) / record_size;
        if (static_cast<long>(at) < GLB_HEADER || (at - GLB_HEADER) % record_size != 0 || i >= records ||
            listed[static_cast<size_t>(i)] || get16(all.data() + at + GLB_RECORD_IN_USE) != 0) {
            return -1;
        }
        listed[static_cast<size_t>(i)] = true;
        at = get32(all.data() + at + GLB_RECORD_NEXT_FREE);
    }
    int relinked = 0;
    for (long i = 0; i < records; ++i) {
        long at = GLB_HEADER + i * record_size;
        if (listed[static_cast<size_t>(i)] || get16(all.data() + at + GLB_RECORD_IN_USE) != 0) continue;
        uint8_t link[4], header[GLB_HEADER_SIZE];
        put32(link, head);
        put32(header, static_cast<uint32_t>(at));
        if (!write_at(h, at + static_cast<long>(GLB_RECORD_NEXT_FREE), link, 4) ||
            !write_at(h, 0, header, GLB_HEADER)) {
            return -1;
        }
        head = static_cast<uint32_t>(at);
        ++relinked;
    }
    return relinked;
}

bool glb_record_free(std::string_view dir, std::string_view base_name, long offset) {
    OpenFile file(open_db_file(dir, base_name, ".GLB", GROUP_CHANGE_MODE));
    if (!file.is_open()) return false;
    int h = file.handle;

    uint8_t header[GLB_HEADER_SIZE];
    if (!read_at(h, 0, header, GLB_HEADER)) return false;
    if (offset < GLB_HEADER) return false;
    uint8_t freed[GLB_FREED_SIZE];
    // Freeing a record that is already free would link it to itself.
    if (!read_at(h, offset, freed, FREED) || get16(freed + GLB_RECORD_IN_USE) != 1) return false;

    // A write that fails, or moves only part of its bytes, puts back what
    // was there: the record stays in use and the list as it was, where a
    // record marked free but on no list would be lost to both.
    uint8_t in_use[GLB_FREED_SIZE], old_header[GLB_HEADER_SIZE];
    std::copy(freed, freed + FREED, in_use);
    std::copy(header, header + GLB_HEADER, old_header);
    put16(freed + GLB_RECORD_IN_USE, 0);
    put32(freed + GLB_RECORD_NEXT_FREE, get32(header));
    if (!write_at(h, offset, freed, FREED)) {
        write_at(h, offset, in_use, FREED);
        return false;
    }
    put32(header, static_cast<uint32_t>(offset));
    if (!write_at(h, 0, header, GLB_HEADER)) {
        if (write_at(h, 0, old_header, GLB_HEADER)) write_at(h, offset, in_use, FREED);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Member chains

int member_chain_write(std::string_view dir, std::string_view base_name, alias_rec& group,
                       const std::vector<alias_rec>& members) {
    bool all_users = std::all_of(members.begin(), members.end(),
                                 [](const alias_rec& m) { return alias_kind(m) == ALIAS_KIND_USER; });
    set_alias_member_kind(group, all_users ? 1 : 2);
    if (members.empty()) return CHAIN_FAILED;

    OpenFile file(open_db_file(dir, base_name, ".GRP", GROUP_CHANGE_MODE));
    if (!file.is_open()) return CHAIN_FAILED;
    int h = file.handle;

    uint8_t header[grp_header_rec::SIZE];
    if (!read_at(h, 0, header, GRP_HEADER)) return CHAIN_FAILED;
    long size = file_size(h);
    if (size < GRP_HEADER) return CHAIN_FAILED;

    // Every block is taken before anything is written, so that a free list
    // found broken on the way leaves the file exactly as it was.
    uint32_t old_first_free = get32(header + grp_header_rec::FIRST_FREE);
    uint32_t first_free = old_first_free;
    // New blocks go after the last whole block: a piece that a short write
    // left at the end is no block, and blocks behind it would lie off the
    // boundary that every reader of the file counts blocks by.
    long next_end = -1;
    const long end_of_blocks = GRP_HEADER + (size - GRP_HEADER) / BLOCK * BLOCK;
    std::vector<TakenBlock> taken;
    taken.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        TakenBlock block;
        if (first_free != 0) {
            block.offset = first_free;
            block.from_free_list = true;
            if (!is_block(block.offset, size)) return CHAIN_FAILED;
            if (!read_at(h, block.offset, block.old, BLOCK)) return CHAIN_FAILED;
            first_free = get32(block.old + member_block_rec::NEXT);
        } else {
            next_end = next_end < 0 ? end_of_blocks : next_end + BLOCK;
            block.offset = next_end;
        }
        taken.push_back(block);
        // A list that leads back to a block of this chain loops: taking the
        // block again, or leaving the header pointing at it, would put one
        // block into two chains.
        if (first_free != 0 && is_taken(taken, first_free)) return CHAIN_FAILED;
    }
    // The same for the rest of the list, further on: a block of it that
    // leads back into this chain would be handed out again by a later write.
    std::vector<long> rest;
    if (!free_list_blocks(h, first_free, size, rest)) return CHAIN_FAILED;
    for (long at : rest) {
        if (is_taken(taken, at)) return CHAIN_FAILED;
    }

    for (size_t k = 0; k < taken.size(); ++k) {
        uint8_t block[member_block_rec::SIZE] = {};
        put32(block + member_block_rec::TID, alias_tid(members[k]));
        put32(block + member_block_rec::NEXT, k + 1 < taken.size() ? static_cast<uint32_t>(taken[k + 1].offset) : 0);
        if (!write_at(h, taken[k].offset, block, BLOCK)) {
            give_back(h, header, old_first_free, taken, k);
            return CHAIN_FAILED;
        }
    }
    put32(header + grp_header_rec::FIRST_FREE, first_free);
    if (!write_at(h, 0, header, GRP_HEADER)) {
        give_back(h, header, old_first_free, taken, taken.size());
        return CHAIN_FAILED;
    }
    set_alias_target(group, static_cast<uint32_t>(taken.front().offset));
    return CHAIN_DONE;
}

int member_chain_free(std::string_view dir, std::string_view base_name, uint32_t first_block) {
    OpenFile file(open_db_file(dir, base_name, ".GRP", GROUP_CHANGE_MODE));
    if (!file.is_open()) return CHAIN_FAILED;
    int h = file.handle;

    uint8_t header[grp_header_rec::SIZE];
    if (!read_at(h, 0, header, GRP_HEADER)) return CHAIN_FAILED;
    long size = file_size(h);
    if (size < GRP_HEADER) return CHAIN_FAILED;
    uint32_t old_first_free = get32(header + grp_header_rec::FIRST_FREE);

    // A chain that runs into the free list, at its front or further on, was
    // freed already, or shares blocks with it: linking it in would make the
    // list loop.
    std::vector<long> free_blocks;
    if (!free_list_blocks(h, old_first_free, size, free_blocks)) return CHAIN_FAILED;
    std::sort(free_blocks.begin(), free_blocks.end());

    // A chain of more blocks than the file can hold comes back on itself.
    long most_blocks = (size - GRP_HEADER) / BLOCK;
    long steps = 0;
    long last = first_block;
    uint8_t block[member_block_rec::SIZE];
    for (;;) {
        if (!is_block(last, size)) return CHAIN_FAILED;
        if (std::binary_search(free_blocks.begin(), free_blocks.end(), last)) return CHAIN_FAILED;
        if (old_first_free != 0 && last == static_cast<long>(old_first_free)) return CHAIN_FAILED;
        if (++steps > most_blocks) return CHAIN_FAILED;
        if (!read_at(h, last, block, BLOCK)) return CHAIN_FAILED;
        uint32_t next = get32(block + member_block_rec::NEXT);
        if (next == 0) break;
        last = next;
    }

    uint8_t link[4];
    put32(link, old_first_free);
    if (write_at(h, last + static_cast<long>(member_block_rec::NEXT), link, 4)) {
        put32(header + grp_header_rec::FIRST_FREE, first_block);
        if (write_at(h, 0, header, GRP_HEADER)) return CHAIN_DONE;
    }
    // A failed or short write must leave the chain neither linked into the
    // free list behind the header's back nor named free by a header written
    // in part while the caller is told it still stands: both go back as
    // they were read.
    put32(link, 0);
    write_at(h, last + static_cast<long>(member_block_rec::NEXT), link, 4);
    put32(header + grp_header_rec::FIRST_FREE, old_first_free);
    write_at(h, 0, header, GRP_HEADER);
    return CHAIN_FAILED;
}

// ---------------------------------------------------------------------------
// Member files and new group alias files

bool write_member_file(std::string_view dir, const std::vector<alias_rec>& members, uint32_t group_tid) {
    OpenFile file(create_db_file(dir, format_object_id(group_tid), ".MEM"));
    if (!file.is_open()) return false;
    for (const alias_rec& member : members) {
        if (alias_kind(member) != ALIAS_KIND_USER) continue;
        uint8_t entry[4];
        put32(entry, alias_object_id(member));
        if (plat::write_file(file.handle, entry, 4) != 4) return false;
    }
    return true;
}

int gen_group_file(std::string_view path) {
    OpenFile file(create_record_file(path));
    if (!file.is_open()) return 0;
    uint8_t header[grp_header_rec::SIZE] = {};
    return plat::write_file(file.handle, header, GRP_HEADER) == GRP_HEADER ? 1 : 0;
}

}  // namespace db
