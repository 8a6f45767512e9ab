// What one run of update was told and found: the answers, the database
// version and kind, and the one master record. Held by the run's context
// (run.h) and handed to what reads or sets it.
#pragma once

#include <cstdint>
#include <string>

#include "dblib/control.h"

namespace upd {

enum class DbVersion { V1, V2 };
enum class DbKind { SinglePostoffice, InterNetwork };

struct RunState {
    std::string source_drive = "A:";
    std::string data_dir;        // taken at start; never cut
    std::string exe_path;        // typed, then made absolute
    char network_type_letter = 'n';
    DbVersion version = DbVersion::V2;
    DbKind kind = DbKind::SinglePostoffice;
    std::string postoffice_name;  // typed, single-postoffice version 1.0 only
    std::string network_name;
    // The one master record (176 bytes) and whether it holds one yet.
    uint8_t master[db::MASTER_REC_SIZE] = {};
    bool master_loaded = false;
};

}  // namespace upd
