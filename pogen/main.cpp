#include <string>
#include <vector>

#include "dblib/dbfile.h"
#include "platform/platform.h"
#include "pogen/generator.h"

int main(int argc, char** argv) {
    // Every failure of pogen ends with 0, which install reads as failure.
    plat::startup(0);
    db::select_program(db::Program::Pogen);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return pogen::run(arguments);
}
