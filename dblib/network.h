// NETWORK.GLB, the external postoffice (XTN) and user (USR) files, and the
// pre-registered support entry.
#pragma once

#include <string_view>

namespace db {

// The support entry under the data directory ("" for the current directory):
// mailbag, USR file, XTN file and NETWORK.GLB.
bool gen_support_entry(std::string_view dir);

}  // namespace db
