// What a run of update tells on standard error beside the design's transcript:
// a progress line while it converts (on a terminal only), the host's reason
// after a failure the transcript reports, and a tally after the last line.
// The transcript itself is watched, not changed: its fixed texts say what
// each step did.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "update/dirs.h"
#include "update/journal.h"
#include "update/state.h"

namespace upd::report {

// What the run did, as counted from its transcript and, at the end, from the
// version 2.0 tree.
struct Tally {
    int mailbags = 0;
    long letters = 0;
    long attachments = 0;
    long accounts = 0;
    long personal_aliases = 0;
    long groups = 0;
    std::map<std::string, long> entries_dropped;  // by reason
    std::map<std::string, long> aliases_dropped;
    long groups_passed_over = 0;
    long attachments_missing = 0;
    long warnings = 0;
    std::vector<std::string> programs_not_copied;
    int files_kept = 0;
    int files_left = 0;
    long names_left_in_place = 0;  // host names no old-system name can be
    std::string holding_dir;       // full path text, "" when none
    std::string manifest;          // full path text, "" when none
};

// Follows the transcript from the program's start, so that the progress
// line knows where the transcript's cursor stands.
void follow();
// Starts watching the transcript of the run (its data directory gives the
// full paths in messages); progress is drawn only when standard error is a
// terminal.
void begin(const RunState& st);
// A message of the run's own on standard error, on a line of its own.
void say(const std::string& text);
// How many version 1.0 mailbags and letters the conversion will walk.
void set_totals(int mailbags, long letters);
// The run is about to copy the programs: the progress line goes for good.
void copying_programs();
// What clear_db_root kept: the list of every file in the holding directory
// (the one a stopped run chose, as the run's journal names it, too, when this
// run had nothing left to move) is published whole in it, each file with why
// it was kept (groups_passed_over: the conversion passed a group over). False
// when the list could not be written (the journal then stays, so that the
// next run writes it).
bool kept(const ClearResult& result, const Journal& journal, bool groups_passed_over);
// The conversion left pieces of those steps for the next run: the tally says
// so when the run completes.
void unfinished_steps(const std::set<int>& steps);
// After the last line: the tally on standard error (nothing when begin was
// never called, as for a run that ended in the dialogue).
void end(int exit_code);

const Tally& tally();

// The reason a kept file of that name was kept, for the manifest.
std::string kept_reason(std::string_view name, bool groups_passed_over);

// The manifest's name in the holding directory: it begins with ".", which no
// file that is kept can (hidden files stay where they are), so it never takes
// a kept file's place.
constexpr const char* MANIFEST_NAME = ".MANIFEST";

}  // namespace upd::report
