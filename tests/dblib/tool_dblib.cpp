// A second station for the database library's tests.
//
//   kv_dblib_tool open <path> <pogen|update> <read|read-write>
//       opens the file with the symbolic mode under that program's options
//       and closes it again; exit 0 opened, 3 refused.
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
    std::fprintf(stderr, "usage: kv_dblib_tool open <path> <pogen|update> <read|read-write> | draw <dir> <count> <counter>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return usage();
    const std::string command = argv[1];
    if (command == "open") {
        const std::string program = argv[3];
        if (program != "pogen" && program != "update") return usage();
        const std::string mode = argv[4];
        if (mode != "read" && mode != "read-write") return usage();
        const db::Options& options = program == "update" ? db::UPDATE_OPTIONS : db::POGEN_OPTIONS;
        const db::OpenFile file(
            db::open_record_file(options, argv[2], mode == "read" ? db::Mode::Read : db::Mode::ReadWrite));
        return file.is_open() ? 0 : 3;
    }
    if (command == "draw") {
        const std::string dir = std::strcmp(argv[2], "-") == 0 ? "" : argv[2];
        const long count = std::atol(argv[3]);
        const int counter = std::atoi(argv[4]);
        std::string out;
        for (long i = 0; i < count; ++i) {
            std::string id;
            out += db::draw_object_id(db::POGEN_OPTIONS, dir, counter, id) ? id : std::string("refused");
            out += '\n';
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    return usage();
}
