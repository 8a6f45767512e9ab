// A small program for the platform tests: runs the commands given as
// arguments, in order, through the platform layer and reports each result on
// its own line, so that a second process, a whole program run or a terminal
// session can be examined from a test.
//
//   startup N           plat::startup(N)
//   nobody              gives up root for the unprivileged user 65534
//   open PATH C,C,...   opens with each hex code in turn and closes again: "OPEN c:1 c:0 ..."
//   create PATH         "CREATE:<handle or -1>"
//   write PATH TEXT     creates the file and writes the text: "WRITE:<count>"
//   read PATH N         reads up to N bytes: "READ:<count>:<bytes>"
//   rename FROM TO      "RENAME:<0 or 1>"
//   delete PATH         "DELETE:<0 or 1>"
//   retire VOL P,P,...  hands the paths to delete_after_sync: "RETIRE:<0 or 1>:<1 on the layer's thread>"
//   retired             waits for them: "RETIRED:<0 or 1>"
//   mkdir PATH          "MKDIR:<0 or 1>"
//   key                 "KEY?" then one key: "KEY:<hex>", "KEY:END" or "KEY:INT"
//   line                "LINE?" then one line: "LINE:<text>|", "LINE:END" or "LINE:INT"
//   child ARGS...       runs this program again with the remaining arguments: "CHILD:<result>"
//   drive               "DRIVE:<letter>:<current directory>"
//   settings            "SETTINGS:<mask>:<trace>:<date code><separator>:<admin pw>"
//   interrupted         "INTERRUPTED:<0 or 1>"
//   exit N              ends with exit code N
//   gather              holds a plat::OutGather for the rest of the run
//   err TEXT            writes TEXT and CR LF on standard error
//   crash               the fault seam ends the process at the next change
//   term                raises SIGTERM

#include "platform/platform.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void say(const std::string& text) { plat::write_out(text + "\r\n"); }

std::string hex2(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x", value & 0xFF);
    return buf;
}

