#include "update/mask.h"

#include <algorithm>
#include <iterator>

#include "dblib/dbfile.h"
#include "mailfile/mail.h"
#include "platform/platform.h"
#include "update/convert_internal.h"
#include "update/report.h"

namespace upd {

namespace {

constexpr size_t NAME_AT = 2;
constexpr size_t NAME_WIDTH = 11;

struct RecordFile {
    const char* name;
    size_t record_size;
};

const RecordFile RECORD_FILES[] = {
    {"ACCESS.MAI", ACCESS_V1_SIZE},
    {"ACCESS2.MAI", ACCESS2_V1_SIZE},
    {"ACCESS3.MAI", ACCESS3_V1_SIZE},
    {"GROUP.MAI", GROUP_V1_SIZE},
};

// The whole file, or false when it cannot be opened or read (another station
// holding it: the conversion will say so in its turn).
bool read_whole(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    const db::OpenFile file(db::open_record_file(path, db::READ_SHARED));
    if (!file.is_open()) return false;
    uint8_t block[4096];
    for (;;) {
        long got = plat::read_file(file.handle, block, static_cast<long>(sizeof block));
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.insert(bytes.end(), block, block + got);
    }
}

// Reads a record file in blocks of whole records, handing each block (its
// bytes and the count of records in it) to take; a piece shorter than a
// record at the end is left out, as the records are counted. False when the
// file cannot be opened or read to its end: the caller then goes on as if the
// file were not there. The account files grow with the users, so they are
// never held whole.
template <typename Take>
bool each_block(const std::string& path, size_t record_size, Take take) {
    const db::OpenFile file(db::open_record_file(path, db::READ_SHARED));
    if (!file.is_open()) return false;
    constexpr size_t BLOCK_BYTES = 64 * 1024;
    const size_t per_block = BLOCK_BYTES / record_size > 0 ? BLOCK_BYTES / record_size : 1;
    std::vector<uint8_t> block(per_block * record_size);
    size_t have = 0;  // bytes of the block filled
    for (;;) {
        long got = plat::read_file(file.handle, block.data() + have, static_cast<long>(block.size() - have));
        if (got < 0) return false;
        have += static_cast<size_t>(got);
        if (have == block.size() || got == 0) {
            size_t records = have / record_size;
            if (records > 0) take(block.data(), records);
            if (got == 0) return true;
            have = 0;
        }
    }
}

bool has_zero(const uint8_t* field, size_t width, uint8_t mask) {
    for (size_t i = 0; i < width; ++i) {
        if (field[i] == mask) return true;
    }
    return false;
}

// How records read under a mask.
enum class Fit {
    Misfit,   // a record does not read
    AllFree,  // every record reads, none is in use
    InUse,    // every record reads, one at least in use
};

Fit records_fit(const uint8_t* bytes, size_t records, size_t record_size, uint8_t mask) {
    bool any_in_use = false;
    for (size_t r = 0; r < records; ++r) {
        const uint8_t* rec = bytes + r * record_size;
        if ((rec[1] ^ mask) != 0) return Fit::Misfit;
        uint8_t low = rec[0] ^ mask;
        if (low > 1) return Fit::Misfit;
        if (low == 0) continue;
        if (!has_zero(rec + NAME_AT, NAME_WIDTH, mask)) return Fit::Misfit;
        any_in_use = true;
    }
    return any_in_use ? Fit::InUse : Fit::AllFree;
}

bool usr_fits(const std::vector<uint8_t>& bytes, uint8_t mask) {
    size_t records = bytes.size() / USR_V1_SIZE;
    for (size_t r = 0; r < records; ++r) {
        const uint8_t* rec = bytes.data() + r * USR_V1_SIZE;
        if (!has_zero(rec + USR_V1_NAME, USR_V1_NAME_WIDTH, mask) ||
            !has_zero(rec + USR_V1_DESCRIPTION, USR_V1_DESCRIPTION_WIDTH, mask)) {
            return false;
        }
    }
    return true;
}

// The member records that the groups of GROUP.MAI reach in GROUP.GRP each
// have their name ended by a zero byte. A chain that leaves the file or
// loops is the conversion's to report; it is followed only so far.
bool group_chains_fit(uint8_t mask) {
    std::vector<uint8_t> groups, members;
    if (!read_whole("GROUP.MAI", groups) || !read_whole("GROUP.GRP", members)) return true;
    auto word = [mask](const uint8_t* at) {
        return static_cast<uint16_t>((at[0] ^ mask) | ((at[1] ^ mask) << 8));
    };
    for (size_t g = 0; g + GROUP_V1_SIZE <= groups.size(); g += GROUP_V1_SIZE) {
        if (word(groups.data() + g + GROUP_V1_IN_USE) == 0) continue;
        std::vector<bool> seen(members.size(), false);
        for (size_t at = word(groups.data() + g + GROUP_V1_FIRST);
             at != GROUP_V1_END && at + MEMBER_V1_SIZE <= members.size() && !seen[at];
             at = word(members.data() + at + MEMBER_V1_NEXT)) {
            seen[at] = true;
            if (!has_zero(members.data() + at + MEMBER_V1_MAILBOX, MEMBER_V1_MAILBOX_WIDTH, mask)) return false;
        }
    }
    return true;
}

std::string hex(uint8_t mask) { return format_text("0x%02X", static_cast<unsigned>(mask)); }

void say(const std::string& text) { report::say(text); }

}  // namespace

std::vector<uint8_t> masks_fitting_records(const std::vector<uint8_t>& bytes, size_t record_size) {
    std::vector<uint8_t> masks;
    if (record_size < NAME_AT + NAME_WIDTH) return masks;
    for (int m = 0; m <= 255; ++m) {
        if (records_fit(bytes.data(), bytes.size() / record_size, record_size, static_cast<uint8_t>(m)) == Fit::InUse) {
            masks.push_back(static_cast<uint8_t>(m));
        }
    }
    return masks;
}

MaskFinding find_v1_mask() {
    MaskFinding finding;
    std::vector<uint8_t> bytes;
    for (const RecordFile& file : RECORD_FILES) {
        if (!is_plain_file(file.name, nullptr)) continue;
        const size_t size = file.record_size;
        if (finding.decided_by.empty()) {
            // Without a record in use under any mask the file tells nothing.
            // Each mask's fit (as records_fit gives it) over the blocks so far:
            // a misfit in one block is one for the file, a record in use in
            // one block is one in the file.
            bool tells = false;
            Fit fit[256];
            std::fill(std::begin(fit), std::end(fit), Fit::AllFree);
            bool read = each_block(file.name, size, [&](const uint8_t* block, size_t records) {
                for (size_t r = 0; r < records && !tells; ++r) tells = block[r * size] != block[r * size + 1];
                for (int m = 0; m <= 255; ++m) {
                    if (fit[m] == Fit::Misfit) continue;
                    const Fit here = records_fit(block, records, size, static_cast<uint8_t>(m));
                    if (here != Fit::AllFree) fit[m] = here;
                }
            });
            if (!read || !tells) continue;
            finding.decided_by = file.name;
            int first = -1;
            for (int m = 0; m <= 255 && first < 0; ++m) {
                if (fit[m] == Fit::InUse && size >= NAME_AT + NAME_WIDTH) first = m;
            }
            if (first < 0) {
                finding.outcome = MaskOutcome::NoneFits;
                return finding;
            }
            finding.mask = static_cast<uint8_t>(first);
            finding.outcome = MaskOutcome::Found;
            continue;
        }
        bool misfit = false;
        bool read = each_block(file.name, size, [&](const uint8_t* block, size_t records) {
            if (!misfit) misfit = records_fit(block, records, size, finding.mask) == Fit::Misfit;
        });
        if (read && misfit) {
            finding.outcome = MaskOutcome::Inconsistent;
            finding.misfit = file.name;
            return finding;
        }
    }
    if (finding.outcome != MaskOutcome::Found) return finding;
    if (!group_chains_fit(finding.mask)) {
        finding.outcome = MaskOutcome::Inconsistent;
        finding.misfit = "GROUP.GRP";
        return finding;
    }
    for (const mail::id_file_node& node : mail::list_id_files("*.usr")) {
        std::string name = db::format_object_id(node.id) + ".USR";
        if (!read_whole(name, bytes)) continue;
        if (!usr_fits(bytes, finding.mask)) {
            finding.outcome = MaskOutcome::Inconsistent;
            finding.misfit = name;
            return finding;
        }
    }
    return finding;
}

bool settle_v1_mask() {
    const plat::Settings& s = plat::settings();
    db::use_v1_mask_setting();
    MaskFinding f = find_v1_mask();
    switch (f.outcome) {
        case MaskOutcome::NoEvidence:
            if (!s.v1_mask_set) {
                say("No version 1.0 account or group file is left to find the mask from; using " + hex(s.v1_mask) +
                    " (KORVANI_V1_MASK sets another)");
            }
            return true;
        case MaskOutcome::NoneFits:
            say(f.decided_by + " does not read as a version 1.0 file under any mask, so no KORVANI_V1_MASK fits it; "
                               "nothing was changed");
            return false;
        case MaskOutcome::Inconsistent:
            say(f.decided_by + " is masked with " + hex(f.mask) + " but " + f.misfit +
                " does not read with that mask, so no KORVANI_V1_MASK fits both; nothing was changed");
            return false;
        case MaskOutcome::Found:
            break;
    }
    if (s.v1_mask_set) {
        if (s.v1_mask == f.mask) return true;
        say("KORVANI_V1_MASK=" + hex(s.v1_mask) + " does not fit this database: the database is masked with " +
            hex(f.mask) + "; set KORVANI_V1_MASK=" + hex(f.mask) + ". Nothing was changed");
        return false;
    }
    db::use_v1_mask(f.mask);
    say("The version 1.0 files are masked with " + hex(f.mask) + " (found from " + f.decided_by +
        "; KORVANI_V1_MASK sets it)");
    return true;
}

}  // namespace upd
