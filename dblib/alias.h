// Alias files (NME), group alias files (GRP), the free-list record files
// NETPO.GLB and GROUP.GLB, TIDs and member files.
//
// Every operation opens its file, does its work and closes it; the open modes
// below are what the mail programs of other stations share these files by.
// Files are named by base name (ADMIN, or a mailbag's identifier text) under
// the data directory ("" for the current directory, as update works).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dblib/dbfile.h"
#include "dblib/result.h"
#include "platform/platform.h"

namespace db {

// ---------------------------------------------------------------------------
// Open modes

// An alias file being changed: others may still read it.
constexpr AccessCode ALIAS_CHANGE_MODE = access_code(plat::ACCESS_READ_WRITE | plat::SHARE_DENY_WRITE);
// An alias file being scanned: others may read and write.
constexpr AccessCode ALIAS_SCAN_MODE = access_code(plat::ACCESS_READ | plat::SHARE_DENY_NONE);
// Group alias files, NETPO.GLB and GROUP.GLB being changed.
constexpr AccessCode GROUP_CHANGE_MODE = access_code(plat::ACCESS_READ_WRITE | plat::SHARE_DENY_WRITE);
// TID.GLB: held exclusively from the read to the write of the counter.
constexpr AccessCode TID_MODE = access_code(plat::ACCESS_READ_WRITE | plat::SHARE_DENY_ALL);

// ---------------------------------------------------------------------------
// Aliases

constexpr uint16_t ALIAS_KIND_USER = 1;      // a local user
constexpr uint16_t ALIAS_KIND_PERSONAL = 2;  // a personal alias: an address in NETPO.GLB
constexpr uint16_t ALIAS_KIND_GROUP = 4;     // a postoffice group

// One record of an alias file.
struct alias_rec {
    static constexpr size_t SIZE = 45;
    static constexpr size_t KIND = 0;  // word
    static constexpr size_t NAME = 2;  // text of at most 30 characters
    static constexpr size_t NAME_WIDTH = 31;
    static constexpr size_t TID = 33;  // long
    // Long, a byte offset: kind 1 the user's ACCESS2.GLB record, kind 2 the
    // address record in NETPO.GLB, kind 4 the first block of the member chain.
    static constexpr size_t TARGET = 37;
    static constexpr size_t OBJECT_ID = 41;     // long, kinds 1 and 2
    static constexpr size_t MEMBER_KIND = 41;   // word, kind 4: 1 all members users, else 2
    static constexpr size_t GROUP_RECORD = 43;  // word, kind 4: record number in GROUP.GLB
    std::array<uint8_t, SIZE> bytes{};
};

uint16_t alias_kind(const alias_rec& rec);
std::string alias_name(const alias_rec& rec);
uint32_t alias_tid(const alias_rec& rec);
uint32_t alias_target(const alias_rec& rec);
uint32_t alias_object_id(const alias_rec& rec);
uint16_t alias_member_kind(const alias_rec& rec);
uint16_t alias_group_record(const alias_rec& rec);
void set_alias_kind(alias_rec& rec, uint16_t kind);
void set_alias_name(alias_rec& rec, std::string_view name);  // at most 30 characters kept
void set_alias_tid(alias_rec& rec, uint32_t tid);
void set_alias_target(alias_rec& rec, uint32_t target);
void set_alias_object_id(alias_rec& rec, uint32_t object_id);
void set_alias_member_kind(alias_rec& rec, uint16_t member_kind);
void set_alias_group_record(alias_rec& rec, uint16_t record_number);

// A zero-filled record of kind 1 or 2 with its fields set.
alias_rec make_alias(uint16_t kind, std::string_view name, uint32_t tid, uint32_t target,
                     uint32_t object_id);

// The order of names in an alias file: byte by byte with a-z taken as A-Z, the
// first difference deciding; a name that is a prefix of another sorts first.
// Below 0, 0 or above 0 as a sorts before, with or after b.
int alias_name_compare(std::string_view a, std::string_view b);

// Alias files hold at most this many records (their indexes are 16-bit).
constexpr long ALIAS_FILE_MAX_RECORDS = 65535;

enum class AliasLookup { Found, Absent, SeekFailed, ReadShort };

// Searches an alias file opened by the caller for a name: Found, Absent, or
// SeekFailed (a positioning failed) or ReadShort (a read gave fewer than 45
// bytes). count is the file's record count; the result's value is the found
// record's index, or the number of records whose names sort before the
// wanted one.
Result<AliasLookup> alias_find(int handle, std::string_view name, long& count);

enum class AliasInsert { Inserted, Exists, Failed };

// Inserts the record into NME\<base_name>.NME at its place in the name order.
// Inserted; Exists: an alias of that name exists (nothing written); Failed:
// the file cannot be opened, no buffer memory, the file is full, or an I/O
// step failed (a failed write carries the host's reason).
// A failure before the file has grown leaves it as it was (a piece of a
// record past the last whole one at most, which no reader counts). Once it
// has grown, a failed step is made once more, since only the finished insert
// leaves no record twice; when that fails too the moved records are put back
// and the file ends with a second copy of its last record.
Result<AliasInsert> alias_insert(std::string_view dir, std::string_view base_name, const alias_rec& rec);
Result<AliasInsert> alias_insert(std::string_view base_name, const alias_rec& rec);

// NME\<base_name>.NME afresh, holding the administrator's alias: kind 1,
// "Administrator", TID 1, target 0, object identifier 0. 1 when the whole
// record was written, else 0.
int gen_alias_file(std::string_view dir, std::string_view base_name);

// ---------------------------------------------------------------------------
// TIDs

constexpr uint32_t TID_FAILED = 0xFFFFFFFF;

// Advances the counter of GLB\TID.GLB and returns the new TID, or TID_FAILED
// when the file cannot be opened (another program holds it), read or written.
uint32_t next_tid(std::string_view dir = "");

// ---------------------------------------------------------------------------
// Free-list record files: GLB\NETPO.GLB and GLB\GROUP.GLB

constexpr size_t GLB_HEADER_SIZE = 4;  // long: offset of the first free record, 0 for none
constexpr size_t GLB_RECORD_IN_USE = 0;  // word: 1 in use, 0 free
constexpr size_t GLB_RECORD_NEXT_FREE = 2;  // long, in a free record
constexpr size_t GLB_FREED_SIZE = 6;        // the bytes a free sets

// One record of NETPO.GLB.
struct address_rec {
    static constexpr size_t SIZE = 43;
    static constexpr size_t IN_USE = 0;  // word, 1
    static constexpr size_t TID = 2;     // long: the personal alias standing for the address
    static constexpr size_t NAME1 = 6;   // texts of at most 10 characters
    static constexpr size_t NAME2 = 17;
    static constexpr size_t NAME3 = 28;
    static constexpr size_t NAME_WIDTH = 11;
    static constexpr size_t OBJECT_ID = 39;  // long, as in the alias
    std::array<uint8_t, SIZE> bytes{};
};
address_rec make_address(uint32_t tid, std::string_view name1, std::string_view name2,
                         std::string_view name3, uint32_t object_id);

// One record of GROUP.GLB.
struct group_rec {
    static constexpr size_t SIZE = 51;
    static constexpr size_t IN_USE = 0;  // word, 1
    static constexpr size_t TID = 2;     // long: the group's alias
    static constexpr size_t ALIAS_NAME = 6;
    static constexpr size_t ALIAS_NAME_WIDTH = 31;
    static constexpr size_t GROUP_NAME = 37;  // at most 10 characters
    static constexpr size_t GROUP_NAME_WIDTH = 11;
    static constexpr size_t ONE = 48;  // word, 1
    static constexpr size_t LAST = 50;  // byte, 0
    std::array<uint8_t, SIZE> bytes{};
};
group_rec make_group(uint32_t tid, std::string_view alias_name, std::string_view group_name);

// Writes a record into GLB\<base_name>.GLB, reusing the first free record or
// appending after the last whole record, and returns its byte offset, or -1. A
// free list that does not lead to a free record inside the file (a record in
// use, one pointing at itself, an offset outside the file or off the record
// boundary) is refused with -1 and the file left unchanged; a write that fails
// puts the header and the free record back as they were (best effort).
long glb_record_add(std::string_view dir, std::string_view base_name, const uint8_t* record,
                    long record_size);
// Puts the record at that offset (the offset of a whole record) at the front
// of the free list. False, with the file unchanged, when there is no record in
// use at the offset (freeing a free record would make the list loop) or an I/O
// step failed: a write that fails puts the record and the header back as they
// were (best effort), so that a record the caller still holds is never left
// marked free.
bool glb_record_free(std::string_view dir, std::string_view base_name, long offset);
// Puts every free record that the free list does not reach (a program stopped
// between marking it free and linking it, or between taking it off the list
// and writing it) back at the front of the list, the record's link written
// before the header. The number put back, or -1 when the file cannot be read
// or written (its free list leading astray included).
int glb_record_relink(std::string_view dir, std::string_view base_name, long record_size);

// ---------------------------------------------------------------------------
// Group alias files (GRP): an 8-byte header, then 8-byte member blocks

struct grp_header_rec {
    static constexpr size_t SIZE = 8;
    static constexpr size_t FIRST_FREE = 0;  // long: offset of the first free block, 0 for none
    static constexpr size_t RESERVED = 4;    // long, left as found
};

struct member_block_rec {
    static constexpr size_t SIZE = 8;
    static constexpr size_t TID = 0;   // long: a member's alias
    static constexpr size_t NEXT = 4;  // long: offset of the next block, 0 in the last
};

// Results of member_chain_write and member_chain_free.
constexpr int CHAIN_DONE = 0;
constexpr int CHAIN_FAILED = -1;

// Writes the members' TIDs as a chain of blocks into GRP\<base_name>.GRP,
// taking free blocks first and then the end of the file (after its last whole
// block). Sets the group record's member kind (also for an empty list) and, on
// success, its target to the first block; CHAIN_DONE. CHAIN_FAILED for an
// empty list (file untouched), a file that cannot be opened or read, a free
// list that hands out a block already taken for this chain, leads back to one
// further on, or links to an offset outside the file or off the block boundary
// (the file is left unchanged), or a failed write; every block taken for the
// chain then goes back to the free list.
int member_chain_write(std::string_view dir, std::string_view base_name, alias_rec& group,
                       const std::vector<alias_rec>& members);

// Puts the chain that starts at first_block in front of the free list.
// CHAIN_FAILED, with the file unchanged, when the chain leaves the file, links
// off the block boundary, meets a block of the free list or has more blocks
// than the file can hold (it loops), or an I/O step failed.
int member_chain_free(std::string_view dir, std::string_view base_name, uint32_t first_block);

// MEM\<tid as %08lx>.MEM afresh: the object identifier (offset 41) of every
// member of kind 1, in list order. True when the file was created and every
// identifier written.
bool write_member_file(std::string_view dir, const std::vector<alias_rec>& members, uint32_t group_tid);

// A group alias file holding its 8-byte header, both fields 0; 1 when the
// header was written, else 0.
int gen_group_file(std::string_view path);

}  // namespace db
