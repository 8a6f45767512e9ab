// Runs the distribution copier alone: copier_driver pogen|update SOURCE EXE DATA.
// Prints how it ended and exits with the outcome's number.
#include <string>

#include "dblib/dbfile.h"
#include "platform/platform.h"
#include "pogen/copier.h"

int main(int argc, char** argv) {
    plat::startup(9);
    if (argc != 5) return 9;
    const db::Options& options = std::string(argv[1]) == "update" ? db::UPDATE_OPTIONS : db::POGEN_OPTIONS;
    copier::Outcome outcome = copier::Outcome::Done;
    bool done = copier::copy_distribution(options, argv[2], argv[3], argv[4], outcome);
    static const char* const names[] = {"Done", "WriteFailure", "InputEnded", "Interrupted"};
    plat::write_out(std::string("\r\n[") + names[static_cast<int>(outcome)] + (done ? " true]" : " false]"));
    return static_cast<int>(outcome);
}
