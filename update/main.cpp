/*
 * Runs the update program; report::follow precedes update_main so that the transcript's cursor
 * column is tracked from its first text, and report::end gets the exit code for the closing
 * summary.
 */
#include <string>
#include <vector>

#include "platform/cli.h"
#include "platform/platform.h"
#include "update/driver.h"
#include "update/report.h"

int main(int argc, char** argv) {
    int help_code = 0;
    if (plat::help_or_version({argv + (argc > 0 ? 1 : 0), argv + argc}, "update", upd::HELP_TEXT, help_code))
        return help_code;
    plat::startup(2);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    upd::report::follow();
    int code = upd::update_main(args);
    upd::report::end(code);
    plat::restore_terminal();
    return code;
}
