// Whether a directory can take new files, asked of the host without making
// one.

#include "platform/fs.h"
#include "platform/internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

// Resolves the path to a host path, then requires that it exists, is a directory and grants
// access, noting a host error at whichever step fails.
bool dir_takes_files(std::string_view path) {
    detail::Resolved r;
    // Set beforehand, since a missing last component is refused below without a failing host call.
    errno = ENOENT;
    if (!detail::resolve(path, r) || (!r.components.empty() && !r.last_exists)) {
        detail::note_host_error();
        return false;
    }
    std::string host = r.host();
    struct stat st;
    if (detail::fs().stat(host.c_str(), &st) != 0) {
        detail::note_host_error();
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        detail::note_host_error();
        return false;
    }
    // Creating an entry needs search permission as well as write.
    if (detail::fs().access(host.c_str(), W_OK | X_OK) != 0) {
        detail::note_host_error();
        return false;
    }
    return true;
}

}  // namespace plat
