// The updater's dialogue and the order of its steps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "update/state.h"

namespace upd {

// Exit codes of update.
constexpr int EXIT_NO_DATABASE = 1;
constexpr int EXIT_NOT_CONTINUED = 2;  // also a refused executables path, and the end of
                                       // input or an interrupt while an answer is awaited
constexpr int EXIT_NOT_STARTED = 3;    // also a version 2.0 master record not updated
constexpr int EXIT_DIRS_FAILED = 4;
constexpr int EXIT_SINGLE_FAILED = 5;
constexpr int EXIT_INTER_FAILED = 6;
constexpr int EXIT_FINISH_FAILED = 7;
constexpr int EXIT_COPY_FAILED = 8;
constexpr int EXIT_COMPLETED = 10;

// What update --help prints.
extern const char* const HELP_TEXT;

// The whole run, from the command-line arguments (without the program name)
// to the exit code. An option it does not know, or an answers file it cannot
// use, is refused with 2 before the banner.
int update_main(const std::vector<std::string>& args);

// Reads keys until one is y, Y, n or N, echoing each as a backspace and the
// key and printing repeat_prompt after every other key. The caller has printed
// the first prompt. Anything but Input::Ok means no answer came.
// A named question takes its first key from the answers file when the file
// answers it.
plat::Input ask_yes_no(std::string_view repeat_prompt, char& answer, std::string_view answer_name = {});

// Asks for the postoffice and the network name of a single-postoffice
// database until each is 1 to 10 letters, digits or "_", and stores them as
// typed in st.
plat::Input ask_postoffice_names(RunState& st);

}  // namespace upd
