// The old disk-operating-system services that the Korvani programs rely on,
// given on Linux: drive letters with per-drive current directories, files with
// access-and-sharing modes and the read-only attribute, directory search,
// a raw keyboard, child programs, country information and settings.
//
// Everything above this layer works with the system's own path texts
// (F:\PO\MAI\MAF\0000001F.MAI); the layer turns them into host paths at each
// call. No other folder includes a POSIX header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// ---------------------------------------------------------------------------
// Start-up and settings

struct Settings {
    uint8_t scramble_key[8];      // KORVANI_SCRAMBLE_KEY, 8 bytes, default GoqTzehW
    std::string admin_pw;         // KORVANI_ADMIN_PW, 1 to 8 characters, default MAILROOM
    std::string support_dial_pw;  // KORVANI_SUPPORT_DIAL_PW, default kelp
    uint8_t v1_mask;              // KORVANI_V1_MASK, decimal or 0x hex, 0 to 255, default 0x6B
    bool v1_mask_set;             // KORVANI_V1_MASK was given (update finds the mask otherwise)
    bool trace;                   // KORVANI_TRACE=1 turns on the mail reader's trace (0 or 1)
};
// The passwords may hold no control character; the dial password is 1 to 64
// characters, so that the dial script it goes into keeps within its field.
// A value that is set but empty is malformed where the setting needs text.

// Reads the settings and the drive table once and checks that the host working
// directory lies under an available drive. On a malformed setting (the
// country settings and KORVANI_FAULT included) or a working directory under
// no drive it prints a clear message on standard output and ends the program
// with failure_exit_code. It also installs the interrupt handling of the
// console and the restoring of the terminal at exit and on SIGTERM, SIGHUP,
// SIGQUIT and SIGPIPE. Every program calls it first.
void startup(int failure_exit_code);

// The settings read by startup() (read on first use when startup() was not
// called, as in unit tests, where a malformed value keeps its default).
// reload_settings() reads the settings, the country settings and the drive
// table from the environment again.
const Settings& settings();
void reload_settings();

// ---------------------------------------------------------------------------
// Drives and paths

// The current drive's letter, upper case ('C'); '\0' when the host working
// directory lies under no available drive (startup() does not let a program
// run so).
char current_drive();

// The current directory of drive letter (either case), as the old system gave
// it: below the root, without a leading backslash, "" at the root. False when
// the drive is not available.
bool drive_current_dir(char letter, std::string& dir);

// The current drive and its current directory as one text: "F:\PO", or "F:\"
// when the drive stands at its root.
std::string current_directory_text();

// Makes a directory current on its drive. For the current drive this changes
// the host working directory; for another drive it changes that drive's
// current directory only (the current drive stays). False when the path names
// no directory.
bool change_dir(std::string_view path);

// The layer keeps the host working directory from the first call that needs
// it and takes change_dir's changes of it; code that changes it behind the
// layer (a test's own chdir) calls this right after, so that the next path
// starts from the new one.
void working_dir_changed();

// Every '/' of a typed answer or command-line path becomes '\'. (The layer
// itself takes '/' as a separator too, since no host name can hold one.)
std::string backslashes(std::string_view text);

// The host path a path text stands for, every existing component matched
// without regard to case (a missing last component is kept as given). False
// when the drive is not available or a directory on the way is missing.
bool host_path(std::string_view path, std::string& host);

// ---------------------------------------------------------------------------
// Files

// Access in bits 0-2 (0 read, 1 write, 2 read and write); sharing in bits 4-6
// (0 compatibility, 1 deny read and write, 2 deny write, 3 deny read, 4 deny
// none).
constexpr int ACCESS_READ = 0x00;
constexpr int ACCESS_WRITE = 0x01;
constexpr int ACCESS_READ_WRITE = 0x02;
constexpr int SHARE_COMPAT = 0x00;
constexpr int SHARE_DENY_ALL = 0x10;
constexpr int SHARE_DENY_WRITE = 0x20;
constexpr int SHARE_DENY_READ = 0x30;
constexpr int SHARE_DENY_NONE = 0x40;

constexpr int SEEK_FROM_START = 0;
constexpr int SEEK_FROM_CURRENT = 1;
constexpr int SEEK_FROM_END = 2;

// Handle > 0, or -1 when the file is missing, is a directory, is read-only and
// write access was asked, the code names no access or sharing, or another
// open's sharing forbids it (at once, no waiting). Handles are not inherited
// by child programs. Sharing is enforced between every two opens, in one
// process or in two, with the locks described in files.cpp.
int open_file(std::string_view path, int access_and_sharing);

