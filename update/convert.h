// The conversion of a version 1.0 database, run by update_main in the data
// directory (the current directory) after the subdirectories exist.
#pragma once

#include <set>
#include <string>

#include "update/run.h"

namespace upd {

// True on success; on failure update ends with 5, 6 and 7 respectively.
bool convert_single_postoffice(RunContext& run);
bool convert_inter_network(RunContext& run);
bool finish_conversion(RunContext& run);

// The names of the conversion's steps of those numbers for a database of
// that kind, for messages ("mailbags and letters, groups").
std::string step_names(DbKind kind, const std::set<int>& numbers);

}  // namespace upd
