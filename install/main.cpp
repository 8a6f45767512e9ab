/*
 * Handles help and version requests before platform startup, then returns the installer's result
 * as the exit code.
 */
#include "install/install.h"
#include "platform/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int code = 0;
    if (plat::help_or_version(arguments, "install", inst::HELP_TEXT, code)) return code;
    plat::startup(inst::EXIT_FAILED);
    return inst::run_install(arguments);
}
