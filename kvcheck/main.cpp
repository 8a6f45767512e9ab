#include <string>
#include <vector>

#include "kvcheck/kvcheck.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    plat::startup(kvc::EXIT_NOT_CHECKED);
    return kvc::run_kvcheck(std::vector<std::string>(argv + 1, argv + argc));
}
