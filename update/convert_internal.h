// The steps of the version 1.0 conversion, for the three path steps of
// convert.h and for tests. Every path is relative to the current directory,
// the data directory being upgraded; version 1.0 files lie in it directly,
// version 2.0 files come from db::build_db_path("", name, ext).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dblib/dbfile.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "update/convert.h"
#include "update/run.h"

namespace upd {

// ---------------------------------------------------------------------------
// Version 1.0 record layouts

// access2_v1_rec, a record of ACCESS2.MAI (masked).
constexpr size_t ACCESS2_V1_SIZE = 64;
constexpr size_t ACCESS2_V1_IN_USE = 0;      // word
constexpr size_t ACCESS2_V1_MAILBOX = 2;     // 11 bytes, text
constexpr size_t ACCESS2_V1_MAILBAG = 13;    // 9 bytes, eight hex digits
constexpr size_t ACCESS2_V1_FULL_NAME = 22;  // 26 bytes, text
constexpr size_t ACCESS2_V1_FULL_NAME_WIDTH = 26;
constexpr size_t ACCESS2_V1_PRIVILEGES = 48; // word
constexpr size_t ACCESS2_V1_VALUE = 50;      // long, carried over

// usr_v1_rec, a record of a version 1.0 USR file (masked).
constexpr size_t USR_V1_SIZE = 38;
constexpr size_t USR_V1_NAME = 0;  // 11 bytes
constexpr size_t USR_V1_NAME_WIDTH = 11;
constexpr size_t USR_V1_DESCRIPTION = 11;  // 27 bytes
constexpr size_t USR_V1_DESCRIPTION_WIDTH = 27;

// A record of a personal alias file (<mailbag>.ALI, plain).
constexpr size_t ALI_V1_SIZE = 182;
constexpr size_t ALI_V1_IN_USE = 0;      // word
constexpr size_t ALI_V1_NAME = 2;        // 11 bytes
constexpr size_t ALI_V1_NAME_WIDTH = 11;
constexpr size_t ALI_V1_OBJECT_ID = 13;  // eight hex digits, no zero byte
constexpr size_t ALI_V1_NAME3 = 23;      // 11 bytes each
constexpr size_t ALI_V1_NAME2 = 34;
constexpr size_t ALI_V1_NAME1 = 45;
constexpr size_t ALI_V1_ADDRESS_WIDTH = 11;

// A record of GROUP.MAI (masked).
constexpr size_t GROUP_V1_SIZE = 20;
constexpr size_t GROUP_V1_IN_USE = 0;  // word
constexpr size_t GROUP_V1_NAME = 2;    // 11 bytes
constexpr size_t GROUP_V1_NAME_WIDTH = 11;
constexpr size_t GROUP_V1_FIRST = 13;  // word: offset in GROUP.GRP, 0xFFFF for none

// A record of GROUP.GRP (masked).
constexpr size_t MEMBER_V1_SIZE = 28;
constexpr size_t MEMBER_V1_MAILBOX = 0;  // 22 bytes
constexpr size_t MEMBER_V1_MAILBOX_WIDTH = 22;
constexpr size_t MEMBER_V1_NEXT = 22;    // word, 0xFFFF in the last
constexpr uint16_t GROUP_V1_END = 0xFFFF;

constexpr size_t ACCESS_V1_SIZE = 586;   // ACCESS.MAI, the layout of ACCESS.GLB
constexpr size_t ACCESS3_V1_SIZE = 512;  // ACCESS3.MAI, the layout of ACCESS3.GLB
constexpr size_t SERVER_REC_SIZE = 181;  // SERVER.MAI and GLB\SERVER.GLB

// ---------------------------------------------------------------------------
// Accounts and control files

// True when done, false when failed.
bool convert_access2();
bool fill_blank_full_names();
// The same on another path (the temporary name a file is built under).
bool convert_access2(const std::string& dest);
bool fill_blank_full_names(const std::string& path);
bool derive_access2();
bool derive_access3();

// What a step that goes through a set of version 1.0 files made of them.
enum class FilesDone {
    NoFiles,    // there were none
    Converted,  // the step goes on
    Failed,     // the step fails
};
// Failed when a file could not be copied (XTN) or when no file was
// converted (USR). A file left for the next run is noted in the journal.
FilesDone transfer_xtn_files(Journal& journal);
FilesDone transfer_usr_files(Journal& journal);

// Reads MASTER.MAI and holds it in st (with the typed names for a
// single-postoffice database) so that converted letters are addressed and
// counted from it. False, after "Error! Unable to update", when MASTER.MAI
// cannot be read whole.
bool load_master_for_mail(RunState& st, bool single_postoffice);

// ---------------------------------------------------------------------------
// Mail

// False when the conversion cannot go on (no mailbag at all, or a new
// mailbag that cannot be made or an old one that cannot be read); a mailbag
// left for the next run is noted in the journal.
bool convert_mailbags(Journal& journal);
bool convert_attachment(uint32_t id);
// True for a file that is not a directory; entry, when given, gets what the
// search found.
bool is_plain_file(std::string_view path, plat::FindEntry* entry);

// ---------------------------------------------------------------------------
// Aliases and groups

// Sets the conversion's user_alias_missing and user_alias_unfinished. False
// when the step fails.
bool create_alias_files(Journal& journal, Conversion& conversion);
// Failed when the last alias handled was a duplicate or got no TID, or a file
// could not be opened or read; an alias the file could not take otherwise
// keeps its .ALI file without failing the step.
FilesDone convert_personal_aliases(Journal& journal);
// The places of the personal aliases among the inter-network conversion's
// steps and of the groups among the closing ones.
constexpr int PERSONAL_ALIAS_STEP = 12;
constexpr int GROUPS_STEP = 100;
// An address record in use that no personal alias refers to was added by a run
// stopped before it inserted the alias: it is freed again, once, when a
// repeated run goes into the personal aliases.
void free_unreferenced_addresses();
// Member chains are appended to ADMIN.GRP before the group's record, member
// file and alias: blocks at the end of the file that no group alias and no
// free list reaches were left by a run stopped in between, and the file is
// published again without them.
void drop_unreachable_chain_tail();
// A member file is written after its group's GROUP.GLB record: one that no
// record in use names was left by a run stopped in between (or by a power
// cut that kept the file's name and lost the record), and goes when a
// repeated run goes into the groups.
void drop_unreferenced_member_files();
// Sets the conversion's groups_passed_over. False when the step fails.
bool convert_groups(Journal& journal, Conversion& conversion);

// The groups of GROUP.MAI as the group step reads them (the last record
// first), each with the mailboxes of the users of ACCESS2.MAI (or ACCESS.MAI)
// that its chain in GROUP.GRP names, in the order of the user list;
// chain_read is false when the chain could not be followed to its end (it
// leaves the file, comes back, or a read failed), and members then holds
// those met before. False when the user list or GROUP.MAI cannot be read.
// Nothing is written: the readers alone, for tests.
struct V1Group {
    std::string name;
    bool chain_read = false;
    std::vector<std::string> members;
};
bool read_v1_groups(std::vector<V1Group>& groups);

// ---------------------------------------------------------------------------
// Small shared helpers

// Formats with snprintf into a text of any length.
using db::format_text;

// One record of a record file read in a loop. Record: a whole record; End:
// the end of the file; Piece: a piece shorter than a record at the end of the
// file; Failed: a failed read, or one that came back short while more of the
// file follows (a short read is never taken for the file's end).
enum class RecordRead { Record, End, Piece, Failed };
RecordRead read_record(int handle, void* record, long size);
// The same for a read of got bytes that another reader made (read_scrambled).
RecordRead classify_read(int handle, long got, long size);

// The size of a file, or -1 when it cannot be opened.
long file_size(std::string_view path);

// A version 2.0 file that an interrupted run left shorter than its builder
// writes it is deleted, so that the builder makes it again instead of counting
// the broken file as done.
void drop_short_file(std::string_view path, long whole_size);

// The key of a version 2.0 mailbag that an interrupted run left shorter than
// 560 bytes, while its entry file is still empty, is deleted for the same
// reason.
void drop_broken_mailbag(std::string_view base_name);

// Exactly eight hexadecimal digits, either case: the only text from which a
// file name is built.
inline bool is_hex_id(std::string_view text) { return db::is_object_id_text(text); }

// The text up to its zero byte (at most width bytes) with every byte outside
// printable ASCII shown as "?".
std::string printable_text(const uint8_t* field, size_t width);

using plat::equal_no_case;

// The path of a GLB file in the current data directory ("ACCESS2" gives
// "GLB\ACCESS2.GLB").
inline std::string glb(const char* name) { return db::build_db_path("", name, ".GLB"); }

}  // namespace upd
