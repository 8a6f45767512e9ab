// A file system in memory beneath the platform layer, for tests and fuzz
// targets only: no program links it. Installed, it takes the place of the
// host's files and directories beneath every call of platform.h, so that
// path texts, drives, sharing, the read-only attribute, the directory index
// and the fault seam all work as they do on the host, at memory speed.
//
// What it promises, for everything the programs use:
//   - the host's results and errno values for opens (read, write, create,
//     exclusive create, truncate), reads, writes, gathered writes, seeks past
//     the end (the gap reads as zeros), truncation, status, renames
//     (replacing a file, a directory over an empty one, never a directory
//     into itself), deletes, directory create and remove (not empty, not a
//     directory, missing), directory listing, the working directory (which
//     follows a rename of it), and paths with "." and "..";
//   - names as the host keeps them: any bytes but '/' and NUL, compared
//     exactly (the layer above does the folding);
//   - modification and change times in nanoseconds that move forward at
//     every change, so that directory indexes revalidate as on the host;
//     file times set by the layer are kept;
//   - descriptors numbered as the host numbers them: a new one takes the
//     lowest number free (from 3 on), so that a closed one's number comes
//     back;
//   - open-file-description byte-range locks with the host's conflict rules,
//     so that sharing between opens is refused and granted as on the host;
//   - durability: each change is remembered as not yet durable until a sync
//     covers it (sync_file: the file's data and attributes; sync_entry: the
//     names of the file's directory, with those of any directory a rename
//     among them shares; sync_volume: everything), and a power cut leaves
//     the durable state with none, or a prefix in order, of the changes
//     that were not (or, asked, every change of names and none of data).
//     Nothing is written out here that no sync asked for, as hosts do all
//     the time: a cut that keeps none of the pending changes loses all that
//     a host could lose.
// What it does not do:
//   - permissions: every call acts as the host's superuser would (the
//     read-only attribute is still enforced, by the layer above);
//   - symbolic links, hard links, devices, other processes: each process
//     has its own tree, and a child program cannot be started from it
//     (run_child fails);
//   - running out of space, and access times; but a file never grows past
//     a limit (set_file_size_limit, 256 MiB unless set): a write or
//     truncation beyond it fails with EFBIG, where the host would make a
//     sparse file, so that an offset from damaged data cannot take all the
//     memory.
// The console, settings and child programs stay the host's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::memfs {

// Puts the memory file system beneath the layer: an empty tree holding the
// root directory, which is the working directory. The drive table is read
// again (C: is the root unless the environment maps it elsewhere; a
// mapped directory must exist in memory to be available, so make it and
// then call plat::reload_settings()).
void install();
// The host's file system again; the memory tree is dropped.
void uninstall();
bool installed();

// Empties the tree cheaply, between two inputs of a fuzz target: every file,
// open handle and change not yet durable goes. The directories of the
// available drives and the working directory are made again, empty.
void reset();

// Whether writes are remembered for power cuts (on by default). A fuzz
// target that never cuts the power turns it off for speed: its writes then
// go straight into the files, with no copy kept for a cut.
void set_durability_tracking(bool on);

// The size no file may grow past (see above).
void set_file_size_limit(long long bytes);

// ---------------------------------------------------------------------------
// The tree by host path ("/srv/po/X.DAT", relative to the working directory
// when not absolute), as another program or a test sets it up and reads it
// back: not seen by the fault seam, and durable at once.

bool put_host(std::string_view path, std::string_view bytes);  // makes the directories on the way
bool get_host(std::string_view path, std::string& bytes);
bool make_dirs(std::string_view path);
bool exists(std::string_view path);
bool is_dir(std::string_view path);
bool remove_tree(std::string_view path);
bool rename_host(std::string_view from, std::string_view to);
// The permission bits of a file or directory, -1 when missing.
int mode(std::string_view path);
bool set_mode(std::string_view path, int mode);
// The modification time in seconds since 1970; false when missing.
bool time_of(std::string_view path, long long& seconds);
bool set_time(std::string_view path, long long seconds);
bool set_cwd(std::string_view path);
std::string cwd();
// Every file and directory below root, sorted, directories with a
// trailing '/', as ts::list_tree lists a host tree.
std::vector<std::string> list_tree(std::string_view root);

// The same by the system's path texts ("F:\PO\GLB\ACCESS.GLB"), for fuzz
// targets: directories missing on the way are made (in upper case) and the
// file takes its name in upper case when new.
bool put_file(std::string_view path_text, std::string_view bytes);
bool get_file(std::string_view path_text, std::string& bytes);

// Copies a host directory's tree (directories, files, their permission bits
// and modification times) into the memory tree at mem_dir, durable; and the
// memory tree at mem_dir out to a host directory, whose old contents go.
bool load(const std::string& host_dir, const std::string& mem_dir);
bool save(const std::string& mem_dir, const std::string& host_dir);

// ---------------------------------------------------------------------------
// Power cuts

// Syncs seen since install or reset (every sync_file, sync_entry and
// sync_volume of the layer), and changes not yet durable now.
long sync_count();
long pending_changes();

// Drops every change that is not durable but the first keep of them, in
// the order they were made (keep < 0: all stay, as after a kill). With
// names_stay the later changes of names (creates, renames, deletes) stay
// as well, in order, and only their data and attribute changes are lost, as
// a file system that commits names before data can leave it. Every open
// handle is gone afterwards, as after a restart; what is left is durable.
void cut_power(long keep = 0, bool names_stay = false);

// A cut within a run: before the at_sync-th sync takes effect (0: never),
// or at the fault seam's crash point (KORVANI_FAULT crash:n) when
// at_crash, the power is cut keeping keep changes, save_from is written
// out to the host directory save_to (when both are set), a line
// "power cut: sync S, N pending, K kept" goes to standard error (S the syncs
// counted, the one cut before included), and the process ends as the crash
// point ends it (SIGKILL).
struct CutPlan {
    long at_sync = 0;
    bool at_crash = false;
    long keep = 0;
    int keep_percent = -1;  // 0 to 100: that share of the pending changes (rounded down) instead of keep
    bool names_stay = false;  // as for cut_power
    std::string save_from, save_to;
};
void arm_cut(const CutPlan& plan);
// The armed plan's cut at once (whatever its at_sync and at_crash): the
// power goes just after the last change, with what is not durable dropped.
void cut_now();

}  // namespace plat::memfs
