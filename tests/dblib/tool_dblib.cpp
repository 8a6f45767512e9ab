// A second station for the database library's tests.
//
//   kv_dblib_tool open <path> <pogen|update> <mode>
//       opens the file with the symbolic mode of that program's table and
//       closes it again; exit 0 opened, 3 refused.
//   kv_dblib_tool draw <dir> <count> <counter>
//       draws count identifiers from CONTROL.GLB under dir ("-" for the
//       current directory); prints each drawn identifier on a line of its own
//       and "refused" for each draw that failed; exit 0.
//
// Path texts are the system's own (C:\...).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dblib/control.h"
#include "dblib/dbfile.h"
#include "platform/platform.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: kv_dblib_tool open <path> <pogen|update> <mode> | draw <dir> <count> <counter>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return usage();
    const std::string command = argv[1];
    if (command == "open") {
        const std::string program = argv[3];
        if (program != "pogen" && program != "update") return usage();
        db::select_program(program == "update" ? db::Program::Update : db::Program::Pogen);
        const int handle = db::open_record_file(argv[2], std::atoi(argv[4]));
        if (handle <= 0) return 3;
        db::close_record_file(handle);
        return 0;
    }
    if (command == "draw") {
        const std::string dir = std::strcmp(argv[2], "-") == 0 ? "" : argv[2];
        const long count = std::atol(argv[3]);
        const int counter = std::atoi(argv[4]);
        std::string out;
        for (long i = 0; i < count; ++i) {
            std::string id;
            out += db::draw_object_id(dir, counter, id) ? id : std::string("refused");
            out += '\n';
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    return usage();
}
