/*
 * Follows the update through its own transcript and makes a progress line, messages and a closing
 * summary on standard error from it. The platform layer is given two hooks: observe takes the
 * progress line away before a text, and redraw afterwards recognises the text in count, adds it to
 * the Tally and draws the line again. They share the one Watch that watch() returns. begin resets
 * that state and makes counting active, and end prints the summary and stops it, so set_totals,
 * unfinished_steps and kept belong between the two.
 */
#include "update/report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "dblib/accounts.h"
#include "dblib/alias.h"
#include "dblib/dbfile.h"
#include "platform/platform.h"
#include "update/convert_internal.h"
#include "update/convert.h"
#include "update/journal.h"

namespace upd::report {

namespace {

// The state of one run's report. active lets redraw count texts, while progress merely allows the
// line to be drawn, so counting goes on when the line is switched off.
struct Watch {
    bool active = false;
    bool progress = false;  // standard error is a terminal and the run converts
    bool shown = false;     // the progress line stands below the transcript
    int column = 0;         // where the transcript's cursor stands
    std::string data_dir;
    std::string phase;
    int mailbags_total = 0;
    long letters_total = 0;
    int mailbag_now = 0;
    long letter_now = 0;
    bool in_mailbag = false;
    long entries_here = 0;    // entries of the current mailbag walked
    long dropped_before = 0;  // entries dropped before the current mailbag
    bool converting = false;  // the conversion has begun
    std::string copy_destination;  // of the program being copied
    std::string last_reason;       // the host's last refusal, once its step went on
    DbVersion version = DbVersion::V1;
    DbKind kind = DbKind::SinglePostoffice;
    std::set<int> unfinished;  // the steps the conversion left for the next run
    std::chrono::steady_clock::time_point started;
    Tally tally;
};

// Built on first use and kept for the life of the process; begin replaces the contents, so
// references to it stay valid.
Watch& watch() {
    static Watch w;
    return w;
}

// substr stops at the end of the text, so a text shorter than head compares unequal instead of
// reading past its end.
bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The text without the line breaks in front of it and behind it.
std::string_view bare(std::string_view text) {
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

// A backslash is added only where the directory lacks one: C:\MAIL and GLB\MASTER.GLB give
// C:\MAIL\GLB\MASTER.GLB. An empty data_dir leaves the name as it is.
std::string full_path(std::string_view name) {
    std::string where = watch().data_dir;
    if (!where.empty() && where.back() != '\\') where += "\\";
    return where + std::string(name);
}

void err(const std::string& text) { plat::write_err(text); }

// The attribute of the entry found is tested as well, so a plain file of that name does not pass
// for a directory.
bool is_directory(const std::string& name) {
    plat::FindState search;
    return plat::find_first(name, plat::ATTR_DIRECTORY, search) && (search.entry.attributes & plat::ATTR_DIRECTORY);
}

void draw();
void hide();

// A message of its own line. On a terminal it stands between the
// transcript's lines, as if it were one of them: the transcript's texts put
// their line breaks in front.
void say_line(const std::string& text) {
    Watch& w = watch();
    hide();
    if (plat::stderr_is_terminal()) {
        err("\r\n" + text);
        // After the line break the text starts at column 0, so its length is the column to which
        // hide must return the cursor.
        w.column = static_cast<int>(text.size());
    } else {
        err(text + "\n");
    }
    draw();
}

// Minutes are not folded into hours: 125 seconds read 2:05 and 3700 seconds read 61:40. The steady
// clock keeps a change of the system time out of the figure.
std::string elapsed() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - watch().started)
                 .count();
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", static_cast<long>(s / 60), static_cast<long>(s % 60));
    return text;
}

// Until the first mailbag begins the line has the phase alone; from then on the counts stay in it
// and the phase is added between and after mailbags. Example: "update: mailbag 2 of 5, letters 31
// of 80, 1:07 elapsed".
std::string progress_text() {
    Watch& w = watch();
    std::string text = "update: ";
    if (w.in_mailbag || w.mailbag_now > 0) {
        text += "mailbag " + std::to_string(w.mailbag_now) + " of " + std::to_string(w.mailbags_total) +
                ", letters " + std::to_string(w.letter_now) + " of " + std::to_string(w.letters_total);
        if (!w.in_mailbag && !w.phase.empty()) text += ", " + w.phase;
    } else {
        text += w.phase;
    }
    return text + ", " + elapsed() + " elapsed";
}

// Does nothing when the line already stands, so it may be called twice in a row, as happens when
// count prints a message and redraw then draws again.
void draw() {
    Watch& w = watch();
    // After the interrupt key the run's last words are its own.
    if (!w.progress || w.shown || plat::interrupted()) return;
    err("\r\n" + progress_text() + "\x1b[K");
    w.shown = true;
}

// The line goes and the cursor returns to where the transcript left it.
void hide() {
    Watch& w = watch();
    if (!w.shown) return;
    // Clears the progress line and goes up one row, undoing the line break that draw put in front.
    // Terminal columns count from 1, so a transcript column of 10 becomes ESC[11G; for column 0
    // the carriage return has done the work.
    std::string back = "\r\x1b[K\x1b[A";
    if (w.column > 0) back += "\x1b[" + std::to_string(w.column + 1) + "G";
    err(back);
    w.shown = false;
}

// Keeps the column as the terminal would move it: a line break returns to 0, a backspace goes back
// one but not below 0, and any other byte counts as one.
void follow_column(std::string_view text) {
    int& col = watch().column;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            col = 0;
        } else if (c == '\b') {
            if (col > 0) --col;
        } else {
            ++col;
        }
    }
}

