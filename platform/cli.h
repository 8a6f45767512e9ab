// What every program's command line has in common beyond its own options:
// --help, -h and --version, the refusal of an option it does not know, and
// the answers file that install and update read with --answers (and pogen
// through KORVANI_ANSWERS), which answers the dialogue's questions by name.
//
// Everything here is the project's own: it writes to standard error, or to
// standard output for --help and --version, and never mixes into the
// dialogue's transcript.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace plat {

// The release the programs belong to, as --version prints it.
const char* release();

bool is_help_option(std::string_view argument);     // --help or -h
bool is_version_option(std::string_view argument);  // --version

// "<program> (Korvani set-up and upgrade tools) release 2.00" and a newline,
// on standard output.
void print_version(std::string_view program);

// The one-line refusal of an argument, on standard error:
// "<program>: <what>; see <program> --help".
void refuse_argument(std::string_view program, std::string_view what);

// ---------------------------------------------------------------------------
// The answers file
//
// Lines "name = value"; blank lines and lines whose first non-blank character
// is '#' are passed over; blanks around the name and the value do not count.
// Each name answers one question; a question whose name the file does not
// give is asked as always. An answer is used once: a question asked again
// (a wrong disk, a path refused) goes to the keyboard or standard input.

// The program whose questions a file may answer. pogen knows install's names,
// because install hands its own file on for the disk prompts.
enum class AnswersFor { Install, Update, Pogen };

// Reads and checks the file (a host path): every line must name a question of
// the program, once, with a value that question can take. On success the
// answers are kept for answer_key() and answer_line(); otherwise error holds
// one line naming the file, the line and what is wrong, and nothing is kept.
bool load_answers(const std::string& host_path, AnswersFor program, std::string& error);

// Forgets every answer (tests, and a program run twice in one process).
void clear_answers();

// The environment variable through which install hands its answers file on
// to pogen.
constexpr const char* ANSWERS_VARIABLE = "KORVANI_ANSWERS";

// Makes the answers file named for the child programs started from now on, as
// an absolute host path in KORVANI_ANSWERS. False when the path cannot be
// made absolute.
bool pass_answers_to_children(const std::string& host_path);

// A key for the named question: the file's answer when it has one not yet
// used (the first character of the value as written, Enter for an empty
// value), otherwise read_key().
Input answer_key(std::string_view name, char& key);

// A line for the named question: the file's answer when it has one not yet
// used, otherwise read_line().
Input answer_line(std::string_view name, std::string& line);

// The names a program's answers file may hold, in the order the questions
// come, for the help texts.
std::vector<std::string> answer_names(AnswersFor program);

// Checks every KORVANI_DRIVE_<L> that is set: a value that is not an absolute
// path is refused (false, with the message in error); one that names no
// directory leaves the drive unavailable and is reported in warnings.
bool check_drive_settings(std::string& error, std::vector<std::string>& warnings);

}  // namespace plat

namespace plat {

// --help, -h or --version anywhere among the arguments: prints the help text
// or the release on standard output, sets exit_code to 0 and returns true.
// Programs ask this before start-up, so that neither a setting nor the
// working directory can stand in the way.
bool help_or_version(const std::vector<std::string>& arguments, std::string_view program,
                     std::string_view help_text, int& exit_code);

}  // namespace plat
