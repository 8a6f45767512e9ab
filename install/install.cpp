/*
 * Leads the user through a console dialogue and hands the collected answers to two child programs,
 * podirs and then pogen. Each question is asked under a name by which the answers file can answer
 * it, and got_input turns the end of the input or an interrupt into a message and a false result
 * that ends the run. The children start only after both target directories have passed
 * check_target_dir and the start question was answered with yes. pogen depends on podirs having
 * returned a positive status. Success is 1 and failure 0, for the children as for install itself.
 */
#include "install/install.h"

#include <cstdio>

#include "platform/ascii.h"
#include "platform/cli.h"
#include "platform/platform.h"

namespace inst {

// The exit codes, the default drive and the answer names in this text repeat what install.h and
// run_install use, so a change there has to be made here too.
const char* const HELP_TEXT =
    "Usage: install [-D<letter>] [--answers FILE]\n"
    "       install --help | --version\n"
    "\n"
    "Sets up a new Korvani postoffice. Asks for the network type, the postoffice\n"
    "and network names and the directories for the executables and the database,\n"
    "then runs <letter>:\\INSTALL\\PODIRS.EXE and <letter>:\\INSTALL\\POGEN.EXE from\n"
    "the distribution, which make the directories, generate the database and copy\n"
    "the mail programs.\n"
    "\n"
    "Options:\n"
    "  -D<letter>      the drive that holds the distribution (default A:)\n"
    "  --answers FILE  answers by name, lines \"name = value\": continue,\n"
    "                  network-type (i or n), postoffice, network, executables,\n"
    "                  executables-not-empty, data, data-not-empty, start (y or n),\n"
    "                  disk-utilities, disk-razedez, disk-zovudo, disk-watcher,\n"
    "                  disk-extgate (any value); a question the file does not\n"
    "                  answer is asked as usual; pogen gets the file too\n"
    "  -h, --help      show this text\n"
    "  --version       show the release\n"
    "\n"
    "Settings (environment): KORVANI_DRIVE_<L> the host directory of drive L:\n"
    "(C: is /, other drives unavailable), KORVANI_CWD_<L> the current directory\n"
    "of drive L: when it is not the current drive (the root).\n"
    "\n"
    "Exit codes: 1 postoffice generated; 0 failed, or an option or answers file\n"
    "refused; 2 not continued; 3 not started.\n";

namespace {

constexpr const char* INSTRUCTIONS[] = {
    "\r\n\r\n\r\nThis program will prompt you for:",
    "\r\n\r\n 1) network type you are installing on (IBM compatible or Novell)",
    "\r\n\r\n 2) a name for the postoffice you are installing (1 to 10 characters)",
    "\r\n\r\n 3) a name for the network (organization) this postoffice resides at",
    "\r\n    (1 to 10 characters)",
    "\r\n\r\n 4) a drive, path to install the Korvani executables in",
    "\r\n\r\n 5) a drive, path to install the Korvani database in (NOTE:",
    "\r\n    this must be a different drive, path than for the executables)",
    "\r\n\r\nYou should have prepared empty subdirectories for 4) and 5) on the",
    "\r\nfile server prior to running Install.",
};

constexpr const char* CONTINUE_PROMPT = "\r\n\r\nContinue with install (y/n)?:  ";
constexpr const char* CONTINUE_REPEAT = "\r\nContinue with install (y/n)?:  ";
constexpr const char* NETWORK_TYPE_PROMPT =
    "\r\n\r\n\r\n\r\n\r\nEnter network type (i = IBM compatible, n = Novell):  ";
constexpr const char* PO_NAME_PROMPT = "\r\n\r\nEnter name for the postoffice (max. 10 chars):  ";
constexpr const char* PO_NAME_ERROR = "\r\nError! Illegal postoffice name";
constexpr const char* NET_NAME_PROMPT = "\r\nEnter name for the network (max. 10 chars):  ";
constexpr const char* NET_NAME_ERROR = "\r\nError! Illegal network name";
constexpr const char* EXE_PATH_PROMPT = "\r\nEnter drive, path for executables:  ";
constexpr const char* DATA_PATH_PROMPT = "\r\n\r\nEnter drive, path for data files:  ";
constexpr const char* ILLEGAL_PATH = "\r\nError! Illegal pathname.\r\n";
constexpr const char* NOT_EMPTY_PROMPT = "\r\nDirectory not empty, continue to install?  ";
constexpr const char* START_PROMPT = "\r\n\r\n\r\nStart installation process (y/n)?:  ";
constexpr const char* START_REPEAT = "\r\n\r\nStart installation process (y/n)?:  ";
constexpr const char* DIFFERENT_DRIVE = "\r\n\r\nDifferent drive expected for Install";
constexpr const char* GENERATION_ERROR = "\r\nError in generating MAIL SYSTEM";
constexpr const char* GENERATED = "\r\n\r\nMAIL SYSTEM GENERATED";

constexpr const char* INPUT_ENDED = "\r\nThe input ended before an answer was given; install stopped.\r\n";
constexpr const char* INTERRUPTED = "\r\nInstall interrupted.\r\n";
constexpr const char* DRIVE_OPTION_EMPTY = "install: -D must be followed by the letter of the source drive\n";

// Bounds the walk in dir_has_entries, which returns at the first entry that counts. It therefore
// limits how many dot-named directories are passed over before the directory is taken as empty.
constexpr int MAX_ENTRIES_WALKED = 257;

// True when an answer came; false when none can: the input ended or the
// interrupt key was pressed. The reason is told here, so that every question
// ends the same way.
bool got_input(plat::Input input) {
    switch (input) {
    case plat::Input::Ok:
        return true;
    case plat::Input::End:
        plat::write_out(INPUT_ENDED);
        return false;
    case plat::Input::Interrupted:
        plat::restore_terminal();
        plat::write_out(INTERRUPTED);
        return false;
    }
    // Reached only with a value outside the three cases, which is treated as no answer.
    return false;
}

bool next_key(std::string_view answer_name, char& key) { return got_input(plat::answer_key(answer_name, key)); }

bool next_line(std::string_view answer_name, std::string& line) {
    return got_input(plat::answer_line(answer_name, line));
}

// The backspace moves the cursor back one column, so the key overwrites the last blank of the
// prompt or an earlier echo. The array has no terminating zero, hence the explicit length of 2.
void echo_key(char key) {
    const char echo[2] = {'\b', key};
    plat::write_out(std::string_view(echo, 2));
}

bool is_yes_no(char key) { return key == 'y' || key == 'Y' || key == 'n' || key == 'N'; }

// Both cases are accepted and the key is not converted, so a typed "N" reaches pogen as "N".
bool is_network_type(char key) { return key == 'i' || key == 'I' || key == 'n' || key == 'N'; }

// Asks for a name until a legal one is typed. False when no answer can come.
bool ask_name(const char* prompt, const char* error, std::string_view answer_name, std::string& name) {
    for (;;) {
        plat::write_out(prompt);
        if (!next_line(answer_name, name)) return false;
        // The test works on uppercased copies of the characters and leaves the name alone:
        // "Sales_1" is legal and is passed on in mixed case.
        if (name_is_legal(name)) return true;
        plat::write_out(error);
    }
}

// The format must hold exactly one %s, which takes the drive with its colon: "A:" gives
// "A:\install\podirs.exe". A result longer than 255 characters would be cut.
std::string format_path(const char* format, const std::string& source_drive) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, source_drive.c_str());
    return buffer;
}

}  // namespace