long total(const std::map<std::string, long>& counts);

// Picks the singular for exactly 1, so 0 gives "0 letters". Without more the plural is one with an
// s; "personal alias" needs its own.
std::string counted(long n, const std::string& one, const std::string& more = "") {
    return std::to_string(n) + " " + (n == 1 ? one : more.empty() ? one + "s" : more);
}

// After a failure the transcript reports: the thing it names and the host's
// reason, when the host refused a change since the transcript's last text.
void tell_reason(const std::string& thing, const char* otherwise = nullptr) {
    // The error must still stand here, which is why redraw calls count before it clears the error.
    // With neither a host reason nor otherwise, no line is printed.
    std::string reason = plat::last_error_text();
    if (reason.empty() && otherwise == nullptr) return;
    say_line("update: " + thing + ": " + (reason.empty() ? std::string(otherwise) : reason));
}

// Matches the transcript by its wording, so a changed text elsewhere in the program must be
// changed here too, or it is no longer counted. The order of the branches matters: attachment
// lines are caught first with an empty branch so that they are not taken for letters, and the
// general "Unable to convert " test leaves the mail file form to its own branch, which also gives
// the reason.
void count(std::string_view text) {
    Watch& w = watch();
    Tally& t = w.tally;
    // bare removes only line breaks, so the two leading spaces of lines such as "  Transferring "
    // remain and belong to the heads compared below.
    std::string_view line = bare(text);
    if (starts_with(line, "Mailbag: ")) {
        unsigned long id = 0;
        int letters = 0, attachments = 0;
        // sscanf needs a terminated string, which a view does not promise. Unless all three
        // numbers are read the tally stays as it is, but the mailbag still ends.
        std::string copy(line);
        if (std::sscanf(copy.c_str(), "Mailbag: %lx     Number of Letters: %d     Number of Attachments: %d", &id,
                        &letters, &attachments) == 3) {
            ++t.mailbags;
            t.letters += letters;
            t.attachments += attachments;
            // An entry neither converted nor reported is a welcome letter
            // that could not be read, dropped without a word.
            long silent = w.entries_here - letters - (total(t.entries_dropped) - w.dropped_before);
            // Example: 10 entries walked, 7 letters converted and a dropped total that rose from 4
            // to 6 give 10 - 7 - 2 = 1 silent entry.
            if (silent > 0) t.entries_dropped["welcome letter unreadable"] += silent;
        }
        w.in_mailbag = false;
        w.phase.clear();
    } else if (starts_with(line, "  Transferring attachment ")) {
    } else if (starts_with(line, "  Transferring ")) {
        // 15 is the length of "  Transferring ", spaces included.
        std::string_view name = line.substr(15);
        // Twelve characters are an eight-character id and the extension. This test comes before
        // the in_mailbag one, so a new mailbag is not counted as a letter of the one before.
        if (ends_with(name, ".MBG") && name.size() == 12) {
            ++w.mailbag_now;
            w.in_mailbag = true;
            w.entries_here = 0;
            // The dropped total covers the whole run; this snapshot lets the mailbag's closing
            // line work out its own share.
            w.dropped_before = total(t.entries_dropped);
        } else if (w.in_mailbag) {
            ++w.letter_now;
            ++w.entries_here;
        } else if (ends_with(name, ".ALI")) {
            w.phase = "personal aliases";
        } else if (ends_with(name, ".USR") || ends_with(name, ".XTN")) {
            w.phase = "network files";
        } else if (starts_with(name, "GROUP.")) {
            w.phase = "groups";
        }
    } else if (starts_with(line, "Mail file ") && ends_with(line, " does not exist")) {
        ++t.entries_dropped["letter file missing"];
    } else if (starts_with(line, "Error! Unable to convert ")) {
        ++t.entries_dropped["letter unreadable"];
    } else if (starts_with(line, "Unable to convert ") && !starts_with(line, "Unable to convert mail file ")) {
        ++t.entries_dropped["letter or entry could not be written"];
    } else if (starts_with(line, "Attachment ") && ends_with(line, " does not exist")) {
        ++t.attachments_missing;
    } else if (line == "Duplicate alias found") {
        ++t.aliases_dropped["duplicate alias name"];
    } else if (line == "Error in group file") {
        ++t.groups_passed_over;
    } else if (starts_with(line, "Warning: ")) {
        ++t.warnings;
        tell_reason(std::string(line));
    } else if (starts_with(line, "Error in copying ") || starts_with(line, "Error in writing ")) {
        // Both heads are 17 characters long, so one offset yields the program's name for either.
        t.programs_not_copied.emplace_back(line.substr(17));
        tell_reason(w.copy_destination.empty() ? std::string(line.substr(17)) : w.copy_destination);
    } else if (starts_with(line, "Error in creating ") && ends_with(line, " subdirectory.")) {
        // 18 is the length of the head and 14 that of " subdirectory.": for "Error in creating NME
        // subdirectory." with 35 characters, 35 - 18 - 14 = 3 leaves NME.
        tell_reason(full_path(line.substr(18, line.size() - 18 - 14)), "cannot be created");
    } else if (line == "Unable to create MASTER.GLB") {
        tell_reason(full_path("GLB\\MASTER.GLB"));
    } else if (starts_with(line, "Unable to convert mail file ")) {
        ++t.entries_dropped["letter or entry could not be written"];
        tell_reason(full_path(line.substr(28)));
    } else if (line.find(" -> ") != std::string_view::npos) {
        // Remembered because a later copy error names the program alone, while its reason is to be
        // told with the destination.
        w.copy_destination = std::string(line.substr(line.find(" -> ") + 4));
    } else if (starts_with(line, "Creating database subdirectories in ")) {
        // From here on end treats the run as one that converted; before it the summary says that
        // nothing was converted.
        w.converting = true;
        w.phase = "creating subdirectories, listing mailbags";
    } else if (starts_with(line, "  >>TID.GLB generated")) {
        w.in_mailbag = false;
        w.phase = "accounts and control files";
    } else if (starts_with(line, "  >>GLOBAL.GLB generated")) {
        w.phase = "closing files";
    } else if (starts_with(line, "  >>INQUEUE.KEY generated")) {
        w.phase = "keeping what is left in the data directory";
    }
}

