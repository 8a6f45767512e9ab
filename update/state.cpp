/*
 * Lends every caller the same RunState, by reference.
 */
#include "update/state.h"

namespace upd {

RunState& run_state() {
    // Built on the first call; changes last until exit.
    static RunState state;
    return state;
}

}  // namespace upd