char ask_yes_no(std::string_view prompt, std::string_view repeat_prompt, std::string_view answer_name) {
    plat::write_out(prompt);
    for (;;) {
        char key = 0;
        // 0 can't be confused with a key that ends the question, but it is not a "no" either:
        // run_install tests for it first, because the two lead to different exit codes.
        if (!next_key(answer_name, key)) return 0;
        // The echo comes before the test, so a wrong key is shown too before the question is
        // repeated.
        echo_key(key);
        if (is_yes_no(key)) return key;
        plat::write_out(repeat_prompt);
    }
}

int name_is_legal(std::string_view name) {
    if (name.empty() || name.size() > NAME_MAX_CHARS) return 0;
    for (char c : name) {
        // Uppercasing first lets one range cover both cases of a letter. A blank, a dot or a
        // hyphen makes the name illegal.
        c = plat::upper_char(c);
        bool legal = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!legal) return 0;
    }
    return 1;
}

int check_target_dir(std::string_view path, std::string_view not_empty_answer) {
    // An answer longer than its field is as unusable as an empty one.
    if (path.empty() || path.size() > ANSWER_MAX) {
        plat::write_out(ILLEGAL_PATH);
        return 0;
    }
    size_t n = path.size();
    // A bare drive, and a directory named with its trailing backslash, are
    // taken on trust; a drive's root and every other path are looked into.
    if (path[n - 1] == ':') return 1;
    // "F:\MAIL\" is accepted here, while "F:\" goes on to be searched because a colon stands
    // before the backslash. The length test comes first so that a lone "\" does not read before
    // the start of the text; it is searched as well.
    if (path[n - 1] == '\\' && n >= 2 && path[n - 2] != ':') return 1;
    if (dir_has_entries(path)) {
        char key = ask_yes_no(NOT_EMPTY_PROMPT, NOT_EMPTY_PROMPT, not_empty_answer);
        // A 0 from ended input falls in with "no", so the caller stops in both cases.
        return key == 'y' || key == 'Y' ? 1 : 0;
    }
    return 1;
}

