// Stands in for the version 1.0 conversion until it is built: a version 1.0
// database stops after its subdirectories are made.
#include "update/convert.h"

#include "platform/platform.h"

namespace upd {

static int not_built() {
    plat::write_out("\r\nConverting a version 1.0 database is not available in this build.");
    return 0;
}

int convert_single_postoffice() { return not_built(); }
int convert_inter_network() { return not_built(); }
int finish_conversion() { return not_built(); }

}  // namespace upd
