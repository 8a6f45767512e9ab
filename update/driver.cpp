#include "update/driver.h"

#include <algorithm>
#include <optional>

#include "dblib/dbfile.h"
#include "platform/ascii.h"
#include "platform/cli.h"
#include "pogen/copier.h"
#include "update/convert.h"
#include "update/dirs.h"
#include "update/journal.h"
#include "update/master.h"
#include "update/preflight.h"
#include "update/report.h"
#include "update/run.h"
#include "update/state.h"
#include "mailfile/mail.h"

namespace upd {

namespace {

constexpr size_t NAME_FIELD = 10;

const char* const CONTINUE_PROMPT = "Continue with update (y/n)?:  ";
const char* const START_PROMPT = "Start update process (y/n)?:  ";

void say(std::string_view text) { plat::write_out(text); }

// The run stops because no answer can come: the input ended, or the interrupt
// key was pressed.
int stop_for(plat::Input input) {
    if (input == plat::Input::Interrupted) {
        say("\r\nInterrupted, update stopped\r\n");
    } else {
        say("\r\nEnd of input while waiting for an answer, update stopped\r\n");
    }
    plat::restore_terminal();
    return EXIT_NOT_CONTINUED;
}

bool yes(char key) { return key == 'y' || key == 'Y'; }

bool is_ordinary_file(std::string_view name) {
    plat::FindState search;
    return plat::find_first(name, 0, search);
}

bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > NAME_FIELD) return false;
    for (char c : name) {
        c = plat::upper_char(c);
        bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

plat::Input ask_name(const char* prompt, const char* error, std::string_view answer_name, std::string& name) {
    for (;;) {
        say(prompt);
        std::string line;
        plat::Input in = plat::answer_line(answer_name, line);
        if (in != plat::Input::Ok) return in;
        if (valid_name(line)) {
            name = line;
            return plat::Input::Ok;
        }
        say(error);
    }
}

// Only the drive letter of the source is replaced; the last option wins. A
// winning "-D" without its letter would leave the copier no drive to look in,
// so it is refused (false), as is an option update does not know. Arguments
// that are no option are passed over.
bool apply_options(const std::vector<std::string>& args, std::string& source_drive, std::string& answers_file) {
    bool has_letter = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--answers") {
            if (i + 1 == args.size()) {
                plat::refuse_argument("update", "--answers needs the name of a file");
                return false;
            }
            answers_file = args[++i];
            continue;
        }
        if (arg.rfind("--answers=", 0) == 0) {
            answers_file = arg.substr(10);
            continue;
        }
        if (arg.empty() || arg[0] != '-') {
            plat::write_err("update: the argument " + arg + " is not an option and is ignored\n");
            continue;
        }
        if (arg.size() < 2 || (arg[1] != 'D' && arg[1] != 'd')) {
            plat::refuse_argument("update", "unknown option " + arg);
            return false;
        }
        has_letter = arg.size() >= 3;
        if (has_letter) source_drive[0] = arg[2];
    }
    if (!has_letter) plat::write_err("update: -D must be followed by the letter of the source drive\n");
    return has_letter;
}

}  // namespace

plat::Input ask_yes_no(std::string_view repeat_prompt, char& answer, std::string_view answer_name) {
    for (;;) {
        char key = 0;
        plat::Input in = plat::answer_key(answer_name, key);
        if (in != plat::Input::Ok) return in;
        std::string echo = "\b";
        echo += key;
        say(echo);
        if (key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
            answer = key;
            return plat::Input::Ok;
        }
        say(repeat_prompt);
    }
}

plat::Input ask_postoffice_names(RunState& st) {
    st.postoffice_name.clear();
    st.network_name.clear();
    plat::Input in = ask_name("\r\n\r\nEnter name for the postoffice (max. 10 chars):  ",
                              "\r\nError! Illegal postoffice name", "postoffice", st.postoffice_name);
    if (in != plat::Input::Ok) return in;
    return ask_name("\r\nEnter name for the network (max. 10 chars):  ",
                    "\r\nError! Illegal network name", "network", st.network_name);
}

