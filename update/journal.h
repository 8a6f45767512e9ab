// The run's own state, kept in the data directory while a run changes the
// database, so that a run that was stopped (killed, power cut, a failed call)
// and is started again goes on from what the stopped run did instead of
// guessing it from the files:
//
//   kind      the version 1.0 database's kind, decided by the first run of a
//             conversion and never again from files the conversion deletes;
//   begun     the step that was begun last (the steps are numbered in the
//             order of the conversion's step table);
//   reached   the furthest step any run of the conversion began: a run that
//             stopped earlier than the one before it does not hide what that
//             one may have left in a later step;
//   done      the steps that completed;
//   holding   the holding directory, once chosen;
//   support   the identifiers drawn for the support entry, once drawn;
//   names     the postoffice and network names a single postoffice's first
//             run was given (letters already converted carry them);
//   unfinished the steps that have pieces a run could not finish because
//             one of its own calls failed (a read, a write, a create...): the
//             version 1.0 files of those pieces stay in place and the next
//             run takes them up.
//
// The journal is written whole under a temporary name and renamed into place,
// so after any stop it is either the old journal or the new one. It is
// removed when the run completes, and clearing the data directory never moves
// it (or its temporary file) into the holding directory.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "update/state.h"

namespace upd {

constexpr const char* JOURNAL_NAME = "UPDATE.JNL";
constexpr const char* JOURNAL_TEMP_NAME = "UPDATE.JN$";

// The version 1.0 files the step being run has retired and not yet deleted,
// in the order they were noted, with the same names in a set for
// is_retired, and the bytes their replacements took; and the names of the
// batch handed to the platform to delete after its sync (in_hand), which
// still stand until it is done. After a batch whose sync failed, every file
// the step retires stays (held) until the step ends.
struct RetiredFiles {
    std::vector<std::string> files;
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> in_hand;
    long bytes = 0;
    bool held = false;
};

// The journal of a run is read once by the driver and kept current by the
// steps it is handed to (nothing is read back from the file during a run).
// One that is not active stands for a step called on its own, outside a run
// that keeps a journal.
struct Journal {
    bool active = false;  // kept by this run (set by the driver; never written)
    int begun_before_run = -1;  // the furthest step a stopped run had begun (never written)
    std::set<int> unfinished_before_run;  // what the run before left unfinished (never written)
    bool has_kind = false;
    DbKind kind = DbKind::SinglePostoffice;
    int begun = -1;
    int reached = -1;
    std::set<int> done;
    std::string holding;
    std::string support_mailbag, support_xtn;
    std::string postoffice_name, network_name;
    std::set<int> unfinished;  // this run's, from the step it began
    RetiredFiles retired;  // by the step being run (never written)
};

// The journal of a stopped run; false when there is none (or it cannot be
// read as one).
bool read_journal(Journal& journal);

// Publishes the journal whole and durable. False when it could not be.
bool write_journal(const Journal& journal);

// The run completed: the journal goes.
void remove_journal();

// True for the journal's own names, which the clearing of the data
// directory leaves alone.
bool is_journal_file(std::string_view name);

// True when a stopped run had begun the step (or one after it): the step
// then finishes or takes back what that run left.
bool step_begun_before(const Journal& journal, int number);

// The temporary name a file is built under before it is renamed into place:
// its own name in its own directory with the last character of the
// extension turned into '$' (GRP\ADMIN.GRP is built as GRP\ADMIN.GR$).
std::string temp_name_of(std::string_view path);

// Writes whole to its real name through a temporary name in the same
// directory: after any stop the file is absent, as it was, or complete.
// The data of a new file is not synced here (the step that publishes files
// syncs the volume once at its end); one that replaces a file is synced
// before the rename.
bool publish_bytes(const std::string& path, const std::string& temp_path, const void* data, long size);

// Makes everything a step published durable, once, at the step's end.
// False when the host could not: the files the step retired then stay.
bool sync_step();

// A piece of the conversion that failed: whether one of this run's own calls
// failed while the watch stood (a failed or cut-short read, write, create,
// rename, sync, or an open another station refused), which a repeated run
// need not meet, or whether the piece failed on what it read, as it will on
// every run.
struct CallWatch {
    long at = plat::failed_calls();
    bool call_failed() const { return plat::failed_calls() != at; }
};

// The piece failed on a call of this run: the step being run is left
// unfinished. Its version 1.0 source stays in place (not retired, not moved
// to the holding directory), MASTER.MAI stays, the journal stays with the
// step, and the next run takes the piece up.
void leave_unfinished(Journal& journal);
// True when this run left a piece unfinished.
bool conversion_unfinished(const Journal& journal);

// A version 1.0 file whose contents stand in the tree goes once the step's
// sync has made them durable: retire() notes it, and the step's end deletes
// every file noted, after the sync. Outside a run that keeps a journal the
// file goes at once.
void retire(Journal& journal, const std::string& path);
// Waits for the batch the platform deletes after its sync (retire_in_batch),
// first thing at the step's end. False when its sync failed: it is kept,
// with every file retired after it, and the step is left unfinished.
bool wait_retired(Journal& journal);
void delete_retired(Journal& journal);
// The step's sync failed: the files noted stay where they are.
void keep_retired(Journal& journal);

// A step that retires a file for every piece (the mail: each letter, its
// attachments, each mailbag and its key) does not hold them all until its
// end: the files go in bounded batches. retire_in_batch notes the file, with
// the bytes its replacement took; once the batch holds RETIRE_BATCH_FILES
// files or RETIRE_BATCH_BYTES bytes, it is handed to the platform, which
// syncs what was published so far and then deletes the batch, in the order
// it was noted (plat::delete_after_sync), while the step goes on; a batch
// waits for the one before it. When a sync fails, that batch and every file
// the step retires after it stay, and the step is left unfinished: the step
// learns of it at the next hand-off or at its end (wait_retired). A file goes
// only after a sync that began after its replacement was written, also on a
// file system that makes names durable before data. KORVANI_RETIRE_BATCH=n
// (1 to 16383) makes a batch n files, for tests.
constexpr size_t RETIRE_BATCH_FILES = 16384;
constexpr long RETIRE_BATCH_BYTES = 256L << 20;
void retire_in_batch(Journal& journal, const std::string& path, long bytes);
// True while the file is noted and not yet deleted.
bool is_retired(const Journal& journal, const std::string& path);

}  // namespace upd
