// What one run of update holds from its first step to its last: what it was
// told and found, its journal, and what the conversion's steps tell one
// another. update_main makes one for each run and hands it (or the part a
// call needs) to everything that reads or changes it, so that nothing in
// update keeps a run's state between calls: a second run in the same process
// starts from nothing, as a new process does.
#pragma once

#include "update/convert.h"
#include "update/journal.h"
#include "update/state.h"

namespace upd {

struct RunContext {
    RunState state;
    Journal journal;
    Conversion conversion;
};

}  // namespace upd
