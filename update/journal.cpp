#include "update/journal.h"

#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "dblib/dbfile.h"
#include "platform/ascii.h"
#include "platform/platform.h"

namespace upd {

namespace {

constexpr const char* FIRST_LINE = "KORVANI UPDATE JOURNAL 1";
constexpr long MAX_JOURNAL = 4096;

bool parse_number(std::string_view text, int& value) {
    if (text.empty() || text.size() > 6) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

bool parse_journal(std::string_view text, Journal& j) {
    j = Journal{};
    bool first = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return false;  // not whole
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            if (line != FIRST_LINE) return false;
            first = false;
            continue;
        }
        std::vector<std::string_view> w = words_of(line);
        if (w.empty()) continue;
        if (w[0] == "kind" && w.size() == 2) {
            j.has_kind = true;
            j.kind = w[1] == "inter-network" ? DbKind::InterNetwork : DbKind::SinglePostoffice;
        } else if (w[0] == "begun" && w.size() == 2) {
            if (!parse_number(w[1], j.begun)) return false;
        } else if (w[0] == "reached" && w.size() == 2) {
            if (!parse_number(w[1], j.reached)) return false;
        } else if (w[0] == "done") {
            for (size_t i = 1; i < w.size(); ++i) {
                int step = 0;
                if (!parse_number(w[i], step)) return false;
                j.done.insert(step);
            }
        } else if (w[0] == "unfinished") {
            for (size_t i = 1; i < w.size(); ++i) {
                int step = 0;
                if (!parse_number(w[i], step)) return false;
                j.unfinished.insert(step);
            }
        } else if (w[0] == "holding" && w.size() == 2) {
            j.holding = std::string(w[1]);
        } else if (w[0] == "names" && w.size() == 3) {
            j.postoffice_name = std::string(w[1]);
            j.network_name = std::string(w[2]);
        } else if (w[0] == "support" && w.size() == 3 && db::is_object_id_text(w[1]) &&
                   db::is_object_id_text(w[2])) {
            j.support_mailbag = std::string(w[1]);
            j.support_xtn = std::string(w[2]);
        }
    }
    return !first;
}

std::string journal_text(const Journal& j) {
    std::string text = std::string(FIRST_LINE) + "\r\n";
    if (j.has_kind) {
        text += std::string("kind ") + (j.kind == DbKind::InterNetwork ? "inter-network" : "single-postoffice") +
                "\r\n";
    }
    if (j.begun >= 0) text += "begun " + std::to_string(j.begun) + "\r\n";
    if (j.reached > j.begun) text += "reached " + std::to_string(j.reached) + "\r\n";
    text += "done";
    for (int step : j.done) text += " " + std::to_string(step);
    text += "\r\n";
    if (!j.holding.empty()) text += "holding " + j.holding + "\r\n";
    if (!j.postoffice_name.empty()) text += "names " + j.postoffice_name + " " + j.network_name + "\r\n";
    if (!j.support_mailbag.empty()) text += "support " + j.support_mailbag + " " + j.support_xtn + "\r\n";
    if (!j.unfinished.empty()) {
        text += "unfinished";
        for (int step : j.unfinished) text += " " + std::to_string(step);
        text += "\r\n";
    }
    return text;
}

}  // namespace

bool read_journal(Journal& journal) {
    long got;
    std::string text(static_cast<size_t>(MAX_JOURNAL), '\0');
    {
        db::OpenFile file(plat::open_file(JOURNAL_NAME, plat::ACCESS_READ | plat::SHARE_DENY_WRITE));
        if (!file.is_open()) return false;
        got = plat::read_file(file.handle, text.data(), MAX_JOURNAL);
    }
    if (got <= 0 || got >= MAX_JOURNAL) return false;
    text.resize(static_cast<size_t>(got));
    return parse_journal(text, journal);
}

bool publish_bytes(const std::string& path, const std::string& temp_path, const void* data, long size) {
    // A file that takes the place of another is durable before it takes its
    // name: a power cut that keeps the rename and loses the data not yet
    // synced would leave neither the old contents nor the new.
    const bool replaces = db::file_exists(path);
    db::OpenFile file(plat::create_file(temp_path));
    if (!file.is_open()) return false;
    bool ok = plat::write_file(file.handle, data, size) == size;
    if (ok && replaces) ok = plat::sync_file(file.handle);
    if (!file.close()) ok = false;
    if (ok) ok = plat::rename_file(temp_path, path);
    if (!ok) plat::delete_file(temp_path);
    return ok;
}

