#include <string>
#include <vector>

#include "platform/cli.h"
#include "platform/platform.h"
#include "pogen/generator.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // install always passes six arguments, and those are never options.
    int help_code = 0;
    if (arguments.size() < 6 && plat::help_or_version(arguments, "pogen", pogen::HELP_TEXT, help_code))
        return help_code;
    // Every failure of pogen ends with 0, which install reads as failure.
    plat::startup(0);
    return pogen::run(arguments);
}
