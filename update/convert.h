// The conversion of a version 1.0 database, run by update_main in the data
// directory (the current directory) after the subdirectories exist.
#pragma once

#include <set>
#include <string>

#include "update/state.h"

namespace upd {

// What the steps of one conversion tell the steps after them and the run
// that follows: held by the driver's run and handed to every step, so that
// no step keeps a flag of its own between calls.
struct Conversion {
    // A user got no alias (no TID, or the insert failed): ACCESS.MAI then
    // stays, with the accounts as they were, for the holding directory.
    bool user_alias_missing = false;
    // ... because one of the run's own calls failed: the groups, whose member
    // lists come from the users' aliases, then wait for the next run.
    bool user_alias_unfinished = false;
    // A group was passed over (its group file could not be read, or it got
    // no TID or no GROUP.GLB record): GROUP.MAI and GROUP.GRP are kept.
    bool groups_passed_over = false;
    // The closing steps all run, even after one failed: whether all of them
    // succeeded, and whether the user lists of version 1.0 stay until the
    // conversion has completed (a group passed over is gone through again
    // with them on a repeated run).
    bool all_done = true;
    bool users_kept = false;
};

// One run's context (run.h), which holds the conversion.
struct RunContext;

// True on success; on failure update ends with 5, 6 and 7 respectively.
bool convert_single_postoffice(RunContext& run);
bool convert_inter_network(RunContext& run);
bool finish_conversion(RunContext& run);

// The names of the conversion's steps of those numbers for a database of
// that kind, for messages ("mailbags and letters, groups").
std::string step_names(DbKind kind, const std::set<int>& numbers);

}  // namespace upd