// Creates a file, or truncates an existing one to 0 bytes, open for reading
// and writing (compatibility sharing). A new file gets its name in upper case
// and normal attributes. -1 when the file is read-only, the directory is
// missing, another open forbids it, or the fault seam refuses the create.
int create_file(std::string_view path);

// Byte count, or -1. A handle opened without read (write) access refuses to
// read (write).
long read_file(int handle, void* buffer, long count);
long write_file(int handle, const void* buffer, long count);

// Writes pieces one after another, in as few host calls as it takes, with
// the same result on disk as one write_file call per piece: each piece counts
// as one write (and one change) for the fault seam, and what comes before a
// refused or shortened piece is written. The number of pieces written whole;
// fewer than count when one failed or came out short.
struct WritePiece {
    const void* data;
    long count;
};
long write_pieces(int handle, const WritePiece* pieces, long count);

// New position from the start, or -1.
long seek_file(int handle, long offset, int origin);

bool close_file(int handle);

// Holds a handle and closes it when it goes out of scope (a handle of 0 or
// less is none), so that no way out of an operation leaves a file open.
// close() closes it earlier, for a caller that needs to know whether the
// close succeeded (the last of a written file's data may only reach the disk
// then); release() hands the handle on to an owner that closes it itself.
struct FileGuard {
    int handle = 0;
    FileGuard() = default;
    explicit FileGuard(int h) : handle(h) {}
    ~FileGuard() { close(); }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    FileGuard(FileGuard&& other) noexcept : handle(other.handle) { other.handle = 0; }
    FileGuard& operator=(FileGuard&& other) noexcept {
        if (this != &other) {
            close();
            handle = other.handle;
            other.handle = 0;
        }
        return *this;
    }
    bool is_open() const { return handle > 0; }
    // True when the handle was open and closed cleanly.
    bool close() {
        if (handle <= 0) return false;
        const bool closed = close_file(handle);
        handle = 0;
        return closed;
    }
    int release() {
        const int h = handle;
        handle = 0;
        return h;
    }
};

// False when the file is missing, is read-only, or is a directory.
bool delete_file(std::string_view path);

// Gives the file (or directory) from the name to, replacing a file of that
// name as the host does, in one step: after any crash the target is either
// the old file or the new one. A new name gets its last component in upper
// case. False when from is missing, to's directory is missing, or the two lie
// on different host file systems.
bool rename_file(std::string_view from, std::string_view to);

// Durability: sync_file writes the open file's data to the disk;
// sync_entry makes a file's (or directory's) name in its directory durable,
// so that a file published under its real name survives a power cut;
// sync_volume writes everything cached for the host file system that holds
// the path, one call for all that a step published.
bool sync_file(int handle);
bool sync_entry(std::string_view path);
bool sync_volume(std::string_view path);

// Files deleted once the volume that holds them is durable, in batches. A
// batch handed to delete_after_sync is deleted, in its order, after a
// sync_volume of volume that begins after the hand-off; a batch whose sync
// fails is kept whole, and so is every batch handed after it until a
// hand-off or wait_deletes_after_sync has told of the failure. On the host the sync and
// the deletes run on a thread of the layer while the caller goes on; at most
// one batch is in hand there, so a hand-off first waits for the one before.
// Where the results must follow a counted order (the fault seam was armed or
// cleared in this process, KORVANI_FAULT is set, or another file system is
// in use) the hand-off does the same work itself before it returns.
//
// delete_after_sync returns false when a sync not yet told of failed (on
// the layer's thread the batch before this one, in order this one): then
// this batch is not deleted. The paths are
// resolved at the hand-off; one that names no file, a directory or a
// read-only file is passed over, as delete_file does. A delete that fails is
// passed over too; its reason becomes last_error_text at the next wait.
bool delete_after_sync(std::string_view volume, const std::vector<std::string>& paths);
// Waits until the batch in hand (if any) is synced and deleted; false when
// its sync failed (it is kept). Counted as one failed call then.
bool wait_deletes_after_sync();
// Whether delete_after_sync leaves the work to the layer's thread.
bool deletes_after_sync_in_background();

