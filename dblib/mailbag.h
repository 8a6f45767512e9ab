// Mailbags: the entry file MBG\name.MBG and its key file KEY\name.KEY.
#pragma once

#include <string>
#include <string_view>

namespace db {

// A new mailbag under the data directory ("" for the current directory).
bool gen_mailbag(std::string_view dir, std::string_view base_name);
// Draws the administrator's mailbag identifier and makes the mailbag.
bool gen_admin_mailbag(std::string_view dir, std::string& id_text);

}  // namespace db