// Before a text of the transcript is written the progress line makes way.
void observe(std::string_view text) {
    // hide returns the cursor to the column recorded before this text, so the column may move on
    // only afterwards.
    hide();
    follow_column(text);
}

// Records in use of a file of records of size bytes, descrambled or not.
long records_where(const std::string& path, size_t size, bool scrambled, bool (*wanted)(const uint8_t*)) {
    // A file that cannot be opened counts as 0, and the count ends at the first read that does not
    // give a whole record.
    db::OpenFile file(db::open_record_file(path, db::access_code(plat::ACCESS_READ | plat::SHARE_DENY_NONE)));
    if (!file.is_open()) return 0;
    std::vector<uint8_t> rec(size);
    long n = 0;
    for (;;) {
        long got = scrambled ? db::read_scrambled(file.handle, rec.data(), static_cast<long>(size))
                             : plat::read_file(file.handle, rec.data(), static_cast<long>(size));
        if (got != static_cast<long>(size)) break;
        if (wanted(rec.data())) ++n;
    }
    return n;
}

void count_tree(Tally& t) {
    t.accounts = records_where(db::build_db_path("", "ACCESS", ".GLB"), db::ACCESS_REC_SIZE, true,
                               [](const uint8_t* r) { return db::get16(r) != 0; });
    t.groups = records_where(db::build_db_path("", "ADMIN", ".NME"), db::alias_rec::SIZE, false,
                             [](const uint8_t* r) { return db::get16(r) == db::ALIAS_KIND_GROUP; });
    // Reset because the loop adds up over many files; the two counts above are assigned whole.
    t.personal_aliases = 0;
    plat::FindState search;
    for (bool found = plat::find_first("NME\\*.NME", 0, search); found; found = plat::find_next(search)) {
        const std::string& name = search.entry.name;
        // Takes names of eight hex digits with the extension; a name such as ADMIN.NME fails the
        // length test.
        if (name.size() != 12 || !is_hex_id(name.substr(0, 8))) continue;
        t.personal_aliases += records_where("NME\\" + name, db::alias_rec::SIZE, false, [](const uint8_t* r) {
            return db::get16(r) == db::ALIAS_KIND_PERSONAL;
        });
    }
}

