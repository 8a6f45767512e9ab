// Everything update can check before its first change, checked then: a run
// that would fail on something known at the start changes nothing.
#pragma once

#include <optional>

#include "update/state.h"

namespace upd {

// In the order of the steps that would fail: for a version 1.0 database the
// data directory takes files (exit 4, the subdirectories' code), the mask
// (mask.h) and a key file beside every mailbag (5 or 6); the executables
// directory is a directory that takes files and the source drive is available
// (8, the copying step's code). Empty when every check passed; otherwise the
// exit code, after a message on standard error that names what failed and
// why. Starts the report of the run (report.h) and tells it how many mailbags
// and letters there are.
std::optional<int> preflight(const RunState& st);

}  // namespace upd
