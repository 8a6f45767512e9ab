/*
 * Starts kvcheck: help and version requests are answered before plat::startup, and run_kvcheck
 * handles whatever remains and supplies the exit code.
 */
#include <string>
#include <vector>

#include "kvcheck/kvcheck.h"
#include "platform/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int help_code = 0;
    if (plat::help_or_version(arguments, "kvcheck", kvc::help_text(), help_code)) return help_code;
    plat::startup(kvc::EXIT_NOT_CHECKED);
    return kvc::run_kvcheck(arguments);
}
