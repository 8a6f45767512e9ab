/*
 * Writes the closing lines of a run to the program's output: two directories and two names as
 * passed in, then the network type decoded from the master record.
 */
#include "pogen/summary.h"

#include <string>

#include "dblib/control.h"
#include "dblib/dbfile.h"
#include "platform/platform.h"

namespace pogen {

void print_generation_summary(std::string_view exe_dir, std::string_view data_dir,
                              std::string_view postoffice_name, std::string_view network_name,
                              const uint8_t* master) {
    // A string_view need not end in a zero byte, so its length goes along as the precision of
    // %.*s, which has to be an int.
    auto line = [](const char* fmt, std::string_view value) {
        plat::write_out(db::format_text(fmt, static_cast<int>(value.size()), value.data()));
    };
    line("\r\n\r\n\r\nAll executables are in:        %.*s", exe_dir);
    line("\r\nAll data files are in:         %.*s", data_dir);
    line("\r\nLocal postoffice name is:      %.*s", postoffice_name);
    line("\r\nLocal network name is:         %.*s", network_name);
    switch (db::master_network_type(master)) {
        case 1:
            plat::write_out("\r\nNetwork Type:                  IBM Compatible");
            break;
        case 2:
            plat::write_out("\r\nNetwork Type:                  Novell");
            break;
        // A type other than 1 or 2 gets no line.
        default:
            break;
    }
}

}  // namespace pogen
