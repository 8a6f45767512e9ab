// Alias files (NME), group alias files (GRP), the free-list record files
// NETPO.GLB and GROUP.GLB, TIDs and member files.
#pragma once

#include <string>
#include <string_view>

namespace db {

// NME\<base>.NME under the data directory with the administrator's alias.
int gen_alias_file(std::string_view dir, std::string_view base_name);
// A group alias file holding its 8-byte header.
int gen_group_file(std::string_view path);

}  // namespace db
