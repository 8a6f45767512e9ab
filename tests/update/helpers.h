// Shared by the updater's tests: a reference scrambler written from the
// algorithm, an in-process working directory, and fixtures for whole runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport.h"

namespace updt {

using ts::Bytes;

// Scrambles bytes as one stream from a fresh reset under key (8 bytes).
Bytes reference_scramble(const Bytes& plain, const std::string& key = "GoqTzehW");
// XORs every byte with the mask.
Bytes masked(Bytes bytes, uint8_t mask);
// Bytes 0, 1, 2 ... of the given length, offset by seed.
Bytes pattern(size_t size, uint8_t seed = 0);

// Makes dir the current directory for the life of the object (the platform's
// current drive is C:, which stands for "/" in-process).
struct InDir {
    explicit InDir(const std::string& host_dir);
    ~InDir();
    std::string previous;
};

// The path text of a host path on drive C: ("/tmp/x" gives "\tmp\x").
std::string c_path(const std::string& host_path);

// Captures what a piece of in-process code writes to standard output.
struct CaptureOut {
    CaptureOut();
    std::string take();
};

// The fifty subdirectories, as host paths relative to a data directory.
std::vector<std::string> db_dir_names();

// A scratch volume mapped to drive F: holding the data directory PO and the
// executables directory EXE, with the sample distribution in drive A:.
struct Volume {
    ts::ScratchDir root;
    std::string po() const { return root / "PO"; }
    std::string exe() const { return root / "EXE"; }
    ts::Env env(ts::Env extra = {}) const;
    // update run in PO with -DA and the answers, one per line.
    ts::RunResult update(const std::string& input, ts::Env extra = {}) const;
};

// A version 2.0 postoffice made by the built pogen: the fifty subdirectories
// under PO, EXE, then pogen F:\EXE F:\PO <type> <network> <postoffice> A:.
void make_v2_postoffice(const Volume& v, const std::string& type_letter,
                        const std::string& network, const std::string& postoffice);

}  // namespace updt
