// The version 1.0 mask, checked against the database before anything is
// changed and found from it when KORVANI_V1_MASK is not set.
//
// The rule: ACCESS.MAI, ACCESS2.MAI, ACCESS3.MAI and GROUP.MAI all begin each
// record with an in-use word (0 or 1) and a name of at most 10 characters
// ended by a zero byte at offset 2. A mask fits such a file when, unmasked
// with it, every whole record has an in-use word of 0 or 1 and every record in
// use a zero byte within its 11 name bytes. The first of the four files (in
// that order) that holds a record in use decides the mask; the in-use word's
// high byte, always zero, leaves at most one mask that fits. Every other of
// the four with a record in use, every member record that a group's chain
// reaches in GROUP.GRP (its name ended by a zero byte) and every USR file
// (name and description each ended by a zero byte) must read with that mask
// too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dblib/dbfile.h"

namespace upd {

enum class MaskOutcome {
    Found,         // mask fits the deciding file and every other one
    NoEvidence,    // no masked file with a record in use is left
    NoneFits,      // no mask reads the deciding file
    Inconsistent,  // the deciding file's mask does not read another file
};

struct MaskFinding {
    MaskOutcome outcome = MaskOutcome::NoEvidence;
    uint8_t mask = 0;         // Found and Inconsistent: the deciding file's mask
    std::string decided_by;   // the deciding file
    std::string misfit;       // Inconsistent: the file that does not read
};

// The masks (0 to 255, ascending) under which the bytes read as records of
// record_size with an in-use word at 0 and a name at 2; empty when none does
// or no whole record is in use under any.
std::vector<uint8_t> masks_fitting_records(const std::vector<uint8_t>& bytes, size_t record_size);

// Looks at the masked files of the data directory (the current directory).
MaskFinding find_v1_mask();

// Settles the mask of this run against the setting: mask becomes the one the
// conversion reads the version 1.0 files with (the one found, or the setting's
// when no file is left to find it from), and standard error says which when it
// was found. Refuses (false, with a message naming the setting and, where one
// fits, the fitting value) when the setting does not fit or no mask fits.
// Nothing is changed on disk either way.
bool settle_v1_mask(db::V1Mask& mask);

}  // namespace upd
