// The postoffice control files in GLB: CONTROL, MASTER, GLOBAL, MODEM, GROUP,
// NETPO and TID, and the draw of object identifiers.
#pragma once

#include <string>
#include <string_view>

namespace db {

constexpr int COUNTER_OBJECT = 0;
constexpr int COUNTER_MAIL = 1;

// Draws the next identifier of a counter of CONTROL.GLB under the data
// directory ("" for the current directory). The open keeps other writers out
// from the read to the write; a refused open fails at once and draws nothing.
bool draw_object_id(std::string_view dir, int counter, std::string& id_text);

bool gen_control(std::string_view path);
bool gen_global(std::string_view path);
bool gen_modem(std::string_view path);
bool gen_group_glb(std::string_view path);
bool gen_netpo(std::string_view path);
bool gen_tid(std::string_view path);
// Upper-cases both names in the caller's texts. Prints "%s specifies an
// existing read-only file" when the file cannot be created.
bool gen_master(std::string_view path, char network_type_letter, std::string& network_name,
                std::string& postoffice_name);

}  // namespace db
