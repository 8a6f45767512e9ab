// The conversion of a version 1.0 database, run by update_main in the data
// directory (the current directory) after the subdirectories exist.
#pragma once

namespace upd {

// 1 success, 0 failure (update ends with 5, 6 and 7 respectively).
int convert_single_postoffice();
int convert_inter_network();
int finish_conversion();

}  // namespace upd