int dir_has_entries(std::string_view path) {
    std::string pattern(path);
    // Without this, "F:\" would become "F:\\*.*" with a doubled backslash. With it, "F:\" gives
    // "F:\*.*" and "F:\MAIL" gives "F:\MAIL\*.*".
    if (!pattern.empty() && pattern.back() == '\\') pattern.pop_back();
    pattern += "\\*.*";
    plat::FindState search;
    // A failed search counts as empty, so check_target_dir accepts a directory that does not exist
    // without asking.
    if (!plat::find_first(pattern, plat::ATTR_DIRECTORY, search)) return 0;
    int walked = 0;
    do {
        const plat::FindEntry& entry = search.entry;
        bool is_dir = (entry.attributes & plat::ATTR_DIRECTORY) != 0;
        // A file counts whatever its name is. A directory counts unless its name begins with a
        // dot, which passes over "." and "..".
        if (!is_dir || entry.name.empty() || entry.name[0] != '.') return 1;
    } while (++walked < MAX_ENTRIES_WALKED && plat::find_next(search));
    return 0;
}

std::string argument_text(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty()) text += ' ';
        text += argument;
    }
    return text;
}

// Only the length is taken from the joined text; the child gets the arguments separately. Two
// paths of 62 characters make 62 + 1 + 62 = 125 and pass, two of 63 make 127 and give -1, although
// each alone is well within ANSWER_MAX.
int run_program(std::string_view program, const std::vector<std::string>& arguments) {
    if (argument_text(arguments).size() > ARGUMENT_TEXT_MAX) return -1;
    return plat::run_child(program, arguments);
}

