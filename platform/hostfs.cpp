// The host's file system behind the seam of fs.h: each entry is the host
// call itself. It is the table in use unless a test puts another in place.

#include "platform/fs.h"
#include "platform/internal.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace plat::detail {
namespace {

int host_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int host_ofd_lock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }

// The unlink itself, with a path-only reference to the file kept across it
// and handed to the layer's releasing threads (release.cpp), so that the
// host frees the file's storage while the caller goes on.
int host_unlink(const char* path) {
    int keep = ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    int result = ::unlink(path);
    int error = errno;
    if (result == 0) {
        release_later(keep);
    } else if (keep >= 0) {
        ::close(keep);
    }
    errno = error;
    return result;
}

bool host_each_name(const char* path, void (*take)(void* context, const std::string& name), void* context) {
    DIR* d = ::opendir(path);
    if (d == nullptr) return false;
    std::string name;
    while (struct dirent* e = ::readdir(d)) {
        name = e->d_name;
        if (name == "." || name == "..") continue;
        take(context, name);
    }
    ::closedir(d);
    return true;
}

bool host_list_dir(const char* path, std::vector<std::string>& names) {
    names.clear();
    return host_each_name(
        path, [](void* context, const std::string& name) { static_cast<std::vector<std::string>*>(context)->push_back(name); },
        &names);
}

bool host_getcwd(std::string& cwd) {
    std::unique_ptr<char, decltype(&std::free)> text(::getcwd(nullptr, 0), &std::free);
    if (!text) return false;
    cwd = text.get();
    return true;
}

bool host_realpath(const char* path, std::string& real) {
    std::unique_ptr<char, decltype(&std::free)> text(::realpath(path, nullptr), &std::free);
    if (!text) return false;
    real = text.get();
    return true;
}

void host_crash() {
    // A kill, not an exit: no handler, no buffer flush, no clean-up. Only
    // the console's gathered output goes first, so that what the run said
    // before it ended is what it said when every line went out at once.
    plat::flush_out();
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

const FileSystem HOST = {
    host_open,   ::close,      ::read,   ::write,    ::writev,  ::lseek,  ::ftruncate,    ::fstat,
    ::stat,      ::lstat,      host_ofd_lock, ::fsync, ::syncfs, ::futimens, ::chmod,     host_unlink,
    ::rename,    ::mkdir,      ::rmdir,  ::access,   host_list_dir, host_getcwd, ::chdir, host_realpath,
    host_crash,  true,          host_each_name, ::pread, ::pwrite, ::pwritev,
};

const FileSystem* g_in_use = &HOST;

}  // namespace

const FileSystem& fs() { return *g_in_use; }

const FileSystem& host_fs() { return HOST; }

void use_fs(const FileSystem* table) {
    g_in_use = table != nullptr ? table : &HOST;
    forget_handles();
    reload_drives();
}

}  // namespace plat::detail
