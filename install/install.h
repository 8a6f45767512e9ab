// The installer: the dialogue that asks for the network type, the postoffice
// and network names and the two target directories, and the launch of podirs
// and pogen from the distribution disk's install folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace inst {

// Exit codes of install.
constexpr int EXIT_GENERATED = 1;
constexpr int EXIT_FAILED = 0;
constexpr int EXIT_DECLINED_CONTINUE = 2;
constexpr int EXIT_DECLINED_START = 3;

// An answer fills a field of 100 characters; a postoffice or network name
// holds 1 to 10; the argument text of a child fits the 126-character command
// tail of the old system.
constexpr size_t ANSWER_MAX = 100;
constexpr size_t NAME_MAX_CHARS = 10;
constexpr size_t ARGUMENT_TEXT_MAX = 126;

// Prints the prompt, then reads keys (type-ahead discarded before each) and
// echoes each as a backspace and the key, printing the repeat prompt after
// every key but y, Y, n and N. Returns the key that ended the question, or 0
// when the input ended or the interrupt key was pressed (that has been told).
// A named question takes its first key from the answers file when the file
// answers it.
char ask_yes_no(std::string_view prompt, std::string_view repeat_prompt, std::string_view answer_name = {});

// 1 when the text is a legal postoffice or network name: 1 to 10 characters,
// each a letter, a digit or '_'.
int name_is_legal(std::string_view name);

// 1 to go on with the target path, 0 to stop (an illegal path, a non-empty
// directory the user does not want, or input that ended).
// The question about a non-empty directory is answered by the answers file
// under not_empty_answer when the file has it.
int check_target_dir(std::string_view path, std::string_view not_empty_answer = {});

// 1 when the directory holds a file or a subdirectory, 0 when it holds
// nothing or does not exist.
int dir_has_entries(std::string_view path);

// The argument text of a child: the arguments separated by one blank.
std::string argument_text(const std::vector<std::string>& arguments);

// Starts the program with the arguments, each handed on as one argument, and
// waits for it. -1 when the argument text would be longer than 126 characters
// or the program cannot be started; 0 when it was ended by a signal; else its
// exit code.
int run_program(std::string_view program, const std::vector<std::string>& arguments);

// What install --help prints.
extern const char* const HELP_TEXT;

// The whole run, from the banner to the children; returns install's exit code.
// An option it does not know, or an answers file it cannot use, is refused
// before the banner.
// The arguments are those of the command line without the program name.
int run_install(const std::vector<std::string>& arguments);

}  // namespace inst