int run_install(const std::vector<std::string>& arguments) {
    std::string exe_path;
    std::string data_path;
    std::string postoffice_name;
    std::string network_name;
    char network_type = 0;
    // Noted before any child runs, so that the directory can be set again after a successful
    // generation.
    std::string saved_directory = plat::current_directory_text();

    std::string source_drive = "A:";
    // The last -D wins, so only a winning -D without its letter would leave
    // install without a source drive.
    bool drive_letter_missing = false;
    std::string answers_file;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() >= 2 && argument[0] == '-' && (argument[1] == 'D' || argument[1] == 'd')) {
            // Each -D overwrites the verdict of the one before: "-DB -D" is refused after the
            // loop, "-D -DB" is accepted with "B:". Only the letter is replaced, the colon stays,
            // and anything behind the letter is not looked at.
            drive_letter_missing = argument.size() == 2;
            if (!drive_letter_missing) source_drive[0] = argument[2];
        } else if (argument == "--answers") {
            if (i + 1 == arguments.size()) {
                plat::refuse_argument("install", "--answers needs the name of a file");
                return EXIT_FAILED;
            }
            // Advancing the index takes the file name out of the loop, so it is not read as an
            // argument of its own, even if it begins with a dash.
            answers_file = arguments[++i];
        } else if (argument.rfind("--answers=", 0) == 0) {
            // 10 is the length of "--answers=". With nothing behind the sign the name stays empty,
            // which further down means that no answers file is used.
            answers_file = argument.substr(10);
        } else if (!argument.empty() && argument[0] == '-') {
            plat::refuse_argument("install", "unknown option " + argument);
            return EXIT_FAILED;
        } else {
            plat::write_err("install: the argument " + argument + " is not an option and is ignored\n");
        }
    }
    if (drive_letter_missing) {
        plat::write_err(DRIVE_OPTION_EMPTY);
        return EXIT_FAILED;
    }
    plat::clear_answers();
    if (!answers_file.empty()) {
        std::string error;
        // The file is handed on to the children only if it loaded. An empty error text is
        // therefore taken to mean that the handing on failed, and a text for that is supplied
        // here.
        if (!plat::load_answers(answers_file, plat::AnswersFor::Install, error) ||
            !plat::pass_answers_to_children(answers_file)) {
            plat::write_err("install: " + (error.empty() ? "cannot hand the answers file on to pogen" : error) + "\n");
            return EXIT_FAILED;
        }
    }

    for (const char* line : INSTRUCTIONS) plat::write_out(line);

    char answer = ask_yes_no(CONTINUE_PROMPT, CONTINUE_REPEAT, "continue");
    if (answer == 0) return EXIT_FAILED;
    if (answer != 'y' && answer != 'Y') return EXIT_DECLINED_CONTINUE;

    plat::write_out(NETWORK_TYPE_PROMPT);
    // Unlike in ask_yes_no, a wrong key is neither echoed nor followed by a new prompt; the loop
    // just waits for the next one.
    do {
        if (!next_key("network-type", network_type)) return EXIT_FAILED;
    } while (!is_network_type(network_type));
    echo_key(network_type);

    if (!ask_name(PO_NAME_PROMPT, PO_NAME_ERROR, "postoffice", postoffice_name)) return EXIT_FAILED;
    if (!ask_name(NET_NAME_PROMPT, NET_NAME_ERROR, "network", network_name)) return EXIT_FAILED;

    plat::write_out(EXE_PATH_PROMPT);
    if (!next_line("executables", exe_path)) return EXIT_FAILED;
    // Has to come before the check, since check_target_dir and dir_has_entries look for
    // backslashes only. The converted path is also the one the children get.
    exe_path = plat::backslashes(exe_path);
    if (!check_target_dir(exe_path, "executables-not-empty")) return EXIT_FAILED;

    plat::write_out(DATA_PATH_PROMPT);
    if (!next_line("data", data_path)) return EXIT_FAILED;
    data_path = plat::backslashes(data_path);
    if (!check_target_dir(data_path, "data-not-empty")) return EXIT_FAILED;

    answer = ask_yes_no(START_PROMPT, START_REPEAT, "start");
    if (answer == 0) return EXIT_FAILED;
    if (answer != 'y' && answer != 'Y') return EXIT_DECLINED_START;
    // An interrupt pressed while no key was awaited still stops the run
    // before anything is created.
    if (plat::interrupted()) {
        // Called only for its message; the result is known to be false.
        got_input(plat::Input::Interrupted);
        return EXIT_FAILED;
    }

    int status = run_program(format_path("%s\\install\\podirs.exe", source_drive), {exe_path, data_path});
    if (status <= 0) {
        // Only a negative status, given when the child was not started, adds the hint about the
        // drive. A child that ran and returned 0 gets the general error alone.
        if (status < 0) plat::write_out(DIFFERENT_DRIVE);
        plat::write_out(GENERATION_ERROR);
        return EXIT_FAILED;
    }

    std::string network_letter(1, network_type);
    // The arguments go by position, and the network name stands before the postoffice name, the
    // reverse of the order in which they were asked.
    status = run_program(format_path("%s\\install\\pogen.exe", source_drive),
                         {exe_path, data_path, network_letter, network_name, postoffice_name, source_drive});
    if (status <= 0) {
        plat::write_out(GENERATION_ERROR);
        return EXIT_FAILED;
    }
    plat::write_out(GENERATED);
    plat::change_dir(saved_directory);
    return EXIT_GENERATED;
}

}  // namespace inst
