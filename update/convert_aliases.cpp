// The users' aliases, the personal aliases of the .ALI files and the groups of
// GROUP.MAI and GROUP.GRP, turned into alias files, group alias files,
// NETPO.GLB and GROUP.GLB records and member files.
//
// A repeated run after a stop finds some of this done already: an existing
// alias or group alias file is left as it is, a user's alias that stands in
// ADMIN.NME for the same account is taken again, a personal alias that stands
// with its address record is not drawn again, and a group whose alias stands
// in ADMIN.NME is not converted again.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dblib/accounts.h"
#include "dblib/alias.h"
#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "mailfile/mail.h"
#include "platform/ascii.h"
#include "update/convert_internal.h"
#include "update/journal.h"
#include "update/v1copy.h"

namespace upd {

namespace {

constexpr long GROUP_FILE_HEADER = static_cast<long>(db::grp_header_rec::SIZE);

// A user's or a file's piece that failed: left unfinished for the next run
// when one of this run's calls failed while the watch stood.
bool left_unfinished(Journal& journal, const CallWatch& watch) {
    if (!watch.call_failed()) return false;
    leave_unfinished(journal);
    return true;
}

void warn(const char* text) { plat::write_out(std::string("\r\n\r\n") + text); }

// Eight characters read as an identifier. Digits and letters A to F of either
// case give their hexadecimal value (identifiers are written in lower case);
// any other character gives the meaningless value its code has always given.
uint32_t read_object_id(const uint8_t* text) {
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        int c = text[i];
        int digit = plat::hex_digit_value(static_cast<char>(c));
        if (digit < 0) digit = (c - 48 > 9) ? c - 48 - 7 : c - 48;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

enum class GroupFile { Done, NotCreated, HeaderNotWritten };

// A group alias file holding at least its header is left alone; otherwise it
// is made with its 8 zero bytes.
GroupFile make_group_file(const std::string& path) {
    if (file_size(path) >= GROUP_FILE_HEADER) return GroupFile::Done;
    db::OpenFile file(db::create_record_file(path));
    if (!file.is_open()) return GroupFile::NotCreated;
    uint8_t header[db::grp_header_rec::SIZE] = {};
    long wrote = plat::write_file(file.handle, header, GROUP_FILE_HEADER);
    bool closed = file.close();
    return (wrote == GROUP_FILE_HEADER && closed) ? GroupFile::Done : GroupFile::HeaderNotWritten;
}

// An empty alias file, unless one exists. False when it cannot be created.
bool make_alias_file(const std::string& path) {
    if (db::file_exists(path)) return true;
    db::OpenFile file(db::create_record_file(path));
    return file.is_open() && file.close();
}

// The alias of that name in NME\<base>.NME.
bool find_alias(std::string_view base_name, std::string_view name, db::alias_rec& found) {
    const db::OpenFile file(db::open_record_file(db::build_db_path("", base_name, ".NME"), db::ALIAS_SCAN_MODE));
    if (!file.is_open()) return false;
    const int handle = file.handle;
    long count = 0;
    const db::Result<db::AliasLookup> at = db::alias_find(handle, name, count);
    return at.is(db::AliasLookup::Found) &&
           plat::seek_file(handle, at.value * static_cast<long>(db::alias_rec::SIZE), plat::SEEK_FROM_START) >= 0 &&
           plat::read_file(handle, found.bytes.data(), static_cast<long>(db::alias_rec::SIZE)) ==
               static_cast<long>(db::alias_rec::SIZE);
}

// The record of a free-list record file at a byte offset.
bool read_glb_record(const char* name, long offset, uint8_t* rec, long size) {
    const db::OpenFile file(db::open_record_file(db::UPDATE_OPTIONS, glb(name), db::Mode::Read));
    return file.is_open() && plat::seek_file(file.handle, offset, plat::SEEK_FROM_START) == offset &&
           plat::read_file(file.handle, rec, size) == size;
}

// An insert whose moving of records failed can leave the alias file ending
// with a second copy of its last record (a file cannot be shortened in
// place). Names in an alias file are unique, so two equal records at its end
// are that copy: the file is written again without it.
void drop_repeated_last_alias(std::string_view base_name) {
    std::string path = db::build_db_path("", base_name, ".NME");
    long size = file_size(path);
    const long rec = static_cast<long>(db::alias_rec::SIZE);
    if (size < 2 * rec) return;
    size_t whole = static_cast<size_t>(size / rec) * static_cast<size_t>(rec);
    // The last two records first: only a file that ends with a copy is read
    // whole to be written again.
    db::OpenFile file(db::open_record_file(db::UPDATE_OPTIONS, path, db::Mode::Read));
    if (!file.is_open()) return;
    const int handle = file.handle;
    uint8_t last[2 * db::alias_rec::SIZE];
    long last_at = static_cast<long>(whole) - 2 * rec;
    bool copy = plat::seek_file(handle, last_at, plat::SEEK_FROM_START) == last_at &&
                plat::read_file(handle, last, 2 * rec) == 2 * rec &&
                std::memcmp(last, last + rec, static_cast<size_t>(rec)) == 0;
    if (!copy) return;
    std::vector<uint8_t> all(static_cast<size_t>(size));
    long got = plat::seek_file(handle, 0, plat::SEEK_FROM_START) == 0 ? plat::read_file(handle, all.data(), size) : -1;
    file.close();
    if (got != size) return;
    const db::OpenFile again(db::create_record_file(path));
    if (again.is_open()) plat::write_file(again.handle, all.data(), static_cast<long>(whole) - rec);
}

// An alias file that a step builds from nothing: the records are kept in
// memory and the file is written once at the end, under its temporary name and
// renamed into place, so that it is never seen in part. The records are those
// that inserting them one by one into an empty file keeps, in the same order:
// a name that compares equal (without regard to case) to one already taken is
// refused, as is a record past the most a file holds.
class NewAliasFile {
public:
    // False when the alias cannot be taken (its name is taken, the file is full
    // or memory ran out).
    bool add(const db::alias_rec& alias) {
        if (static_cast<long>(records_.size()) >= db::ALIAS_FILE_MAX_RECORDS || plat::fault_alloc()) return false;
        try {
            if (!names_.insert(plat::to_upper(db::alias_name(alias))).second) return false;
            records_.push_back(alias);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Writes the file in name order. False when it could not be written whole;
    // nothing then stands under its name.
    bool publish(const std::string& path) {
        std::sort(records_.begin(), records_.end(), [](const db::alias_rec& a, const db::alias_rec& b) {
            return db::alias_name_compare(db::alias_name(a), db::alias_name(b)) < 0;
        });
        std::vector<uint8_t> bytes;
        try {
            bytes.reserve(records_.size() * db::alias_rec::SIZE);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (const db::alias_rec& r : records_) bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
        return publish_bytes(path, temp_name_of(path), bytes.data(), static_cast<long>(bytes.size()));
    }

private:
    std::vector<db::alias_rec> records_;
    std::unordered_set<std::string> names_;  // folded as the name comparison folds them
};

}  // namespace

// ---------------------------------------------------------------------------
// The users' aliases

bool create_alias_files(Journal& journal, Conversion& conversion) {
    conversion.user_alias_missing = false;
    conversion.user_alias_unfinished = false;
    // A new ADMIN.NME is built in memory and published whole once every user
    // has had his turn. One that stands already (a stopped run published it,
    // or inserted into it one alias at a time) is gone on with: each user's
    // alias is looked up in it, and only a missing one is inserted.
    const std::string admin_nme = db::build_db_path("", "ADMIN", ".NME");
    const bool built_here = !db::file_exists(admin_nme);
    NewAliasFile admin_aliases;
    if (!built_here) drop_repeated_last_alias("ADMIN");
    if (make_group_file(db::build_db_path("", "ADMIN", ".GRP")) == GroupFile::HeaderNotWritten) {
        warn("Warning: error creating admin group alias file");
        return false;
    }
    // A record not written back whole fails the step, so that a repeated run
    // writes it again.
    bool result = rewrite_scrambled_records(glb("ACCESS2"), db::ACCESS2_REC_SIZE, [&](long index, uint8_t* rec) {
        if (db::get16(rec + db::ACCESS2_IN_USE) == 0) return false;

        // The mailbag name becomes the names of two files.
        std::string mailbag = db::get_text(rec + db::ACCESS2_MAILBAG, db::ACCESS2_MAILBAG_WIDTH);
        if (!is_hex_id(mailbag)) {
            warn("Warning: error creating alias file");
            return false;
        }
        CallWatch watch;
        uint32_t target = static_cast<uint32_t>(index * static_cast<long>(db::ACCESS2_REC_SIZE));
        uint32_t object_id = read_object_id(reinterpret_cast<const uint8_t*>(mailbag.data()));
        db::alias_rec alias = db::make_alias(db::ALIAS_KIND_USER,
                                             db::get_text(rec + db::ACCESS2_FULL_NAME, db::ACCESS2_FULL_NAME_WIDTH),
                                             0, target, object_id);
        db::alias_rec earlier;
        if (!built_here && find_alias("ADMIN", db::alias_name(alias), earlier) &&
            db::alias_kind(earlier) == db::ALIAS_KIND_USER && db::alias_target(earlier) == target &&
            db::alias_object_id(earlier) == object_id) {
            db::put32(rec + db::ACCESS2_ALIAS_TID, db::alias_tid(earlier));
        } else {
            // Without a TID the user gets no alias rather than one that no
            // program can tell from a failure.
            uint32_t tid = db::next_tid();
            db::set_alias_tid(alias, tid);
            if (tid != db::TID_FAILED && (built_here ? admin_aliases.add(alias)
                                                     : db::alias_insert("ADMIN", alias).is(db::AliasInsert::Inserted))) {
                db::put32(rec + db::ACCESS2_ALIAS_TID, tid);
            } else {
                warn("Warning: error creating one alias record");
                conversion.user_alias_missing = true;
                if (left_unfinished(journal, watch)) conversion.user_alias_unfinished = true;
            }
        }

        CallWatch files;
        if (!make_alias_file(db::build_db_path("", mailbag, ".NME"))) {
            warn("Warning: error creating alias file");
            left_unfinished(journal, files);
        }
        const GroupFile group_file = make_group_file(db::build_db_path("", mailbag, ".GRP"));
        if (group_file == GroupFile::NotCreated) warn("Warning: error creating group alias file");
        if (group_file == GroupFile::HeaderNotWritten) warn("Warning: error writing group alias file");
        if (group_file != GroupFile::Done) left_unfinished(journal, files);
        return true;
    });
    // The TIDs written to ACCESS2.GLB name aliases that stand only once the
    // file is published; a run stopped before finds no ADMIN.NME and draws
    // them again.
    if (built_here && result && !admin_aliases.publish(admin_nme)) result = false;
    return result;
}

// ---------------------------------------------------------------------------
// Personal aliases

namespace {

// True when the personal alias stands in the owner's alias file already with
// the address record it was drawn for (an earlier run converted it).
bool personal_alias_converted(const std::string& owner, const db::alias_rec& alias, const db::address_rec& address) {
    db::alias_rec found;
    if (!find_alias(owner, db::alias_name(alias), found)) return false;
    if (db::alias_kind(found) != db::ALIAS_KIND_PERSONAL || db::alias_object_id(found) != db::alias_object_id(alias)) {
        return false;
    }
    db::address_rec stored;
    if (!read_glb_record("NETPO", static_cast<long>(db::alias_target(found)), stored.bytes.data(),
                         static_cast<long>(db::address_rec::SIZE))) {
        return false;
    }
    // The address as drawn, with the TID it was given.
    db::address_rec expected = address;
    db::put32(expected.bytes.data() + db::address_rec::TID, db::alias_tid(found));
    return stored.bytes == expected.bytes;
}

}  // namespace

namespace {

// Every byte of a file, or false when it cannot be read whole.
bool read_whole(const std::string& path, std::vector<uint8_t>& bytes) {
    long size = file_size(path);
    if (size < 0) return false;
    bytes.assign(static_cast<size_t>(size), 0);
    const db::OpenFile file(db::open_record_file(db::UPDATE_OPTIONS, path, db::Mode::Read));
    return file.is_open() && plat::read_file(file.handle, bytes.data(), size) == size;
}

}  // namespace

void free_unreferenced_addresses() {
    std::set<uint32_t> referenced;
    plat::FindState search;
    const long rec = static_cast<long>(db::alias_rec::SIZE);
    for (bool found = plat::find_first("NME\\*.NME", 0, search); found; found = plat::find_next(search)) {
        std::vector<uint8_t> all;
        if (!read_whole("NME\\" + search.entry.name, all)) return;  // nothing is freed on a guess
        for (size_t at = 0; at + static_cast<size_t>(rec) <= all.size(); at += static_cast<size_t>(rec)) {
            db::alias_rec alias;
            std::memcpy(alias.bytes.data(), all.data() + at, static_cast<size_t>(rec));
            if (db::alias_kind(alias) == db::ALIAS_KIND_PERSONAL) referenced.insert(db::alias_target(alias));
        }
    }
    std::vector<uint8_t> netpo;
    if (!read_whole(glb("NETPO"), netpo)) return;
    const size_t size = db::address_rec::SIZE;
    // Free records that a stopped free or add left off the list go back on
    // it first, so that the records freed below and the aliases drawn after
    // take the places an uninterrupted run gives them.
    db::glb_record_relink("", "NETPO", static_cast<long>(size));
    for (size_t at = db::GLB_HEADER_SIZE; at + size <= netpo.size(); at += size) {
        if (db::get16(netpo.data() + at + db::address_rec::IN_USE) != 1) continue;
        if (referenced.count(static_cast<uint32_t>(at)) == 0) db::glb_record_free("", "NETPO", static_cast<long>(at));
    }
}

void drop_unreferenced_member_files() {
    std::vector<uint8_t> groups;
    const long size = file_size(glb("GROUP"));
    if (size >= static_cast<long>(db::GLB_HEADER_SIZE) && !read_whole(glb("GROUP"), groups)) return;  // no guess
    std::set<uint32_t> tids;
    const size_t rec = db::group_rec::SIZE;
    for (size_t at = db::GLB_HEADER_SIZE; at + rec <= groups.size(); at += rec) {
        if (db::get16(groups.data() + at + db::group_rec::IN_USE) == 1) {
            tids.insert(db::get32(groups.data() + at + db::group_rec::TID));
        }
    }
    std::vector<std::string> orphans;
    plat::FindState search;
    for (bool found = plat::find_first("MEM\\*.MEM", 0, search); found; found = plat::find_next(search)) {
        const std::string& name = search.entry.name;
        if (name.size() != 12 || !is_hex_id(std::string_view(name).substr(0, 8))) continue;
        if (!tids.count(static_cast<uint32_t>(std::strtoul(name.substr(0, 8).c_str(), nullptr, 16)))) {
            orphans.push_back("MEM\\" + name);
        }
    }
    for (const std::string& path : orphans) plat::delete_file(path);
}

void drop_unreachable_chain_tail() {
    const std::string path = db::build_db_path("", "ADMIN", ".GRP");
    const std::string temp = temp_name_of(path);
    if (db::file_exists(temp)) plat::delete_file(temp);
    std::vector<uint8_t> grp, nme;
    if (!read_whole(path, grp) || !read_whole(db::build_db_path("", "ADMIN", ".NME"), nme)) return;
    const size_t header = db::grp_header_rec::SIZE, block = db::member_block_rec::SIZE;
    if (grp.size() < header) return;
    size_t blocks = (grp.size() - header) / block;
    std::vector<bool> reached(blocks, false);
    auto walk = [&](uint32_t at) {
        for (size_t steps = 0; at != 0 && steps <= blocks; ++steps) {
            if (at < header || (at - header) % block != 0 || (at - header) / block >= blocks) return;
            reached[(at - header) / block] = true;
            at = db::get32(grp.data() + at + db::member_block_rec::NEXT);
        }
    };
    walk(db::get32(grp.data() + db::grp_header_rec::FIRST_FREE));
    const size_t rec = db::alias_rec::SIZE;
    for (size_t at = 0; at + rec <= nme.size(); at += rec) {
        db::alias_rec alias;
        std::memcpy(alias.bytes.data(), nme.data() + at, rec);
        if (db::alias_kind(alias) == db::ALIAS_KIND_GROUP) walk(db::alias_target(alias));
    }
    size_t keep = blocks;
    while (keep > 0 && !reached[keep - 1]) --keep;
    if (keep == blocks && grp.size() == header + blocks * block) return;
    publish_bytes(path, temp, grp.data(), static_cast<long>(header + keep * block));
}

FilesDone convert_personal_aliases(Journal& journal) {
    mail::id_file_list files = mail::list_id_files("*.ali");
    if (files.empty()) return FilesDone::NoFiles;
    // A run that was in this step before converted some aliases already.
    const bool repeated = step_begun_before(journal, PERSONAL_ALIAS_STEP);
    // The last alias handled decides: a duplicate, one without a TID or a file
    // that could not be read fails the step; an alias the file could not take
    // otherwise does not.
    enum class Last { Converted, FailsStep, NotTaken };
    Last result = Last::Converted;
    for (const mail::id_file_node& node : files) {
        std::string owner = db::format_object_id(node.id);
        std::string name = format_text("%08lx%s", static_cast<unsigned long>(node.id), ".ALI");
        plat::write_out(format_text("\r\n  Transferring %s", name.c_str()));
        db::OpenFile file(db::open_record_file(db::UPDATE_OPTIONS, name, db::Mode::Read));
        if (!file.is_open()) return FilesDone::Failed;
        const int handle = file.handle;

        // The records in use, read first.
        CallWatch reading;
        bool read_error = false;
        bool dropped = false;
        std::vector<std::array<uint8_t, ALI_V1_SIZE>> records;
        for (;;) {
            std::array<uint8_t, ALI_V1_SIZE> rec{};
            RecordRead r = read_record(handle, rec.data(), static_cast<long>(ALI_V1_SIZE));
            if (r == RecordRead::Failed) read_error = true;
            // A piece that is no record keeps the file.
            if (r == RecordRead::Piece) dropped = true;
            if (r != RecordRead::Record) break;
            if (db::get16(rec.data() + ALI_V1_IN_USE) != 0) records.push_back(rec);
        }
        file.close();
        if ((read_error || dropped) && reading.call_failed()) leave_unfinished(journal);

        struct Alias {
            db::alias_rec alias;
            db::address_rec address;
        };
        std::vector<Alias> aliases;
        for (const auto& rec : records) {
            uint32_t object_id = read_object_id(rec.data() + ALI_V1_OBJECT_ID);
            Alias a;
            a.alias = db::make_alias(db::ALIAS_KIND_PERSONAL, db::get_text(rec.data() + ALI_V1_NAME, ALI_V1_NAME_WIDTH),
                                     0, 0, object_id);
            a.address = db::make_address(0, db::get_text(rec.data() + ALI_V1_NAME1, ALI_V1_ADDRESS_WIDTH),
                                         db::get_text(rec.data() + ALI_V1_NAME2, ALI_V1_ADDRESS_WIDTH),
                                         db::get_text(rec.data() + ALI_V1_NAME3, ALI_V1_ADDRESS_WIDTH), object_id);
            aliases.push_back(a);
        }
        // In a repeat, how far an earlier run got: one past the last alias
        // it converted.
        size_t last_converted = 0;
        CallWatch looking;
        for (size_t i = aliases.size(); repeated && i > 0 && last_converted == 0; --i) {
            if (personal_alias_converted(owner, aliases[i - 1].alias, aliases[i - 1].address)) last_converted = i;
        }
        // Without knowing that, the file waits for the next run.
        bool left = left_unfinished(journal, looking);
        if (left) dropped = true;
        for (size_t i = 0; i < aliases.size() && !left; ++i) {
            Alias& a = aliases[i];
            // An alias dropped because a call of this run failed is left,
            // with the rest of the file, for the next run: the aliases after
            // it keep their order, which decides the duplicates.
            CallWatch watch;
            if (personal_alias_converted(owner, a.alias, a.address)) {
                result = Last::Converted;
                continue;
            }
            if (left_unfinished(journal, watch)) {
                left = dropped = true;
                continue;
            }
            // An alias before one that an earlier run converted was met by
            // that run, which walks a file in order and stops at a failed
            // call: it was dropped for what it holds (a duplicate name), and
            // its address record went back. It is passed over as then,
            // without taking a record again.
            if (repeated && i < last_converted) {
                db::alias_rec found;
                if (find_alias(owner, db::alias_name(a.alias), found)) {
                    plat::write_out("\r\nDuplicate alias found");
                    result = Last::FailsStep;
                }
                dropped = true;
                continue;
            }

            uint32_t tid = db::next_tid();
            if (tid == db::TID_FAILED) {
                result = Last::FailsStep;
                dropped = true;
                left = left_unfinished(journal, watch);
                continue;
            }
            db::set_alias_tid(a.alias, tid);
            db::put32(a.address.bytes.data() + db::address_rec::TID, tid);
            long offset =
                db::glb_record_add("", "NETPO", a.address.bytes.data(), static_cast<long>(db::address_rec::SIZE));
            if (offset < 0) {
                dropped = true;
                left = left_unfinished(journal, watch);
                continue;
            }
            db::set_alias_target(a.alias, static_cast<uint32_t>(offset));
            const db::Result<db::AliasInsert> inserted = db::alias_insert(owner, a.alias);
            result = inserted.is(db::AliasInsert::Inserted) ? Last::Converted
                     : inserted.is(db::AliasInsert::Exists)  ? Last::FailsStep
                                                             : Last::NotTaken;
            if (result == Last::FailsStep) plat::write_out("\r\nDuplicate alias found");
            if (result != Last::Converted) {
                db::glb_record_free("", "NETPO", offset);
                dropped = true;
                left = left_unfinished(journal, watch);
            }
        }
        // A file left for the next run does not decide the step: that run
        // walks it to its end.
        if (left) result = Last::Converted;
        if (read_error) {
            result = Last::FailsStep;
        } else if (!dropped) {
            retire(journal, name);
        }
    }
    return result == Last::FailsStep ? FilesDone::Failed : FilesDone::Converted;
}

// ---------------------------------------------------------------------------
// Groups

namespace {

struct UserEntry {
    std::string mailbox;
    bool member = false;
};

// Names folded as the name comparison without regard to case folds them, for
// looking them up by hash.
std::string folded(std::string_view name) {
    return plat::to_upper(name);
}

// The user list and, for each folded mailbox, the first user that has it:
// the one a comparison with every user in turn would stop at.
struct Users {
    std::vector<UserEntry> list;
    std::unordered_map<std::string, size_t> by_mailbox;

    const UserEntry* find(std::string_view mailbox) const {
        auto it = by_mailbox.find(folded(mailbox));
        return it == by_mailbox.end() ? nullptr : &list[it->second];
    }
    UserEntry* find(std::string_view mailbox) {
        return const_cast<UserEntry*>(static_cast<const Users*>(this)->find(mailbox));
    }
};

// Reads a record file in blocks of whole records, handing each record to
// take. A short last piece is not a record.
enum class Records { Read, NotOpened, ReadFailed };

template <typename Take>
Records each_record(const std::string& path, db::AccessCode mode, size_t size, Take take) {
    const db::OpenFile file(db::open_record_file(path, mode));
    if (!file.is_open()) return Records::NotOpened;
    const int handle = file.handle;
    constexpr size_t BLOCK_RECORDS = 256;
    std::vector<uint8_t> block(size * BLOCK_RECORDS);
    Records result = Records::Read;
    for (;;) {
        long got = plat::read_file(handle, block.data(), static_cast<long>(block.size()));
        if (got < 0) result = Records::ReadFailed;
        if (got <= 0) break;
        size_t whole = static_cast<size_t>(got) / size;
        for (size_t i = 0; i < whole; ++i) take(block.data() + i * size);
        if (static_cast<size_t>(got) < block.size()) {
            // The end of the file only when nothing follows: a read that
            // came up short inside the file would leave records unread.
            uint8_t next;
            if (plat::read_file(handle, &next, 1) != 0) result = Records::ReadFailed;
            break;
        }
    }
    return result;
}

// The used records of ACCESS2.MAI, or of ACCESS.MAI when that cannot be
// opened, the last record first. False when neither opens.
bool load_users(Users& users) {
    size_t size = ACCESS2_V1_SIZE;
    std::vector<UserEntry>& list = users.list;
    auto take = [&](const uint8_t* stored) {
        std::vector<uint8_t> rec(stored, stored + size);
        db::unmask_v1(rec.data(), rec.size());
        if (db::get16(rec.data()) != 0) list.push_back({db::get_text(rec.data() + 2, 11), false});
    };
    // A user left unread would be left out of every group: a failed read
    // fails the step.
    Records read = each_record("ACCESS2.MAI", db::UPDATE_OPTIONS.read, size, take);
    if (read == Records::NotOpened) {
        size = ACCESS_V1_SIZE;
        read = each_record("ACCESS.MAI", db::UPDATE_OPTIONS.read, size, take);
    }
    if (read != Records::Read) return false;
    std::reverse(list.begin(), list.end());
    for (size_t i = 0; i < list.size(); ++i) users.by_mailbox.emplace(folded(list[i].mailbox), i);
    return true;
}

// The groups of GROUP.MAI, the last record first, and where the chain of the
// first record of each folded name starts.
struct Groups {
    std::vector<std::string> names;
    std::unordered_map<std::string, uint16_t> first_member;
};

bool load_groups(Groups& groups) {
    Records read = each_record("GROUP.MAI", db::UPDATE_OPTIONS.read, GROUP_V1_SIZE, [&](const uint8_t* stored) {
        uint8_t rec[GROUP_V1_SIZE];
        std::memcpy(rec, stored, GROUP_V1_SIZE);
        db::unmask_v1(rec, GROUP_V1_SIZE);
        if (db::get16(rec + GROUP_V1_IN_USE) == 0) return;
        std::string name = db::get_text(rec + GROUP_V1_NAME, GROUP_V1_NAME_WIDTH);
        groups.first_member.emplace(folded(name), db::get16(rec + GROUP_V1_FIRST));
        groups.names.push_back(std::move(name));
    });
    std::reverse(groups.names.begin(), groups.names.end());
    return read == Records::Read;
}

// Marks the users that the group's chain in GROUP.GRP names. False when the
// group or its records cannot be found or read, or the chain leaves the file
// or comes back to a record it has passed already.
bool mark_members(const Groups& groups, const std::string& group, Users& users) {
    auto first = groups.first_member.find(folded(group));
    if (first == groups.first_member.end()) return false;
    uint16_t offset = first->second;

    const db::OpenFile file(db::open_record_file(db::UPDATE_OPTIONS, "GROUP.GRP", db::Mode::Read));
    if (!file.is_open()) return false;
    const int handle = file.handle;
    std::set<uint16_t> passed;
    bool ok = true;
    while (offset != GROUP_V1_END) {
        if (!passed.insert(offset).second) {
            ok = false;
            break;
        }
        uint8_t member[MEMBER_V1_SIZE];
        if (plat::seek_file(handle, offset, plat::SEEK_FROM_START) != offset ||
            plat::read_file(handle, member, MEMBER_V1_SIZE) != static_cast<long>(MEMBER_V1_SIZE)) {
            ok = false;
            break;
        }
        db::unmask_v1(member, MEMBER_V1_SIZE);
        std::string mailbox = db::get_text(member + MEMBER_V1_MAILBOX, MEMBER_V1_MAILBOX_WIDTH);
        if (!mailbox.empty()) {
            if (UserEntry* user = users.find(mailbox)) user->member = true;
        }
        offset = db::get16(member + MEMBER_V1_NEXT);
    }
    return ok;
}

// The aliases of ADMIN.NME whose names are some user's mailbox, in the order
// of the file, each with the user it names.
struct UserAlias {
    std::string name;
    uint32_t tid = 0;
    uint32_t object_id = 0;
    const UserEntry* user = nullptr;
};

// read_whole_file: false when a read failed before the file's end.
std::vector<UserAlias> load_user_aliases(const Users& users, bool& read_whole_file) {
    std::vector<UserAlias> found;
    Records read = each_record(db::build_db_path("", "ADMIN", ".NME"), db::ALIAS_SCAN_MODE, db::alias_rec::SIZE,
                [&](const uint8_t* stored) {
                    db::alias_rec alias;
                    std::memcpy(alias.bytes.data(), stored, alias.bytes.size());
                    std::string name = db::alias_name(alias);
                    if (const UserEntry* user = users.find(name)) {
                        found.push_back({name, db::alias_tid(alias), db::alias_object_id(alias), user});
                    }
                });
    read_whole_file = read != Records::ReadFailed;
    return found;
}

// The marked users' aliases in ADMIN.NME, the last found first. Each entry
// carries the member's object identifier for the member file.
std::vector<db::alias_rec> member_list(const std::vector<UserAlias>& aliases) {
    std::vector<db::alias_rec> members;
    for (const UserAlias& a : aliases) {
        if (a.user->member) members.push_back(db::make_alias(db::ALIAS_KIND_USER, a.name, a.tid, 0, a.object_id));
    }
    std::reverse(members.begin(), members.end());
    return members;
}

std::string member_file(uint32_t tid) { return db::build_db_path("", db::format_object_id(tid), ".MEM"); }

// The records in use of GROUP.GLB by byte offset, with the group name and TID
// of each, read once and kept as the step adds and frees records.
struct GroupRecords {
    bool loaded = false;
    std::map<long, std::pair<std::string, uint32_t>> by_offset;

    void note(long offset, const db::group_rec& rec) {
        by_offset[offset] = {db::get_text(rec.bytes.data() + db::group_rec::GROUP_NAME,
                                          db::group_rec::GROUP_NAME_WIDTH),
                             db::get32(rec.bytes.data() + db::group_rec::TID)};
    }
};

void load_group_records(GroupRecords& records) {
    records = GroupRecords{};
    long size = file_size(glb("GROUP"));
    const long rec_size = static_cast<long>(db::group_rec::SIZE);
    if (size < static_cast<long>(db::GLB_HEADER_SIZE)) return;
    const db::OpenFile file(db::open_record_file(db::UPDATE_OPTIONS, glb("GROUP"), db::Mode::Read));
    if (!file.is_open()) return;
    const int handle = file.handle;
    long offset = static_cast<long>(db::GLB_HEADER_SIZE);
    bool ok = plat::seek_file(handle, offset, plat::SEEK_FROM_START) == offset;
    constexpr long BLOCK_RECORDS = 256;
    std::vector<uint8_t> block(static_cast<size_t>(rec_size * BLOCK_RECORDS));
    while (ok && offset + rec_size <= size) {
        long want = std::min(BLOCK_RECORDS, (size - offset) / rec_size) * rec_size;
        ok = plat::read_file(handle, block.data(), want) == want;
        for (long at = 0; ok && at < want; at += rec_size, offset += rec_size) {
            db::group_rec rec;
            std::memcpy(rec.bytes.data(), block.data() + at, static_cast<size_t>(rec_size));
            if (db::get16(rec.bytes.data() + db::group_rec::IN_USE) == 1) records.note(offset, rec);
        }
    }
    records.loaded = ok;
    if (!ok) records.by_offset.clear();
}

// A GROUP.GLB record of the group without its alias in ADMIN.NME was left by a
// run that stopped before the alias was written: it and its member file go,
// so that the group is converted whole again.
void drop_unfinished_group(const std::string& group, GroupRecords& records) {
    if (!records.loaded) {
        // GROUP.GLB could not be read whole at the start: record by record.
        long size = file_size(glb("GROUP"));
        const long rec_size = static_cast<long>(db::group_rec::SIZE);
        for (long offset = static_cast<long>(db::GLB_HEADER_SIZE); offset + rec_size <= size; offset += rec_size) {
            db::group_rec rec;
            if (!read_glb_record("GROUP", offset, rec.bytes.data(), rec_size)) return;
            if (db::get16(rec.bytes.data() + db::group_rec::IN_USE) != 1) continue;
            if (db::get_text(rec.bytes.data() + db::group_rec::GROUP_NAME, db::group_rec::GROUP_NAME_WIDTH) != group) {
                continue;
            }
            if (db::glb_record_free("", "GROUP", offset)) {
                plat::delete_file(member_file(db::get32(rec.bytes.data() + db::group_rec::TID)));
            }
        }
        return;
    }
    for (auto it = records.by_offset.begin(); it != records.by_offset.end();) {
        if (it->second.first != group) {
            ++it;
            continue;
        }
        if (db::glb_record_free("", "GROUP", it->first)) {
            plat::delete_file(member_file(it->second.second));
            it = records.by_offset.erase(it);
        } else {
            ++it;
        }
    }
}

// What a group that could not be written whole had taken goes back.
void undo_group(const db::alias_rec& alias, long record_offset, uint32_t tid, GroupRecords& records) {
    db::member_chain_free("", "ADMIN", db::alias_target(alias));
    if (record_offset >= 0 && db::glb_record_free("", "GROUP", record_offset)) records.by_offset.erase(record_offset);
    if (tid != db::TID_FAILED) plat::delete_file(member_file(tid));
}

}  // namespace

bool read_v1_groups(std::vector<V1Group>& out) {
    out.clear();
    Users users;
    if (!load_users(users)) return false;
    Groups groups;
    if (!load_groups(groups)) return false;
    for (const std::string& name : groups.names) {
        for (UserEntry& user : users.list) user.member = false;
        V1Group group;
        group.name = name;
        group.chain_read = mark_members(groups, name, users);
        for (const UserEntry& user : users.list) {
            if (user.member) group.members.push_back(user.mailbox);
        }
        out.push_back(std::move(group));
    }
    return true;
}

bool convert_groups(Journal& journal, Conversion& conversion) {
    conversion.groups_passed_over = false;
    std::string group_glb = glb("GROUP");
    bool have_glb = file_size(group_glb) >= static_cast<long>(db::GLB_HEADER_SIZE);
    // GROUP.MAI is deleted only after its groups were converted: without it,
    // a whole GROUP.GLB is an earlier run's finished work.
    if (!is_plain_file("GROUP.MAI", nullptr)) return have_glb;
    if (!have_glb) {
        db::OpenFile file(db::create_record_file(group_glb));
        if (!file.is_open()) return false;
        uint8_t header[db::GLB_HEADER_SIZE] = {};
        long wrote = plat::write_file(file.handle, header, static_cast<long>(db::GLB_HEADER_SIZE));
        bool closed = file.close();
        if (wrote != static_cast<long>(db::GLB_HEADER_SIZE) || !closed) {
            plat::delete_file(group_glb);
            return false;
        }
    }
    drop_repeated_last_alias("ADMIN");
    plat::write_out("\r\n  Transferring GROUP.MAI");
    plat::write_out("\r\n  Transferring GROUP.GRP");

    Users users;
    CallWatch loading;
    if (!load_users(users)) {
        // The user lists go once the conversion is over, while the group
        // files of a group passed over stay for the holding directory: a run
        // stopped in between completed the groups already.
        if (loading.call_failed() || !journal.done.count(GROUPS_STEP)) return false;
        conversion.groups_passed_over = true;
        return true;
    }
    Groups groups;
    if (!load_groups(groups)) return false;
    // ADMIN.NME and GROUP.GLB are read once; what this step writes to them
    // is kept in step below.
    bool aliases_read = true;
    std::vector<UserAlias> user_aliases = load_user_aliases(users, aliases_read);
    GroupRecords records;
    load_group_records(records);

    bool failed = false;
    for (const std::string& group : groups.names) {
        for (UserEntry& user : users.list) user.member = false;

        db::alias_rec earlier;
        if (find_alias("ADMIN", group, earlier) && db::alias_kind(earlier) == db::ALIAS_KIND_GROUP) continue;
        drop_unfinished_group(group, records);

        CallWatch watch;
        if (!mark_members(groups, group, users)) {
            // A group file that could not be read is read again by the next
            // run; one whose chain cannot be followed is kept.
            warn("Error in group file");
            conversion.groups_passed_over = true;
            left_unfinished(journal, watch);
            continue;
        }
        if (!aliases_read) {
            // Members left unread would leave them out of the group for good.
            warn("Error in group file");
            failed = true;
            conversion.groups_passed_over = true;
            continue;
        }
        std::vector<db::alias_rec> members = member_list(user_aliases);

        db::alias_rec alias;
        db::set_alias_kind(alias, db::ALIAS_KIND_GROUP);
        db::set_alias_name(alias, group);
        if (db::member_chain_write("", "ADMIN", alias, members) != db::CHAIN_DONE) {
            // A group without members is dropped by design; one whose chain
            // could not be written is passed over and fails the step.
            if (!members.empty()) {
                failed = true;
                conversion.groups_passed_over = true;
            }
            continue;
        }

        // Whatever fails from here passes the group over whole: it keeps no
        // chain, record or member file that nothing refers to.
        uint32_t tid = db::next_tid();
        long offset = -1;
        bool written = tid != db::TID_FAILED;
        if (written) {
            db::set_alias_tid(alias, tid);
            db::group_rec rec = db::make_group(tid, db::alias_name(alias), group);
            offset = db::glb_record_add("", "GROUP", rec.bytes.data(), static_cast<long>(db::group_rec::SIZE));
            written = offset >= 0;
            if (written) records.note(offset, rec);
        }
        db::AliasInsert inserted = db::AliasInsert::Failed;
        if (written) {
            db::set_alias_group_record(alias, static_cast<uint16_t>(offset / static_cast<long>(db::group_rec::SIZE)));
            written = db::write_member_file("", members, tid) &&
                      (inserted = db::alias_insert("ADMIN", alias).status) != db::AliasInsert::Failed;
        }
        // A group alias named like a mailbox is one the next groups' member
        // lists meet in ADMIN.NME, and a failed insert may leave a record
        // twice: the file is read again.
        if ((inserted == db::AliasInsert::Inserted && users.find(db::alias_name(alias)) != nullptr) ||
            inserted == db::AliasInsert::Failed) {
            user_aliases = load_user_aliases(users, aliases_read);
        }
        if (!written) {
            undo_group(alias, offset, tid, records);
            failed = true;
            conversion.groups_passed_over = true;
        }
    }
    return !failed;
}

}  // namespace upd