std::string self_path_text(const char* argv0) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string host = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0);
    return "C:" + plat::backslashes(host);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<long> new_files;  // tickets of write_new_file_later, in order
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& cmd = args[i];
        auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
        if (cmd == "startup") {
            plat::startup(std::atoi(next().c_str()));
        } else if (cmd == "nobody") {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                say("NOBODY:FAILED");
                return 99;
            }
        } else if (cmd == "open") {
            std::string path = next();
            std::string codes = next();
            std::string report = "OPEN";
            size_t at = 0;
            while (at < codes.size()) {
                size_t comma = codes.find(',', at);
                std::string code = codes.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                at = comma == std::string::npos ? codes.size() : comma + 1;
                int h = plat::open_file(path, static_cast<int>(std::strtol(code.c_str(), nullptr, 16)));
                report += " " + code + ":" + (h > 0 ? "1" : "0");
                if (h > 0) plat::close_file(h);
            }
            say(report);
        } else if (cmd == "create") {
            int h = plat::create_file(next());
            say("CREATE:" + std::to_string(h > 0 ? 1 : -1));
            if (h > 0) plat::close_file(h);
        } else if (cmd == "write") {
            std::string path = next();
            std::string text = next();
            int h = plat::create_file(path);
            long n = h > 0 ? plat::write_file(h, text.data(), static_cast<long>(text.size())) : -2;
            if (h > 0) plat::close_file(h);
            say("WRITE:" + std::to_string(n));
        } else if (cmd == "read") {
            std::string path = next();
            long count = std::atol(next().c_str());
            int h = plat::open_file(path, plat::ACCESS_READ | plat::SHARE_DENY_NONE);
            std::string buf(static_cast<size_t>(count), '\0');
            long n = h > 0 ? plat::read_file(h, buf.data(), count) : -2;
            if (h > 0) plat::close_file(h);
            say("READ:" + std::to_string(n) + ":" + (n > 0 ? buf.substr(0, static_cast<size_t>(n)) : ""));
        } else if (cmd == "rename") {
            std::string from = next();
            say(std::string("RENAME:") + (plat::rename_file(from, next()) ? "1" : "0"));
        } else if (cmd == "delete") {
            say(std::string("DELETE:") + (plat::delete_file(next()) ? "1" : "0"));
        } else if (cmd == "retire") {
            std::string volume = next();
            std::string list = next();
            std::vector<std::string> paths;
            for (size_t at = 0; at <= list.size();) {
                size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                if (comma > at) paths.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
            bool handed = plat::delete_after_sync(volume, paths);
            say(std::string("RETIRE:") + (handed ? "1" : "0") + ":" +
                (plat::deletes_after_sync_in_background() ? "1" : "0"));
        } else if (cmd == "newfile") {
            std::string path = next();
            std::string text = next();
            long ticket = plat::write_new_file_later(path, std::vector<uint8_t>(text.begin(), text.end()));
            if (ticket > 0) new_files.push_back(ticket);
            say(std::string("NEWFILE:") + (ticket > 0 ? "1" : "0") + ":" +
                (plat::new_files_in_background() ? "1" : "0"));
        } else if (cmd == "newfiles") {
            // Each file handed, in order: W written, E there already (with
            // the bytes given back), C not created, S written short, L not
            // closed; then the failed calls counted so far.
            for (long ticket : new_files) {
                plat::NewFileResult made = plat::wait_new_file(ticket);
                const char* outcome = "WECSL" + static_cast<int>(made.outcome);
                say(std::string("MADE:") + outcome[0] + ":" + std::to_string(made.written) + ":" +
                    std::string(made.bytes.begin(), made.bytes.end()));
            }
            new_files.clear();
            say("FAILED:" + std::to_string(plat::failed_calls()));
        } else if (cmd == "retired") {
            say(std::string("RETIRED:") + (plat::wait_deletes_after_sync() ? "1" : "0"));
        } else if (cmd == "mkdir") {
            say(std::string("MKDIR:") + (plat::make_dir(next()) ? "1" : "0"));
        } else if (cmd == "key") {
            plat::write_out("KEY?");
            char key;
            plat::Input in = plat::read_key(key);
            say(in == plat::Input::Ok ? "KEY:" + hex2(static_cast<unsigned char>(key))
                : in == plat::Input::End ? "KEY:END" : "KEY:INT");
        } else if (cmd == "line") {
            plat::write_out("LINE?");
            std::string line;
            plat::Input in = plat::read_line(line);
            say(in == plat::Input::Ok ? "LINE:" + line + "|" : in == plat::Input::End ? "LINE:END" : "LINE:INT");
        } else if (cmd == "child") {
            std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
            int rc = plat::run_child(self_path_text(argv[0]), rest);
            say("CHILD:" + std::to_string(rc));
            return 0;
        } else if (cmd == "drive") {
            std::string dir;
            char d = plat::current_drive();
            plat::drive_current_dir(d, dir);
            say(std::string("DRIVE:") + d + ":" + dir);
        } else if (cmd == "settings") {
            const plat::Settings& s = plat::settings();
            say("SETTINGS:" + std::to_string(s.v1_mask) + ":" + (s.trace ? "1" : "0") + ":" +
                std::to_string(plat::date_format_code()) + plat::date_separator() + ":" + s.admin_pw);
        } else if (cmd == "interrupted") {
            say(std::string("INTERRUPTED:") + (plat::interrupted() ? "1" : "0"));
        } else if (cmd == "exit") {
            return std::atoi(next().c_str());
        } else if (cmd == "gather") {
            static plat::OutGather held;
        } else if (cmd == "err") {
            plat::write_err(next() + "\r\n");
        } else if (cmd == "crash") {
            plat::fault_arm(plat::FaultOp::Change, 1, plat::FaultKind::Crash);
        } else if (cmd == "term") {
            ::raise(SIGTERM);
        } else {
            say("UNKNOWN:" + cmd);
            return 98;
        }
    }
    return 0;
}