// The map keeps its reasons sorted, so the text has a fixed order, for example "2 letter file
// missing, 1 letter unreadable".
std::string joined(const std::map<std::string, long>& counts) {
    std::string text;
    for (const auto& [reason, n] : counts) {
        if (!text.empty()) text += ", ";
        text += std::to_string(n) + " " + reason;
    }
    return text;
}

long total(const std::map<std::string, long>& counts) {
    long n = 0;
    for (const auto& entry : counts) n += entry.second;
    return n;
}

// After it: what it tells is counted (with the host's reason after a
// failure it reports) and the progress line comes back.
void redraw(std::string_view text) {
    Watch& w = watch();
    if (!w.active) return;
    count(text);
    // A reason belongs to the step that the next text reports.
    std::string reason = plat::last_error_text();
    // Kept before the error is cleared, since end may need a reason long after the step that met
    // it.
    if (!reason.empty()) w.last_reason = reason;
    plat::clear_last_error();
    draw();
}

}  // namespace

void begin(const RunState& st) {
    Watch& w = watch();
    // The column outlives the reset: follow has tracked the transcript since before this call, and
    // the cursor still stands where that left it.
    int column = w.column;
    w = Watch{};
    w.column = column;
    w.active = true;
    w.data_dir = st.data_dir;
    w.version = st.version;
    w.kind = st.kind;
    w.started = std::chrono::steady_clock::now();
    w.progress = plat::stderr_is_terminal();
    w.phase = "checking the database";
    plat::set_out_observer(observe, redraw);
    draw();
}

// Before begin the report is not active, so redraw returns at once and the hooks do no more than
// follow the column.
void follow() { plat::set_out_observer(observe, redraw); }

void say(const std::string& text) { say_line(text); }

void set_totals(int mailbags, long letters) {
    watch().mailbags_total = mailbags;
    watch().letters_total = letters;
}

void copying_programs() {
    // The line must go before progress is switched off; the texts of the copying step are still
    // counted, as active stays set.
    hide();
    watch().progress = false;
}

