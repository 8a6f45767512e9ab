// Pieces shared by the sources of the platform layer; nothing outside
// platform/ includes this.
#pragma once

#include "platform/platform.h"
#include "platform/ascii.h"

struct stat;

#include <string>
#include <string_view>
#include <vector>

namespace plat::detail {

// A path text taken apart: its drive, the host directory of that drive, and
// the components below the drive's root with every existing one spelt as it
// is on disk.
struct Resolved {
    char drive = 0;
    std::string root;                     // host directory of the drive, no trailing '/'
    std::vector<std::string> components;  // below the root
    bool last_exists = false;             // the last component was found on disk
    bool last_looked_up = true;           // false: kept as given, not asked of the host (resolve_dir_of)
    unsigned last_mode = 0;               // its host mode from the lookup, 0 when not known
    std::string host() const;             // root + components
    void clear();                         // as a new one, keeping the list's room
    std::string parent_host() const;      // the same without the last component
};

// Splits and resolves a path text. With keep_last_raw the last component is
// neither looked up nor folded (".", ".." and wildcards stay as given), for
// directory searches. False when the drive is not available, a directory on
// the way is missing, or the text holds a NUL byte. The directories on the
// way may come from what earlier lookups found (see forget_known_dirs); the
// last component is always looked up.
bool resolve(std::string_view path, Resolved& out, bool keep_last_raw = false);
// The same with the directories on the way looked up and the last component
// kept as given, not asked of the host (last_exists false, last_looked_up
// false): for a call that tries the name itself first and falls back to
// resolve() when the host has no such name.
bool resolve_dir_of(std::string_view path, Resolved& out);

// The names of the host directory dir that match name without regard to case
// and are not all upper case (the caller tries the upper-case name itself),
// from the directory's index; false when there are none. dir_stat, when
// given, is the directory's status just taken.
bool index_lookup(const std::string& dir, std::string_view name, std::vector<std::string>& found,
                  const struct stat* dir_stat = nullptr, bool* dir_exists = nullptr);
// Whether an index of the directory is kept (it may be stale); asks the host
// nothing.
bool index_kept(const std::string& dir);
// The same answer as index_lookup from a kept index that is current, without
// scanning the directory when it is not: false then, and when the directory
// is not there (dir_exists false).
bool index_peek(const std::string& dir, std::string_view name, std::vector<std::string>& found, bool& dir_exists);

// Drops the directories that lookups remember on the way to a name (one was
// removed or renamed, or a directory expected was not there).
void forget_known_dirs();
// The same when host is one of the directories remembered.
void forget_known_dir(const std::string& host);

// Around each change the layer makes to a directory: before it, whether the
// directory's index is still current; after a change that succeeded, the
// index takes the name added or removed (either may be empty) and the
// directory's new times, or is dropped when it was not current.
bool index_before_change(const std::string& dir);
void index_after_change(const std::string& dir, bool was_current, std::string_view added, std::string_view removed);
// Every path resolved starts here: an index found current before it does not
// count as just checked for the changes that follow.
void index_new_call();

// Closes a path-only descriptor that the host's unlink kept of the file it
// unlinked, on one of the layer's own threads, so that the host frees the
// file's storage while the caller goes on (release.cpp).
void release_later(int fd);
// Returns once every descriptor handed to release_later is closed.
void release_wait();

// The host directory of an available drive (upper-case letter), "" otherwise.
std::string drive_root(char letter);

using plat::equal_no_case;
using plat::to_upper;

// Remembers errno as the reason of a failed change (last_error_text).
void note_host_error();
// Counts a call that failed as a call (failed_calls).
void note_failed_call();

// create_file without that: create_file clears errno, calls it and keeps
// the reason of a failure.
int create_file_host(std::string_view path);

// Time stamps in the old packed forms, in local time.
void pack_time(long long seconds, uint16_t& date, uint16_t& time);
bool unpack_time(uint16_t date, uint16_t time, long long& seconds);

// Asks the fault seam whether this operation is the one armed to fail.
// Returns true when it must fail and sets kind.
bool fault_hit(FaultOp op, FaultKind& kind);

// Every call that changes the tree passes here first: counts it, and ends
// the process when the seam is armed to crash at this one.
void change_point();

// True when the next change_point() is the one armed to end the process.
bool change_ends_process();

// True once the seam was armed or cleared in this process (or KORVANI_FAULT
// was set): work the layer would do on a thread of its own is then done on
// the caller's, in order, so that every count is the same on each run.
bool fault_seam_used();

// Deletes a regular file by its host path, dir/name, from a thread of the
// layer's own, keeping dir's index as the layer's own deletes do
// (dirindex.cpp); errno is the host's reason when it returns false.
bool index_guarded_unlink(const std::string& dir, const std::string& name, const std::string& host);
// Starts count threads of the layer's own running work(arg), with every
// signal blocked (so that the console's handlers run on the program's own
// thread); how many could be started.
int start_layer_threads(void (*work)(void*), void* arg, int count);

// Creates a new regular file, dir/name, exclusively (O_EXCL, read-write) from
// a thread of the layer's own, keeping dir's index the same way; the
// descriptor, or -1 with errno the host's reason.
int index_guarded_create(const std::string& dir, const std::string& name, const std::string& host);

// Writes a new file dir/name (name as on disk) with the bytes from a thread
// of the layer's own: the exclusive create, the sharing test of a create,
// the bytes in one write where the host takes them so, the close. written is
// what reached the file, error the host's reason for a failure.
NewFileOutcome write_new_host_file(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes,
                                   long& written, int& error);


// Parses KORVANI_FAULT; false with a message when malformed.
bool arm_from_text(std::string_view text, std::string& error);

// Date order (0 month-day-year, 1 day-month-year, 2 year-month-day) and
// separator of an strftime date format such as the locale's D_FMT; code and
// separator are left alone where the format does not tell.
void parse_date_format(std::string_view format, int& code, std::string& separator);

// Signal handling of the console, installed by startup().
void install_signal_handlers();

// Reads the drive table again from the environment (and the working
// directory from the host).
void reload_drives();

// The host working directory is asked again at the next path (it changed).
void forget_working_dir();

// The host path to hand to a host call: below the host working directory the
// part after it (the host then walks only the components below it), else the
// path itself. The pointer lives as long as host does.
const char* call_path(const std::string& host);

// Makes call_path hand whole paths for the calling thread: a thread of the
// layer's own neither reads the kept working directory nor depends on it.
void call_whole_paths();

// Drops every directory index (the drive table was read again).
void index_forget();

}  // namespace plat::detail