// New files written on threads of the layer while the caller goes on. A
// file handed to write_new_file_later is created (it must not be there: a
// file of that name in any spelling is left alone and told as Exists), takes
// the bytes and is closed, as create_file, one write and close_file would do
// it; wait_new_file waits for it and tells how it went. Until then the caller
// must not use that name. Only on the host, with the fault seam not in use
// (see delete_after_sync): new_files_in_background() is false otherwise, and
// write_new_file_later then hands nothing (it returns 0) and the caller
// writes the file itself; so it does for a path that leads to no
// directory. A failure counts as one failed call at the wait
// (a path that leads to no directory does not, as for create_file), and its
// reason becomes last_error_text.
enum class NewFileOutcome { Written, Exists, CreateFailed, WriteFailed, CloseFailed };
struct NewFileResult {
    NewFileOutcome outcome = NewFileOutcome::CreateFailed;
    long written = 0;  // bytes that reached the file
    std::vector<uint8_t> bytes;  // Exists: the bytes handed, given back
};
bool new_files_in_background();
long write_new_file_later(std::string_view path, std::vector<uint8_t> bytes);
NewFileResult wait_new_file(long ticket);

// The read-only attribute: 1 set, 0 clear, -1 no such file.
int get_read_only(std::string_view path);
bool set_read_only(std::string_view path, bool read_only);

// The file's date and time of last change in the packed forms of the old
// system (date: bits 9-15 year - 1980, 5-8 month, 0-4 day; time: bits 11-15
// hour, 5-10 minute, 0-4 seconds / 2).
bool get_file_time(int handle, uint16_t& date, uint16_t& time);
bool set_file_time(int handle, uint16_t date, uint16_t time);

// ---------------------------------------------------------------------------
// Directories and directory search

bool make_dir(std::string_view path);  // the new name in upper case
// The same, keeping the case of the last component as given (the target
// directories that an administrator names).
bool make_dir_keep_case(std::string_view path);
bool remove_dir(std::string_view path);  // false when not empty or missing

// True when the path names a directory that the host lets this program create
// files in. Nothing is created; on false, last_error_text() tells why ("not a
// directory", "permission denied", "read-only file system").
bool dir_takes_files(std::string_view path);

constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;

struct FindEntry {
    uint8_t attributes = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
    std::string name;  // upper case, without the directory
};

// The search state. Each search has its own, so a nested search never
// disturbs an outer one (the old system's saved and restored search state).
struct FindState {
    std::vector<FindEntry> entries;
    size_t next = 0;
    FindEntry entry;  // the entry found last
    // Host names that matched but were not reported because no name of the
    // old system can hold them (one holding a backslash, "/", ":" or a control character): such
    // a file is left alone by every program.
    size_t unlisted = 0;
};

// Finds the first entry matching a pattern (a path whose last component may
// hold * and ?; names are compared without regard to case; a pattern ending
// in ".*" also matches a name without extension, so "*.*" matches all).
// Ordinary and read-only files are always included; hidden, system and
// directory entries only when the mask asks for each of their kinds. A search
// that includes directories reports "." and ".." first, in every directory
// but a drive's root; the other entries follow in order of their upper-case
// names. Only files and directories are reported; the archive attribute is
// never set. The entries are taken when the search starts; nothing is cached
// across searches.
bool find_first(std::string_view pattern, uint8_t attribute_mask, FindState& state);
bool find_next(FindState& state);
// The first entry find_first would report for a plain name (no wildcards),
// without a look at the directory's index when the name's upper-case
// spelling is there: an entry that another spelling of the name also has
// could come first just as well. False when find_first finds nothing.
bool find_plain(std::string_view path, uint8_t attribute_mask, FindEntry& entry);

// ---------------------------------------------------------------------------
// Console

enum class Input { Ok, End, Interrupted };

// One key without echo, after discarding the keys already waiting. Enter is
// '\r'. When standard input is not a terminal the next input line is taken and
// its first character used (an empty line is Enter). End when the input has
// ended; Interrupted after the interrupt key, with the terminal put back as it
// was.
Input read_key(char& key);

// One line from standard input, without its line end (a carriage return
// before the newline goes too), with the terminal's own editing and echo.
// Never reads past the end of the line, so a child program started next reads
// the rest of the same input. A last line without a newline is still a line;
// End when the input has ended before it; Interrupted as for read_key. Once
// the interrupt key has been pressed, every later key or line read returns
// Interrupted at once.
Input read_line(std::string& line);

// Writes the text to standard output in one piece.
void write_out(std::string_view text);
// The same on standard error, for what the programs add to the design's own
// texts (reasons, progress, tallies).
void write_err(std::string_view text);

// While one is held, the texts of write_out are gathered (up to 4 KiB) and
// written together; the same bytes in the same order. What is gathered is
// written when the last guard goes, before anything on standard error,
// before a key or line is read, before a child program starts, when the
// fault seam ends the process, at exit and on a terminating signal; and at
// once by flush_out().
struct OutGather {
    OutGather();
    ~OutGather();
    OutGather(const OutGather&) = delete;
    OutGather& operator=(const OutGather&) = delete;
};
void flush_out();