// Works from the name alone, in upper case. Names with an eight-digit hex id are judged by
// extension, so 0000001A.KEY is the key of a kept mailbag; an extension not listed falls through
// to the last answer. A passed-over group changes the reason of the four files compared together
// below, but not that of ACCESS3.MAI.
std::string kept_reason(std::string_view name, bool groups_passed_over) {
    std::string_view base = name.substr(0, name.find('.'));
    std::string_view ext = name.find('.') == std::string_view::npos ? "" : name.substr(name.find('.'));
    if (name.size() == 12 && is_hex_id(base)) {
        if (ext == ".MAI") return "a letter or attachment that no mailbag entry converted";
        if (ext == ".MBG") return "a mailbag of which not every entry was carried over";
        if (ext == ".KEY") return "the key of a mailbag that was kept";
        if (ext == ".ALI") return "personal aliases not every one of which was converted";
        if (ext == ".USR") return "a user list file that could not be converted";
        if (ext == ".XTN") return "an external postoffice file that could not be converted";
    }
    if (name == "ACCESS.MAI" || name == "ACCESS2.MAI" || name == "GROUP.MAI" || name == "GROUP.GRP") {
        return groups_passed_over ? "a group was passed over; kept so that a repeated run can convert it"
                                  : "a version 1.0 file that no step converted";
    }
    for (const char* v1 : {"ACCESS3.MAI", "CONTROL.MAI", "MODEM.MAI", "NETWORK.MAI", "SERVER.MAI", "MASTER.MAI"}) {
        if (name == v1) return "a version 1.0 file that no step converted";
    }
    return "not a postoffice file";
}

void unfinished_steps(const std::set<int>& steps) { watch().unfinished = steps; }

// Records what was left behind and writes the list of kept files into the holding directory.
// Returns true when there is nothing to list, and false when the list could not be put in place.
bool kept(const ClearResult& result, const Journal& journal, bool groups_passed_over) {
    Watch& w = watch();
    Tally& t = w.tally;
    t.files_left = result.left;
    {
        plat::FindState search;
        // Called for the count of unlisted names that the search brings back; whether an entry
        // matched does not matter.
        plat::find_first("*.*", plat::ATTR_HIDDEN | plat::ATTR_SYSTEM, search);
        t.names_left_in_place = static_cast<long>(search.unlisted);
    }
    // A repeated run goes on with the holding directory a stopped run chose,
    // even when that run moved every file already.
    std::string holding = result.holding_dir;
    if (holding.empty() && journal.active && !journal.holding.empty() && is_directory(journal.holding)) {
        holding = journal.holding;
    }
    if (holding.empty()) return true;

    std::vector<std::string> names;
    plat::FindState search;
    // The names come from the directory itself, so files moved there by an earlier, stopped run
    // are listed too.
    for (bool found = plat::find_first(holding + "\\*.*", 0, search); found; found = plat::find_next(search)) {
        names.push_back(search.entry.name);
    }
    if (names.empty()) return true;
    std::sort(names.begin(), names.end());
    t.files_kept = static_cast<int>(names.size());
    t.holding_dir = full_path(holding);
    std::string text = "Files kept by update from " + w.data_dir + ", one a line: name, then why.\n";
    for (const std::string& name : names) text += name + "  " + kept_reason(name, groups_passed_over) + "\n";

    // Published whole: written under a name of its own, then renamed.
    std::string path = holding + "\\" + MANIFEST_NAME;
    std::string temporary = path + ".TMP";
    db::OpenFile file(plat::create_file(temporary));
    // Written, synced and closed in that order before the rename, so the final name appears only
    // when each of these succeeded; a short write or a failed close keeps it from appearing.
    bool ok = file.is_open() &&
              plat::write_file(file.handle, text.data(), static_cast<long>(text.size())) ==
                  static_cast<long>(text.size()) &&
              plat::sync_file(file.handle);
    if (file.is_open() && !file.close()) ok = false;
    ok = ok && plat::rename_file(temporary, path);
    if (ok) {
        t.manifest = full_path(path);
    } else {
        plat::delete_file(temporary);
        std::string reason = plat::last_error_text();
        say_line("update: the list of kept files " + full_path(path) + " could not be written" +
                 (reason.empty() ? "" : ": " + reason) + "; running update again writes it");
    }
    return ok;
}

