// The distribution-disk copier: asks for each distribution disk in turn,
// recognises it by its probe file, and copies its files into the executables
// directory or the data directory's GLB, TPL or HLP subdirectory, read-only.
// pogen and update link it; the program of the options it is given decides
// the progress text, the buffer size, whether a read-only destination is
// cleared first and whether a failure removes the installation.
#pragma once

#include <string_view>

#include "dblib/dbfile.h"

namespace copier {

// Why copy_distribution stopped.
enum class Outcome {
    Done,          // every group worked through (single files may have failed to copy)
    WriteFailure,  // "Error in writing %s" printed
    InputEnded,    // the input ended while a key was awaited at a disk prompt
    Interrupted,   // the interrupt key, at a disk prompt or between two files
};

// True when every group was worked through; false after a write failure (pogen
// has then removed the installation) or when the input ended or was
// interrupted at a disk prompt (the message printed; pogen has removed the
// installation).
bool copy_distribution(const db::Options& options, std::string_view source, std::string_view exe_dir,
                       std::string_view data_dir);

// The same, telling the caller why it stopped: true exactly when outcome is
// Outcome::Done. The terminal has been put back in every case.
bool copy_distribution(const db::Options& options, std::string_view source, std::string_view exe_dir,
                       std::string_view data_dir, Outcome& outcome);

// How a copy of one file ended: copied; not copied (the source missing or
// unreadable, the destination not created, no buffer), which the copier
// reports and goes on after; or a write that failed, which stops it.
enum class FileCopy { Copied, NotCopied, WriteFailed };
FileCopy copy_file(const db::Options& options, std::string_view destination, std::string_view source);

// The buffer copy_file reads and writes through in each program.
constexpr long POGEN_COPY_BUFFER = 30000;
constexpr long UPDATE_COPY_BUFFER = 4096;

}  // namespace copier
