// A scratch world for running install: drive D: is a scratch volume (the
// working directory), drive A: a scratch distribution whose INSTALL folder
// holds stand-in children that log their arguments.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace installtest {

// The dialogue's own texts, with their line breaks.
inline const std::string BANNER =
    "\r\n\r\n\r\nThis program will prompt you for:"
    "\r\n\r\n 1) network type you are installing on (IBM compatible or Novell)"
    "\r\n\r\n 2) a name for the postoffice you are installing (1 to 10 characters)"
    "\r\n\r\n 3) a name for the network (organization) this postoffice resides at"
    "\r\n    (1 to 10 characters)"
    "\r\n\r\n 4) a drive, path to install the Korvani executables in"
    "\r\n\r\n 5) a drive, path to install the Korvani database in (NOTE:"
    "\r\n    this must be a different drive, path than for the executables)"
    "\r\n\r\nYou should have prepared empty subdirectories for 4) and 5) on the"
    "\r\nfile server prior to running Install.";
inline const std::string CONTINUE = "\r\n\r\nContinue with install (y/n)?:  ";
inline const std::string CONTINUE_AGAIN = "\r\nContinue with install (y/n)?:  ";
inline const std::string NETWORK_TYPE = "\r\n\r\n\r\n\r\n\r\nEnter network type (i = IBM compatible, n = Novell):  ";
inline const std::string PO_NAME = "\r\n\r\nEnter name for the postoffice (max. 10 chars):  ";
inline const std::string PO_NAME_ERROR = "\r\nError! Illegal postoffice name";
inline const std::string NET_NAME = "\r\nEnter name for the network (max. 10 chars):  ";
inline const std::string NET_NAME_ERROR = "\r\nError! Illegal network name";
inline const std::string EXE_PATH = "\r\nEnter drive, path for executables:  ";
inline const std::string DATA_PATH = "\r\n\r\nEnter drive, path for data files:  ";
inline const std::string ILLEGAL_PATH = "\r\nError! Illegal pathname.\r\n";
inline const std::string NOT_EMPTY = "\r\nDirectory not empty, continue to install?  ";
inline const std::string START = "\r\n\r\n\r\nStart installation process (y/n)?:  ";
inline const std::string START_AGAIN = "\r\n\r\nStart installation process (y/n)?:  ";
inline const std::string DIFFERENT_DRIVE = "\r\n\r\nDifferent drive expected for Install";
inline const std::string GENERATION_ERROR = "\r\nError in generating MAIL SYSTEM";
inline const std::string GENERATED = "\r\n\r\nMAIL SYSTEM GENERATED";
inline const std::string INPUT_ENDED = "\r\nThe input ended before an answer was given; install stopped.\r\n";
inline const std::string INTERRUPTED = "\r\nInstall interrupted.\r\n";

// Everything install prints before it asks for the paths, for the answers
// y, the network type letter and two legal names.
inline std::string through_names(char network_letter) {
    return BANNER + CONTINUE + "\by" + NETWORK_TYPE + "\b" + network_letter + PO_NAME + NET_NAME;
}

struct World {
    ts::ScratchDir scratch;
    std::string dist = scratch / "dist";  // drive A:
    std::string d = scratch / "d";        // drive D:, the working directory
    std::string log = scratch / "children.log";

    World() {
        ts::make_dirs(d);
        lay_distribution(dist);
    }

    // A distribution folder with the stand-in children in INSTALL.
    static void lay_distribution(const std::string& root) {
        namespace fs = std::filesystem;
        ts::make_dirs(root + "/INSTALL");
        for (const char* name : {"PODIRS.EXE", "POGEN.EXE"}) {
            fs::copy_file(KV_FAKE_CHILD, root + "/INSTALL/" + name, fs::copy_options::overwrite_existing);
        }
    }

    ts::Env env(const ts::Env& more = {}) const {
        ts::Env e = {{"KORVANI_DRIVE_A", dist}, {"KORVANI_DRIVE_D", d}, {"FAKE_CHILD_LOG", log}};
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }

    ts::RunResult run(const std::string& input, const std::vector<std::string>& args = {},
                      const ts::Env& more = {}) const {
        return ts::run(ts::bin("install"), args, d, env(more), input, 30);
    }

    std::string children() const { return ts::exists(log) ? ts::read_text(log) : std::string(); }
};

// Script lines, each ended by a newline.
inline std::string lines(const std::vector<std::string>& answers) {
    std::string text;
    for (const std::string& a : answers) text += a + "\n";
    return text;
}

}  // namespace installtest
