#include "platform/cli.h"
#include "platform/platform.h"
#include "podirs/podirs.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // install always passes two arguments, and those are never options.
    int help_code = 0;
    if (arguments.size() != 2 && plat::help_or_version(arguments, "podirs", podirs::HELP_TEXT, help_code))
        return help_code;
    plat::startup(podirs::EXIT_FAILED);
    return podirs::run_podirs(arguments);
}
