#include "platform/platform.h"
#include "podirs/podirs.h"

int main(int argc, char** argv) {
    plat::startup(podirs::EXIT_FAILED);
    return podirs::run_podirs(std::vector<std::string>(argv + 1, argv + argc));
}
