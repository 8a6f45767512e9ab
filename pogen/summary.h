// The lines pogen ends with: where the installation went and what it is
// called, the network type taken from the MASTER.GLB record read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pogen {

// master holds db::MASTER_REC_SIZE bytes. No line break follows the last line.
void print_generation_summary(std::string_view exe_dir, std::string_view data_dir,
                              std::string_view postoffice_name, std::string_view network_name,
                              const uint8_t* master);

}  // namespace pogen
