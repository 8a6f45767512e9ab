// Reading version 1.0 record files record by record.
#include "platform/platform.h"
#include "update/convert_internal.h"

namespace upd {

long read_record(int handle, void* buffer, long size) {
    long got = plat::read_file(handle, buffer, size);
    if (got <= 0 || got == size) return got;
    // Fewer bytes than a record: the end only when nothing follows them.
    long at = plat::seek_file(handle, 0, plat::SEEK_FROM_CURRENT);
    long end = plat::seek_file(handle, 0, plat::SEEK_FROM_END);
    if (at < 0 || end < 0 || plat::seek_file(handle, at, plat::SEEK_FROM_START) != at) return -1;
    return at < end ? -1 : got;
}

}  // namespace upd
