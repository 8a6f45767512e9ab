// The files the fuzz targets work on: one data directory per process, and
// files put into it and read back as bytes. The code under test reaches them
// through the platform layer as the programs do; where they live (in the
// platform's memory file system when the build has it, else on the host) is
// chosen here only. The target's own puts and gets are never seen by the
// fault seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fz {

using Bytes = std::vector<uint8_t>;

// The data directory as a path text (C:\...), made once per process with the
// subdirectories the database files live in (GLB, NME, GRP, MEM, MBG, KEY,
// MAI, ATT, USR, XTN).
const std::string& data_dir();
// A path text below the data directory: "GRP\\ADMIN.GRP".
std::string path(const std::string& rel);

// Makes the data directory the current directory (update works in it) for
// as long as it lives, and the one before it current again afterwards: on the
// host that is the process's working directory, which libFuzzer needs back
// to write its corpus between two inputs.
struct InDataDir {
    InDataDir();
    ~InDataDir();
    InDataDir(const InDataDir&) = delete;
    InDataDir& operator=(const InDataDir&) = delete;
    std::string before;
};

// Deletes every ordinary file of the data directory and of its
// subdirectories, so that each input starts from the same tree.
void clear_data_dir();

// Writes the file whole; any failure ends the run, since the target could
// not tell what it tests.
void put(const std::string& rel, const uint8_t* data, size_t size);
inline void put(const std::string& rel, const Bytes& bytes) { put(rel, bytes.data(), bytes.size()); }
// The whole file, or ends the run when it cannot be read.
Bytes get(const std::string& rel);
// Writes a file into the data directory under a host name of any bytes, as
// another program could leave it (one holding a backslash, a colon or a
// control character, in any case). False, with nothing made, when no host
// name can be that (empty, ".", "..", too long, or holding '/' or NUL) or a
// subdirectory of the data directory has it.
bool put_host_name(const std::string& name, const Bytes& bytes);

// Stops the run as a finding (libFuzzer reports it with the input).
[[noreturn]] void fail(const char* what);
inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

}  // namespace fz
