// The account files GLB\ACCESS.GLB, ACCESS2.GLB and ACCESS3.GLB: record
// layouts, the dial script, the administrator's records.
#pragma once

#include <string>
#include <string_view>

namespace db {

// Each creates its file afresh and writes the administrator's record
// scrambled; true only when the whole record was written.
bool gen_access(std::string_view path);
bool gen_access2(std::string_view path);
bool gen_access3(std::string_view path);

}  // namespace db
