// The command line's common options, the answers file and the check of the
// drive settings.

#include "platform/cli.h"
#include "platform/ascii.h"
#include "platform/fs.h"
#include "platform/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#ifndef KORVANI_RELEASE
#define KORVANI_RELEASE "2.00"
#endif

namespace plat {
namespace {

// What a question's answer may be.
enum class Kind {
    YesNo,        // y, n, yes or no, in any case
    NetworkType,  // i, n, ibm or novell, in any case
    Name,         // a postoffice or network name: 1 to 10 letters, digits or '_'
    Path,         // any text but an empty one; the dialogue checks it further
    Key,          // any key; an empty value is the Enter key
};

constexpr unsigned INSTALL = 1;
constexpr unsigned UPDATE = 2;

struct Question {
    const char* name;
    Kind kind;
    unsigned asked_by;
};

// Every question of install and update that a file can answer, in the order
// they come. The disk prompts are the copier's, in install's child pogen and
// in update alike; disk-zovudo answers the ZOVUDO prompt of separate disks
// and the ZOVUDO/WATCHER prompt of combined ones, disk-utilities the wrong-
// disk prompt shown when the first disk is not in the drive.
constexpr Question QUESTIONS[] = {
    {"continue", Kind::YesNo, INSTALL | UPDATE},
    {"network-type", Kind::NetworkType, INSTALL | UPDATE},
    {"postoffice", Kind::Name, INSTALL | UPDATE},
    {"network", Kind::Name, INSTALL | UPDATE},
    {"executables", Kind::Path, INSTALL | UPDATE},
    {"executables-not-empty", Kind::YesNo, INSTALL},
    {"data", Kind::Path, INSTALL},
    {"data-not-empty", Kind::YesNo, INSTALL},
    {"start", Kind::YesNo, INSTALL | UPDATE},
    {"disk-utilities", Kind::Key, INSTALL | UPDATE},
    {"disk-razedez", Kind::Key, INSTALL | UPDATE},
    {"disk-zovudo", Kind::Key, INSTALL | UPDATE},
    {"disk-watcher", Kind::Key, INSTALL | UPDATE},
    {"disk-extgate", Kind::Key, INSTALL | UPDATE},
};

// An answers file is a handful of lines; anything far larger is not one.
constexpr size_t ANSWERS_FILE_MAX = 64 * 1024;

unsigned mask_of(AnswersFor program) {
    return program == AnswersFor::Update ? UPDATE : INSTALL;
}

struct Answer {
    std::string value;
    bool used = false;
};

std::map<std::string, Answer, std::less<>>& answers() {
    static std::map<std::string, Answer, std::less<>> kept;
    return kept;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_char(c);
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool legal_name(std::string_view name) {
    if (name.empty() || name.size() > 10) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Empty when the value fits the question, else what is wrong with it.
std::string value_problem(Kind kind, std::string_view value) {
    std::string word = lower(value);
    switch (kind) {
    case Kind::YesNo:
        if (word == "y" || word == "n" || word == "yes" || word == "no") return "";
        return "the answer must be y or n";
    case Kind::NetworkType:
        if (word == "i" || word == "n" || word == "ibm" || word == "novell") return "";
        return "the answer must be i (IBM compatible) or n (Novell)";
    case Kind::Name:
        if (legal_name(value)) return "";
        return "the answer must be 1 to 10 letters, digits or _";
    case Kind::Path:
        if (!value.empty()) return "";
        return "the answer must not be empty";
    case Kind::Key:
        return "";
    }
    return "";
}

const Question* find_question(std::string_view name) {
    for (const Question& q : QUESTIONS)
        if (name == q.name) return &q;
    return nullptr;
}

// The whole file, or false with the host's reason.
bool read_whole(const std::string& host_path, std::string& text, std::string& reason) {
    int fd = detail::fs().open(host_path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = detail::fs().fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        reason = "not a file";
        ok = false;
    }
    text.clear();
    char buffer[4096];
    while (ok) {
        ssize_t n = detail::fs().read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            text.append(buffer, static_cast<size_t>(n));
            if (text.size() > ANSWERS_FILE_MAX) {
                reason = "too large for an answers file";
                ok = false;
            }
        }
    }
    detail::fs().close(fd);
    return ok;
}

}  // namespace

const char* release() { return KORVANI_RELEASE; }

bool is_help_option(std::string_view argument) { return argument == "--help" || argument == "-h"; }

bool is_version_option(std::string_view argument) { return argument == "--version"; }

void print_version(std::string_view program) {
    std::string text(program);
    text += " (Korvani set-up and upgrade tools) release ";
    text += release();
    text += "\n";
    write_out(text);
}

void refuse_argument(std::string_view program, std::string_view what) {
    std::string text(program);
    text += ": ";
    text += what;
    text += "; see ";
    text += program;
    text += " --help\n";
    write_err(text);
}

bool load_answers(const std::string& host_path, AnswersFor program, std::string& error) {
    clear_answers();
    std::string text, reason;
    if (!read_whole(host_path, text, reason)) {
        error = "cannot read the answers file " + host_path + ": " + reason;
        return false;
    }
    const unsigned mask = mask_of(program);
    std::map<std::string, Answer, std::less<>> read;
    size_t line_number = 0;
    // An editor's byte-order mark is not part of the first name.
    size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        ++line_number;
        auto refuse = [&](const std::string& what) {
            error = host_path + " line " + std::to_string(line_number) + ": " + what;
            return false;
        };
        if (line.empty() || line.front() == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) return refuse("expected name = value");
        std::string name(trim(line.substr(0, equals)));
        std::string value(trim(line.substr(equals + 1)));
        const Question* q = find_question(name);
        if (q == nullptr || (q->asked_by & mask) == 0) return refuse("no question is named \"" + name + "\"");
        if (read.count(name) != 0) return refuse("\"" + name + "\" is answered twice");
        std::string problem = value_problem(q->kind, value);
        if (!problem.empty()) return refuse(name + ": " + problem);
        read[name].value = value;
    }
    answers() = std::move(read);
    return true;
}

void clear_answers() { answers().clear(); }

bool pass_answers_to_children(const std::string& host_path) {
    std::string absolute = host_path;
    if (absolute.empty() || absolute[0] != '/') {
        std::string cwd;
        if (!detail::fs().getcwd(cwd)) return false;
        absolute = cwd + "/" + host_path;
    }
    return ::setenv(ANSWERS_VARIABLE, absolute.c_str(), 1) == 0;
}

namespace {

// The unused answer of that name, marked used; nullptr when there is none.
const std::string* take(std::string_view name) {
    auto it = answers().find(name);
    if (it == answers().end() || it->second.used) return nullptr;
    it->second.used = true;
    return &it->second.value;
}

}  // namespace

Input answer_key(std::string_view name, char& key) {
    if (const std::string* value = take(name)) {
        key = value->empty() ? '\r' : (*value)[0];
        return Input::Ok;
    }
    return read_key(key);
}

Input answer_line(std::string_view name, std::string& line) {
    if (const std::string* value = take(name)) {
        line = *value;
        return Input::Ok;
    }
    return read_line(line);
}

std::vector<std::string> answer_names(AnswersFor program) {
    std::vector<std::string> names;
    for (const Question& q : QUESTIONS)
        if (q.asked_by & mask_of(program)) names.push_back(q.name);
    return names;
}

bool check_drive_settings(std::string& error, std::vector<std::string>& warnings) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string variable = "KORVANI_DRIVE_";
        variable += letter;
        const char* value = std::getenv(variable.c_str());
        if (value == nullptr) continue;
        std::string drive = std::string(1, letter) + ":";
        if (*value == '\0') {
            warnings.push_back(variable + " is empty: drive " + drive + " is not available");
            continue;
        }
        if (value[0] != '/') {
            error = "Invalid setting " + variable + ": " + value +
                    " is not an absolute path (it would mean another directory from every working directory)";
            return false;
        }
        struct stat st;
        if (detail::fs().stat(value, &st) != 0) {
            warnings.push_back(variable + " names " + value + ", which does not exist: drive " + drive +
                               " is not available");
        } else if (!S_ISDIR(st.st_mode)) {
            warnings.push_back(variable + " names " + value + ", which is not a directory: drive " + drive +
                               " is not available");
        }
    }
    return true;
}

}  // namespace plat

namespace plat {

bool help_or_version(const std::vector<std::string>& arguments, std::string_view program,
                     std::string_view help_text, int& exit_code) {
    for (const std::string& argument : arguments) {
        if (is_help_option(argument)) {
            write_out(help_text);
            exit_code = 0;
            return true;
        }
        if (is_version_option(argument)) {
            print_version(program);
            exit_code = 0;
            return true;
        }
    }
    return false;
}

}  // namespace plat