const Tally& tally() { return watch().tally; }

// Prints nothing when begin has not run, as after an early exit, or when it was called before,
// since active is cleared here.
void end(int exit_code) {
    Watch& w = watch();
    if (!w.active) return;
    hide();
    w.progress = false;
    w.active = false;
    // The interrupt key stops the run where it stands; its last words are the
    // run's own.
    if (plat::interrupted()) return;
    Tally& t = w.tally;

    std::string text = "\nupdate: ";
    if (w.version == DbVersion::V2) {
        text += "found a version 2.0 database and converted nothing\n";
    } else if (!w.converting) {
        text += "converted nothing\n";
    } else {
        // Accounts, groups and personal aliases are counted from the converted files, while
        // letters, attachments and mailbags come from the transcript's texts.
        count_tree(t);
        text += "converted " + counted(t.letters, "letter") + ", " + counted(t.attachments, "attachment") + ", " +
                counted(t.mailbags, "mailbag") + ", " + counted(t.accounts, "account") + ", " +
                counted(t.personal_aliases, "personal alias", "personal aliases") + ", " +
                counted(t.groups, "group") + "\n";
        // The total is both the condition and the figure printed, so a count of zero leaves its
        // line out.
        if (long n = total(t.entries_dropped)) {
            text += "  mailbag entries not converted: " + std::to_string(n) + " (" + joined(t.entries_dropped) + ")\n";
        }
        if (t.attachments_missing) {
            text += "  attachments missing: " + std::to_string(t.attachments_missing) + " (the letters converted without them)\n";
        }
        if (long n = total(t.aliases_dropped)) {
            text += "  personal aliases not converted: " + std::to_string(n) + " (" + joined(t.aliases_dropped) + ")\n";
        }
        if (t.groups_passed_over) {
            text += "  groups passed over: " + std::to_string(t.groups_passed_over) + " (error in the group file)\n";
        }
    }
    if (t.files_kept) {
        text += "  files kept: " + std::to_string(t.files_kept) + ", in " + t.holding_dir;
        // manifest is empty when the list could not be written; then the holding directory is
        // named without it.
        text += t.manifest.empty() ? std::string("\n") : ", listed with their reasons in " + t.manifest + "\n";
    }
    if (t.files_left) text += "  files that could not be moved and stay in the data directory: " + std::to_string(t.files_left) + "\n";
    if (t.names_left_in_place) {
        text += "  not a postoffice file, left in place: " + std::to_string(t.names_left_in_place) +
                " (a host name no postoffice file can have)\n";
    }
    if (!t.programs_not_copied.empty()) {
        text += "  programs not copied: " + std::to_string(t.programs_not_copied.size()) + " (";
        for (size_t i = 0; i < t.programs_not_copied.size(); ++i) {
            if (i) text += ", ";
            text += t.programs_not_copied[i];
        }
        text += ")\n";
    }
    if (t.warnings) text += "  warnings: " + std::to_string(t.warnings) + "\n";
    // An exit code of 10 gets no "update stopped" line, so steps left unfinished have to be told
    // here.
    if (exit_code == 10 && w.version == DbVersion::V1 && !w.unfinished.empty()) {
        text += "  the conversion is unfinished: a call of this run failed in the step" +
                std::string(w.unfinished.size() > 1 ? "s " : " ") + step_names(w.kind, w.unfinished);
        std::string reason = plat::last_error_text();
        // redraw clears the host's error after every text while the report is active, so a current
        // error is newer than the saved one and goes first.
        if (reason.empty()) reason = w.last_reason;
        if (!reason.empty()) text += " (the last change the host refused: " + reason + ")";
        text += "; what it could not convert stays in the data directory, which is not cleared yet. "
                "Run update again to complete the conversion; nothing is lost.\n";
    }
    if (exit_code != 10) {
        text += "  update stopped with exit code " + std::to_string(exit_code);
        std::string reason = plat::last_error_text();
        if (reason.empty()) reason = w.last_reason;
        if (!reason.empty()) text += "; the last change the host refused: " + reason;
        text += "\n";
    }
    err(text);
}

}  // namespace upd::report