namespace {

// What the steps of one run share: the arguments and the run's context (its
// state, its journal and what the conversion's steps told one another), made
// afresh for every run.
struct Run {
    const std::vector<std::string>& args;
    RunContext context = {};
    RunState& st = context.state;
    Journal& journal = context.journal;
    // The journal stays after the run: the conversion is unfinished, or the
    // clearing of the data directory is.
    bool keep_journal = false;
};

// A step's result: empty to go on with the next step, or the exit code the
// run ends with.
using StepEnd = std::optional<int>;
constexpr StepEnd GO_ON = std::nullopt;

StepEnd take_options(Run& run) {
    RunState& st = run.st;
    mail::mail_clear_master();
    std::string answers_file;
    if (!apply_options(run.args, st.source_drive, answers_file)) return EXIT_NOT_CONTINUED;
    plat::clear_answers();
    if (!answers_file.empty()) {
        std::string error;
        if (!plat::load_answers(answers_file, plat::AnswersFor::Update, error)) {
            plat::write_err("update: " + error + "\n");
            return EXIT_NOT_CONTINUED;
        }
    }
    st.data_dir = plat::current_directory_text();
    return GO_ON;
}

StepEnd introduce(Run&) {
    say("\r\n\r\n\r\nThis program will prompt you for:");
    say("\r\n\r\n 1) network type you are updating on (IBM compatible or Novell)");
    say("\r\n\r\n 2) a drive, path to copy/update the Korvani executables in");
    say("\r\n\r\nIf you are updating a version 1.0 Single Postoffice version then");
    say("\r\nyou will also be prompted for:");
    say("\r\n\r\n 3) a name for the postoffice you are updating (1 to 10 characters)");
    say("\r\n\r\n 4) a name for the network (organization) this postoffice resides at");
    say("\r\n    (1 to 10 characters)");
    say("\r\n\r\nNOTE: the Korvani database directory must be the current");
    say("\r\ndirectory during an update.  If version 1.0 please make a backup first.");
    say(std::string("\r\n\r\n") + CONTINUE_PROMPT);

    char answer = 0;
    plat::Input in = ask_yes_no(std::string("\r\n\r\n") + CONTINUE_PROMPT, answer, "continue");
    if (in != plat::Input::Ok) return stop_for(in);
    return yes(answer) ? GO_ON : EXIT_NOT_CONTINUED;
}

StepEnd find_version(Run& run) {
    if (is_ordinary_file("master.mai")) {
        run.st.version = DbVersion::V1;
    } else if (is_ordinary_file("glb\\master.glb")) {
        run.st.version = DbVersion::V2;
    } else {
        say("\n\rKorvani is not on the current directory");
        return EXIT_NO_DATABASE;
    }
    return GO_ON;
}

StepEnd ask_network_type(Run& run) {
    say("\n\n\n\n\rEnter network type (i = IBM compatible, n = Novell):  ");
    for (;;) {
        char key = 0;
        plat::Input in = plat::answer_key("network-type", key);
        if (in != plat::Input::Ok) return stop_for(in);
        if (key == 'i' || key == 'I' || key == 'n' || key == 'N') {
            run.st.network_type_letter = key;
            break;
        }
    }
    say(std::string("\b") + run.st.network_type_letter);
    return GO_ON;
}

// The kind is decided by the first run of a conversion and kept in the
// journal: the conversion deletes NETWORK.MAI, and a run stopped after that
// must not take the database for a single postoffice.
StepEnd find_kind(Run& run) {
    Journal& journal = run.journal;
    journal = Journal{};
    bool resumed = read_journal(journal);
    journal.active = true;
    journal.reached = std::max(journal.begun, journal.reached);
    journal.begun_before_run = journal.reached;
    // What the run before left unfinished is this run's to take up; what
    // this run leaves is its own.
    journal.unfinished_before_run = journal.unfinished;
    journal.unfinished.clear();
    if (resumed && journal.has_kind) {
        run.st.kind = journal.kind;
    } else {
        run.st.kind = is_ordinary_file("network.mai") ? DbKind::InterNetwork : DbKind::SinglePostoffice;
    }
    return GO_ON;
}

StepEnd ask_names(Run& run) {
    RunState& st = run.st;
    const Journal& journal = run.journal;
    if (st.version != DbVersion::V1 || st.kind != DbKind::SinglePostoffice) return GO_ON;
    plat::Input in = ask_postoffice_names(st);
    if (in != plat::Input::Ok) return stop_for(in);
    // The letters a stopped run converted carry the names it was given: the
    // conversion goes on with those.
    if (!journal.postoffice_name.empty() &&
        !(plat::equal_no_case(journal.postoffice_name, st.postoffice_name) &&
          plat::equal_no_case(journal.network_name, st.network_name))) {
        plat::write_err("update: this conversion was begun with the postoffice name " + journal.postoffice_name +
                        " and the network name " + journal.network_name + "; it goes on with those\n");
        st.postoffice_name = journal.postoffice_name;
        st.network_name = journal.network_name;
    }
    return GO_ON;
}

StepEnd ask_executables(Run& run) {
    RunState& st = run.st;
    for (;;) {
        say("\r\n\r\n\r\nEnter drive, path for executables:  ");
        std::string line;
        plat::Input in = plat::answer_line("executables", line);
        if (in != plat::Input::Ok) return stop_for(in);
        if (line.size() > EXE_PATH_FIELD) {
            // Longer than the answer's field: refused as an illegal path, as
            // an empty answer is.
            say("\r\nError! Illegal pathname.\r\n");
            return EXIT_NOT_CONTINUED;
        }
        st.exe_path = plat::backslashes(line);
        if (normalize_path(st.exe_path, st.data_dir)) break;
    }
    return check_exe_path(st.exe_path) ? GO_ON : EXIT_NOT_CONTINUED;
}

StepEnd ask_start(Run&) {
    say(std::string("\r\n\r\n\r\n") + START_PROMPT);
    char answer = 0;
    plat::Input in = ask_yes_no(std::string("\r\n\r\n") + START_PROMPT, answer, "start");
    if (in != plat::Input::Ok) return stop_for(in);
    return yes(answer) ? GO_ON : EXIT_NOT_STARTED;
}

StepEnd check_before_changes(Run& run) {
    return preflight(run.st);
}

// A version 1.0 database converted, or a version 2.0 master record updated.
StepEnd convert_or_refresh(Run& run) {
    RunState& st = run.st;
    Journal& journal = run.journal;
    if (st.version == DbVersion::V1) {
        if (!journal.unfinished_before_run.empty()) {
            report::say("update: the last run left the conversion unfinished (" +
                        step_names(st.kind, journal.unfinished_before_run) + "); this run takes it up");
        }
        say("\r\n\r\n\r\nCreating database subdirectories in " + st.data_dir);
        say("\r\n");
        if (!journal.has_kind) {
            journal.has_kind = true;
            journal.kind = st.kind;
            journal.postoffice_name = st.postoffice_name;
            journal.network_name = st.network_name;
            if (!write_journal(journal)) {
                plat::write_err("update: the run's journal UPDATE.JNL cannot be written in the data directory\n");
                return EXIT_DIRS_FAILED;
            }
        }
        if (!create_db_dirs()) return EXIT_DIRS_FAILED;
        if (plat::interrupted()) return stop_for(plat::Input::Interrupted);
        if (st.kind == DbKind::SinglePostoffice) {
            if (!convert_single_postoffice(run.context)) return EXIT_SINGLE_FAILED;
        } else {
            if (!convert_inter_network(run.context)) return EXIT_INTER_FAILED;
        }
        if (plat::interrupted()) return stop_for(plat::Input::Interrupted);
        if (!finish_conversion(run.context)) return EXIT_FINISH_FAILED;
    } else {
        if (!update_master_v2(st)) return EXIT_NOT_STARTED;
    }
    if (plat::interrupted()) return stop_for(plat::Input::Interrupted);
    return GO_ON;
}

// A conversion with pieces left for the next run keeps its journal, and the
// data directory keeps what the next run converts: it is cleared by the run
// that completes the conversion. Files the clearing could not move go, on the
// next run, into the same holding directory, and a list of it that could not
// be written is written then: the journal that names it stays.
StepEnd clear_data_directory(Run& run) {
    const RunState& st = run.st;
    const bool unfinished = st.version == DbVersion::V1 && conversion_unfinished(run.journal);
    if (unfinished) {
        report::unfinished_steps(run.journal.unfinished);
        run.keep_journal = true;
        if (!write_journal(run.journal)) {
            plat::write_err("update: the run's journal UPDATE.JNL cannot be written in the data directory\n");
        }
    } else {
        ClearResult cleared = clear_db_root(run.journal, st.data_dir);
        bool listed = report::kept(cleared, run.journal, run.context.conversion.groups_passed_over);
        run.keep_journal = cleared.left > 0 || !listed;
    }
    say("\r\n");
    report::copying_programs();
    return GO_ON;
}

StepEnd copy_programs(Run& run) {
    const RunState& st = run.st;
    copier::Outcome outcome = copier::Outcome::Done;
    if (copier::copy_distribution(db::UPDATE_OPTIONS, st.source_drive, st.exe_path, st.data_dir, outcome)) {
        return GO_ON;
    }
    if (outcome == copier::Outcome::WriteFailure) return EXIT_COPY_FAILED;
    // The copier has said why it stopped and put the terminal back.
    return EXIT_NOT_CONTINUED;
}

StepEnd complete(Run& run) {
    // The journal goes only once the programs copied over the old ones are
    // durable too: after a power cut a run without its journal is complete.
    // When they cannot be made durable the journal stays, and the next run
    // copies them again.
    if (!run.keep_journal && !plat::sync_volume(run.st.exe_path)) {
        plat::write_err("update: the copied programs could not be made durable; running update again copies them "
                        "again\n");
        run.keep_journal = true;
    }
    if (!run.keep_journal) remove_journal();
    print_summary(run.st, run.st.exe_path, run.st.data_dir);
    say("\r\n\r\nUPDATE PROCESS COMPLETED\r\n");
    return EXIT_COMPLETED;
}

struct Step {
    const char* name;
    StepEnd (*run)(Run& run);
};

// The run, in order: the dialogue up to the start, the checks before the
// first change, the conversion or refresh, the clearing of the data
// directory, the programs copied and the summary.
constexpr Step UPDATE_STEPS[] = {
    {"options", take_options},
    {"introduction", introduce},
    {"database version", find_version},
    {"network type", ask_network_type},
    {"database kind", find_kind},
    {"postoffice names", ask_names},
    {"executables path", ask_executables},
    {"start", ask_start},
    {"checks before the first change", check_before_changes},
    {"conversion or refresh", convert_or_refresh},
    {"data directory cleared", clear_data_directory},
    {"programs copied", copy_programs},
    {"summary", complete},
};

}  // namespace

int update_main(const std::vector<std::string>& args) {
    Run run{args};
    for (const Step& step : UPDATE_STEPS) {
        const StepEnd end = step.run(run);
        if (end) return *end;
    }
    return EXIT_COMPLETED;
}

}  // namespace upd
