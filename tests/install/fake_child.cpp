// Stands in for podirs and pogen in the installer's tests. Copied into a
// scratch distribution as INSTALL/PODIRS.EXE and INSTALL/POGEN.EXE, it tells
// which of the two it is by the file it was started from, appends a line with
// its arguments to the file named by FAKE_CHILD_LOG, and then does what
// FAKE_PODIRS or FAKE_POGEN says: "exit:N" (the default is exit:1), "kill"
// (ends by a signal), "stdin" (logs the rest of its standard input as one
// more line, then exits with 1) or "wait" (waits for a byte of input, so
// that a test can press the interrupt key while it runs).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    std::string name = path.substr(path.find_last_of('/') + 1);
    bool is_podirs = name.find("PODIRS") != std::string::npos;

    std::string record = is_podirs ? "podirs" : "pogen";
    for (int i = 1; i < argc; ++i) record += std::string("|") + argv[i];
    record += "\n";

    const char* action = std::getenv(is_podirs ? "FAKE_PODIRS" : "FAKE_POGEN");
    std::string what = action ? action : "exit:1";
    if (what == "stdin") {
        record += "stdin:";
        char c;
        while (read(0, &c, 1) == 1) record += c;
        record += "\n";
    }
    if (const char* log = std::getenv("FAKE_CHILD_LOG")) {
        if (FILE* f = std::fopen(log, "ab")) {
            std::fwrite(record.data(), 1, record.size(), f);
            std::fclose(f);
        }
    }
    if (what == "wait") {
        char c;
        return read(0, &c, 1) == 1 ? 1 : 0;
    }
    if (what == "kill") {
        signal(SIGTERM, SIG_DFL);
        kill(getpid(), SIGTERM);
        pause();
    }
    if (what.rfind("exit:", 0) == 0) return std::atoi(what.c_str() + 5);
    return 1;
}
