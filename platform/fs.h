// The host's file system as the platform layer uses it: the few primitives
// that paths, the directory index, files with their sharing rules,
// directories and the directory search are built on. Everything the layer
// does to files goes through the table in use, which is the host's unless a
// test installs another (the in-memory one of platform/memfs.h), so that
// every rule of the layer above these calls is the same on both.
//
// Each entry behaves as the host call of its name: -1 (or false) with errno
// set on failure, the same errno values the host gives.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <string>
#include <vector>

namespace plat::detail {

struct FileSystem {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    ssize_t (*writev)(int fd, const struct iovec* pieces, int count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*ftruncate)(int fd, off_t size);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    // F_OFD_SETLK or F_OFD_GETLK on an open file description.
    int (*ofd_lock)(int fd, int command, struct flock* lock);
    int (*fsync)(int fd);
    int (*syncfs)(int fd);
    int (*futimens)(int fd, const struct timespec times[2]);
    int (*chmod)(const char* path, mode_t mode);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    int (*access)(const char* path, int how);
    // The names in a directory but "." and "..", in no particular order.
    bool (*list_dir)(const char* path, std::vector<std::string>& names);
    // The working directory, absolute; false when it cannot be told.
    bool (*getcwd)(std::string& cwd);
    int (*chdir)(const char* path);
    // The absolute path without ".", ".." or symbolic links, of something
    // that exists.
    bool (*realpath)(const char* path, std::string& real);
    // Ends the process at once, as a kill does: the fault seam's crash point.
    void (*crash)();
    // Whether child programs can be started from this file system's paths.
    bool runs_programs;
    // The same names as list_dir, handed to take one at a time instead of
    // gathered, for a directory of any size; nullptr where list_dir serves.
    bool (*each_name)(const char* path, void (*take)(void* context, const std::string& name), void* context) = nullptr;
    // Reads and writes at an offset, leaving the descriptor's own offset
    // alone; nullptr where the layer is to seek and then read or write.
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t at) = nullptr;
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t at) = nullptr;
    ssize_t (*pwritev)(int fd, const struct iovec* pieces, int count, off_t at) = nullptr;
};

// The table in use, and the host's own.
const FileSystem& fs();
const FileSystem& host_fs();

// Puts a table in use (nullptr: the host's) and forgets what the layer kept
// about the tree it used before: open handles, directory indexes, the
// directories on the way and the drive table.
void use_fs(const FileSystem* table);

// Drops every open handle of files.cpp without closing its descriptor (the
// file system they belong to is gone).
void forget_handles();

}  // namespace plat::detail