// While one is held, the texts of write_out are added to into instead of
// being written (nor are they told to the observers below): for lines that
// must come after others not yet written. The caller writes them later with
// write_out.
struct OutCapture {
    explicit OutCapture(std::string& into);
    ~OutCapture();
    OutCapture(const OutCapture&) = delete;
    OutCapture& operator=(const OutCapture&) = delete;

private:
    std::string* previous_;
};

// Called with every text just before write_out writes it and just after
// (nullptr: none), so that a line of standard error on the same terminal can
// make way for it and come back.
using OutObserver = void (*)(std::string_view text);
void set_out_observer(OutObserver before, OutObserver after);

// Whether standard error is a terminal.
bool stderr_is_terminal();

bool stdin_is_terminal();

// True once the interrupt key has been pressed (also outside a key read).
bool interrupted();

// Puts the terminal back as the program found it. Safe to call at any time;
// the layer also does it on every way out it sees.
void restore_terminal();

// ---------------------------------------------------------------------------
// Host errors

// The host's reason for the last failed call that would have changed the
// tree (a create, a write, a delete, a rename or a new directory), in words
// ("permission denied", "no space left on device"); "" when none failed
// since the start or the last clear.
std::string last_error_text();
void clear_last_error();

// How many calls of this run failed as calls, since the start: a read, write,
// create, rename or sync that the host (or the fault seam) refused or cut
// short, an open refused because another open holds the file, and an
// allocation the fault seam refused. A caller
// whose work failed tells by the count whether one of its own calls failed,
// which another run need not meet, or whether what it read is what failed.
long failed_calls();

// ---------------------------------------------------------------------------
// Child programs

// Starts a program (a path text, translated like any other) with the given
// arguments, without a shell, and waits for it. The interrupt key is ignored
// while the child runs, so that the child can put the terminal back itself.
// Returns -1 when the child cannot be started; 0 when it was ended by a
// signal; otherwise its exit code (0 to 255).
int run_child(std::string_view program, const std::vector<std::string>& arguments);

// ---------------------------------------------------------------------------
// Country information

// 0 month-day-year, 1 day-month-year, 2 year-month-day; from the locale's date
// format, KORVANI_DATE_FORMAT when set.
int date_format_code();
// The date separator (one character), KORVANI_DATE_SEP when set.
std::string date_separator();

// ---------------------------------------------------------------------------
// Fault seam for tests

enum class FaultOp { Read, Write, Create, Alloc, Change, Rename, Sync };
enum class FaultKind { Fail, Short, Crash };

// Makes the nth operation of this kind from now (1 = the next one) fail: a
// read returns -1 (Fail) or fewer bytes than asked (Short); a write returns -1
// or writes fewer bytes; a create is refused; an allocation reports no memory.
// A whole program run is armed with the environment variable KORVANI_FAULT,
// read by startup() only when it is set: a comma-separated list of
// op:n[:short] or op:n:fail, such as "write:3:short,create:2" (op one of
// read, write, create, alloc; n from 1; short for read and write only). An
// empty value arms nothing; a malformed one stops the program like any
// malformed setting. A short read or write moves half the bytes asked.
// Counting starts anew for the op that is armed.
//
// Change counts every call that changes the tree: write, create, delete,
// rename, directory create and remove, attribute and time change. Armed
// with Crash ("crash:n" in KORVANI_FAULT) the process ends at once, killed
// by SIGKILL, on entry of the nth such call: nothing more is written and no
// exit handler runs, as when the power goes or the process is killed. The
// item "count" makes a program run print, when it exits, the operations of
// each kind that it made on standard error, as the one line
// "fault seam: changes N reads N writes N creates N", so that a test knows
// how many points there are to sweep.
//
// Rename ("rename:n") makes the nth rename fail as a host refusing it would
// (a target on another file system), leaving both names as they were.
//
// Sync ("sync:n") makes the nth sync (sync_file, sync_entry, sync_volume)
// fail as a host that could not write its cache back would; "count" then
// adds " syncs N" to its line when the run made any.
//
// Arming or clearing the seam in a process, or setting KORVANI_FAULT for a
// run, also keeps every operation on the calling thread in the order the
// program makes it (see delete_after_sync), so that the counts are the same
// on every run.
void fault_arm(FaultOp op, long nth, FaultKind kind = FaultKind::Fail);
void fault_clear();
// Operations of this kind seen since the last arm or clear.
long fault_count(FaultOp op);

// Code that allocates a buffer whose failure it must report asks the seam
// first; true means "behave as if no memory was available".
bool fault_alloc();

}  // namespace plat
