#include "install/install.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    plat::startup(inst::EXIT_FAILED);
    return inst::run_install(std::vector<std::string>(argv + 1, argv + argc));
}
