// What one run of update holds from its first step to its last: what it was
// told and found, its journal, and what the conversion's steps tell one
// another. update_main makes one for each run and hands it (or the part a
// call needs) to everything that reads or changes it, so that nothing in
// update keeps a run's state between calls: a second run in the same process
// starts from nothing, as a new process does.
#pragma once

#include "update/journal.h"
#include "update/state.h"

namespace upd {

// What the steps of one conversion tell the steps after them and the run
// that follows: held by the run's context and handed to every step, so that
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


struct RunContext {
    RunState state;
    Journal journal;
    Conversion conversion;
};

}  // namespace upd