bool write_journal(const Journal& journal) {
    std::string text = journal_text(journal);
    // The journal alone is synced at once: every later step relies on it.
    db::OpenFile file(plat::create_file(JOURNAL_TEMP_NAME));
    if (!file.is_open()) return false;
    bool ok = plat::write_file(file.handle, text.data(), static_cast<long>(text.size())) ==
              static_cast<long>(text.size());
    if (ok) ok = plat::sync_file(file.handle);
    if (!file.close()) ok = false;
    if (ok) ok = plat::rename_file(JOURNAL_TEMP_NAME, JOURNAL_NAME);
    if (!ok) {
        plat::delete_file(JOURNAL_TEMP_NAME);
        return false;
    }
    plat::sync_entry(JOURNAL_NAME);
    return true;
}

void remove_journal() {
    plat::delete_file(JOURNAL_TEMP_NAME);
    plat::delete_file(JOURNAL_NAME);
}

bool is_journal_file(std::string_view name) {
    return plat::equal_no_case(name, JOURNAL_NAME) || plat::equal_no_case(name, JOURNAL_TEMP_NAME);
}

std::string temp_name_of(std::string_view path) {
    std::string temp(path);
    if (!temp.empty()) temp.back() = '$';
    return temp;
}

bool step_begun_before(const Journal& journal, int number) { return journal.begun_before_run >= number; }

bool sync_step() { return plat::sync_volume("."); }

void leave_unfinished(Journal& journal) {
    // Outside a run that keeps a journal (a step called on its own) there is
    // no next run to leave it to.
    if (journal.active) journal.unfinished.insert(journal.begun);
}

bool conversion_unfinished(const Journal& journal) { return !journal.unfinished.empty(); }

namespace {
void clear_batch(RetiredFiles& r) {
    r.files.clear();
    r.names.clear();
    r.bytes = 0;
}
}  // namespace

void retire(Journal& journal, const std::string& path) {
    // Outside a run that keeps a journal (a step called on its own) the file
    // goes at once.
    if (journal.active) {
        RetiredFiles& r = journal.retired;
        if (r.held) return;
        r.files.push_back(path);
        r.names.insert(path);
    } else {
        plat::delete_file(path);
    }
}

void delete_retired(Journal& journal) {
    for (const std::string& path : journal.retired.files) plat::delete_file(path);
    clear_batch(journal.retired);
    journal.retired.held = false;
}

void keep_retired(Journal& journal) {
    clear_batch(journal.retired);
    journal.retired.held = false;
}

namespace {
// The files a batch holds: RETIRE_BATCH_FILES, or fewer when
// KORVANI_RETIRE_BATCH says so (the power-cut tests, whose databases are
// small, so that batches go within the step).
size_t batch_files() {
    static const size_t files = [] {
        const char* set = std::getenv("KORVANI_RETIRE_BATCH");
        long n = set ? std::atol(set) : 0;
        return n >= 1 && static_cast<size_t>(n) < RETIRE_BATCH_FILES ? static_cast<size_t>(n) : RETIRE_BATCH_FILES;
    }();
    return files;
}
}  // namespace

namespace {
// A batch's sync failed: the files of this batch and every later one of the
// step stay for the next run, which finishes them in order.
void hold_retired(Journal& journal) {
    RetiredFiles& r = journal.retired;
    clear_batch(r);
    r.in_hand.clear();
    r.held = true;
    leave_unfinished(journal);
}
}  // namespace

void retire_in_batch(Journal& journal, const std::string& path, long bytes) {
    retire(journal, path);
    RetiredFiles& r = journal.retired;
    if (bytes > 0) r.bytes += bytes;
    if (r.held || (r.files.size() < batch_files() && r.bytes < RETIRE_BATCH_BYTES)) return;
    // The batch before this one is done once the hand-off returns: its names
    // no longer stand.
    bool handed = plat::delete_after_sync(".", r.files);
    r.in_hand.clear();
    if (!handed) {
        hold_retired(journal);
        return;
    }
    // Until the platform has deleted them, the batch's files are still
    // there and still retired.
    if (plat::deletes_after_sync_in_background()) r.in_hand.swap(r.names);
    clear_batch(r);
}

bool wait_retired(Journal& journal) {
    if (!journal.active) return true;
    bool ok = plat::wait_deletes_after_sync();
    journal.retired.in_hand.clear();
    if (!ok) hold_retired(journal);
    return ok;
}

bool is_retired(const Journal& journal, const std::string& path) {
    return journal.retired.names.count(path) != 0 || journal.retired.in_hand.count(path) != 0;
}

}  // namespace upd
