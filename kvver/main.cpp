/*
 * Starts kvver: help and version are answered before plat::startup, and run_kvver's result becomes
 * the exit code.
 */
#include "kvver/kvver.h"
#include "platform/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int help_code = 0;
    if (plat::help_or_version(arguments, "kvver", kvver::HELP_TEXT, help_code)) return help_code;
    plat::startup(0);
    return kvver::run_kvver(arguments);
}
