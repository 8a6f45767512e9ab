// The conversion of a version 1.0 database, run by update_main in the data
// directory (the current directory) after the subdirectories exist.
#pragma once

#include <set>
#include <string>

namespace upd {

// 1 success, 0 failure (update ends with 5, 6 and 7 respectively).
int convert_single_postoffice();
int convert_inter_network();
int finish_conversion();

// The names of the conversion's steps of those numbers, for messages
// ("mailbags and letters, groups").
std::string step_names(const std::set<int>& numbers);

}  // namespace upd
