#include "kvver/kvver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    plat::startup(0);
    return kvver::run_kvver(std::vector<std::string>(argv + 1, argv + argc));
}
