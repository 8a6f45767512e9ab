// Drive letters, per-drive current directories and the translation of path
// texts into host paths.
//
// A drive's host directory is canonical (no symbolic links, no trailing
// '/'; the host root "/" is kept as ""), so that the current drive can be
// found by comparing it with the host working directory.

#include "platform/fs.h"
#include "platform/internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace plat::detail {
namespace {

struct Drive {
    bool available = false;
    std::string root;
    // The remembered current directory while the drive is not the current
    // one; normalised, but spelt as given until it is looked up.
    std::vector<std::string> cwd;
};

struct DriveTable {
    bool loaded = false;
    std::array<Drive, 26> drives;
};

DriveTable& table() {
    static DriveTable t;
    return t;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The components of a path text, one at a time, without empty ones.
template <typename Take>
void each_component(std::string_view text, Take take) {
    size_t at = 0;
    while (at < text.size()) {
        if (is_separator(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && !is_separator(text[end])) ++end;
        take(text.substr(at, end - at));
        at = end;
    }
}

size_t count_components(std::string_view text) {
    size_t count = 0;
    each_component(text, [&](std::string_view) { ++count; });
    return count;
}

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    // Room for every component at once: one allocation, not one per growth.
    parts.reserve(count_components(text));
    each_component(text, [&](std::string_view part) { parts.emplace_back(part); });
    return parts;
}

// "." stays where it is, ".." goes up one level but never above the root.
void push_normalised(std::vector<std::string>& into, std::string_view part) {
    if (part == ".") return;
    if (part == "..") {
        if (!into.empty()) into.pop_back();
        return;
    }
    into.emplace_back(part);
}

bool canonical_dir(const char* value, std::string& root) {
    if (value == nullptr || *value == '\0') return false;
    std::string real;
    if (!fs().realpath(value, real)) return false;
    struct stat st;
    if (fs().stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    root = real;
    if (root == "/") root.clear();
    return true;
}

void load_table() {
    DriveTable& t = table();
    for (int i = 0; i < 26; ++i) {
        Drive& d = t.drives[static_cast<size_t>(i)];
        d = Drive{};
        std::string name = "KORVANI_DRIVE_";
        name += static_cast<char>('A' + i);
        const char* value = std::getenv(name.c_str());
        if (value == nullptr && i == 'C' - 'A') value = "/";
        std::string root;
        if (canonical_dir(value, root)) {
            d.available = true;
            d.root = root;
        }
        std::string cwd_name = "KORVANI_CWD_";
        cwd_name += static_cast<char>('A' + i);
        if (const char* cwd = std::getenv(cwd_name.c_str())) {
            std::string_view text = cwd;
            // "F:\PO" says the same as "\PO" for drive F.
            if (text.size() >= 2 && text[1] == ':' && upper_char(text[0]) == 'A' + i) text.remove_prefix(2);
            for (const std::string& part : split(text)) push_normalised(d.cwd, part);
        }
    }
    t.loaded = true;
}

DriveTable& drives() {
    DriveTable& t = table();
    if (!t.loaded) load_table();
    return t;
}

// The host working directory, asked once and then kept until the layer
// changes it or a directory (change_dir, a rename or removal of a
// directory), the file system in use changes, or the code that changed it
// says so (working_dir_changed): every path resolved starts from it, and
// asking the host each time cost a call a path. A working directory the host
// cannot tell is asked again next time. The memory file system moves its
// working directory itself (a reset, a power cut) and answers without a
// host call, so it is asked every time.
struct WorkingDir {
    bool known = false;
    std::string path;
};

WorkingDir& working_dir() {
    static WorkingDir w;
    return w;
}

const std::string& host_cwd() {
    WorkingDir& w = working_dir();
    if (!w.known || &fs() != &host_fs()) {
        w.known = fs().getcwd(w.path);
        if (!w.known) w.path.clear();
    }
    return w.path;
}

bool under(const std::string& path, const std::string& root) {
    if (root.empty()) return !path.empty() && path[0] == '/';
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// The current drive's index and its current directory taken from the host
// working directory; -1 when the working directory lies under no drive.
int current_index(std::vector<std::string>* dir, bool* spelt_as_on_disk = nullptr) {
    DriveTable& t = drives();
    const std::string& cwd = host_cwd();
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < 26; ++i) {
        const Drive& d = t.drives[static_cast<size_t>(i)];
        if (!d.available || !under(cwd, d.root)) continue;
        if (best < 0 || d.root.size() > best_len) {
            best = i;
            best_len = d.root.size();
        }
    }
    if (best >= 0 && dir != nullptr) *dir = split(std::string_view(cwd).substr(best_len));
    // A host name holding a backslash is split apart by the system's rules:
    // those components are no names on disk.
    if (spelt_as_on_disk != nullptr) *spelt_as_on_disk = cwd.find('\\') == std::string::npos;
    return best;
}

bool entry_exists(const std::string& host, unsigned& mode) {
    struct stat st;
    if (detail::fs().lstat(call_path(host), &st) != 0) return false;
    mode = static_cast<unsigned>(st.st_mode);
    return true;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir + "/" + name;
}

enum class Lookup { Found, Missing, NoDirectory };

// The name of an entry of dir that matches name without regard to case: the
// name as given, then in upper case, then from the directory's index.
Lookup find_entry(const std::string& dir, const std::string& name, std::string& found, unsigned& mode) {
    mode = 0;
    std::string upper = to_upper(name);
    std::vector<std::string> spellings;
    bool dir_exists = true;
    // A name that is not all upper case is on disk as given exactly when the
    // directory's index lists it: where an index is kept, it answers (one
    // look at the directory's times) instead of a lookup that in a large
    // directory mostly finds nothing.
    bool indexed = false;
    if (upper != name && index_kept(dir)) {
        indexed = index_peek(dir, name, spellings, dir_exists);
        if (!dir_exists) return Lookup::NoDirectory;
    }
    if (indexed) {
        for (const std::string& s : spellings) {
            if (s == name) {
                found = name;
                return Lookup::Found;
            }
        }
    } else if (entry_exists(join(dir, name), mode)) {
        found = name;
        return Lookup::Found;
    }
    if (upper != name && entry_exists(join(dir, upper), mode)) {
        found = upper;
        return Lookup::Found;
    }
    if (!indexed && !index_lookup(dir, name, spellings, nullptr, &dir_exists)) {
        return dir_exists ? Lookup::Missing : Lookup::NoDirectory;
    }
    if (spellings.empty()) return Lookup::Missing;
    found = std::move(spellings.front());
    return Lookup::Found;
}

// The directories found on the way to the names looked up: the host
// directory and the component as given, to the component's spelling on
// disk. An entry is used without asking the host again; a lookup below it
// that finds no directory there shows it stale, and the path is looked up
// afresh.
constexpr size_t MAX_KNOWN_DIRS = 4096;

std::unordered_map<std::string, std::string>& known_dirs() {
    static std::unordered_map<std::string, std::string> table;
    return table;
}

// The host paths of the directories known_dirs() leads to.
std::unordered_set<std::string>& known_paths() {
    static std::unordered_set<std::string> paths;
    return paths;
}

std::string known_key(const std::string& dir, const std::string& part) {
    std::string key = dir;
    key += '\0';
    key += part;
    return key;
}

}  // namespace

void forget_working_dir() { working_dir().known = false; }

namespace {
thread_local bool t_whole_paths = false;
}  // namespace

void call_whole_paths() { t_whole_paths = true; }

const char* call_path(const std::string& host) {
    if (t_whole_paths) return host.c_str();
    // Only the host's working directory is the one kept: the memory layer's
    // may have moved since it was last asked.
    const WorkingDir& w = working_dir();
    if (!w.known || &fs() != &host_fs() || w.path.size() <= 1) return host.c_str();
    const std::string& cwd = w.path;
    if (host.size() <= cwd.size() + 1 || host[cwd.size()] != '/' || host.compare(0, cwd.size(), cwd) != 0) {
        return host == cwd ? "." : host.c_str();
    }
    return host.c_str() + cwd.size() + 1;
}

void reload_drives() {
    forget_working_dir();
    load_table();
    index_forget();
    forget_known_dirs();
}

void forget_known_dirs() {
    known_dirs().clear();
    known_paths().clear();
}

void forget_known_dir(const std::string& host) {
    if (known_paths().count(host) != 0) forget_known_dirs();
}

std::string drive_root(char letter) {
    letter = upper_char(letter);
    if (letter < 'A' || letter > 'Z') return {};
    const Drive& d = drives().drives[static_cast<size_t>(letter - 'A')];
    return d.available ? (d.root.empty() ? std::string("/") : d.root) : std::string();
}

namespace {

// The root and the first count components, joined by '/', built in one
// string.
std::string joined(const std::string& root, const std::vector<std::string>& components, size_t count) {
    size_t size = root.size();
    for (size_t i = 0; i < count; ++i) size += 1 + components[i].size();
    if (size == 0) return "/";
    std::string h;
    h.reserve(size);
    h += root;
    for (size_t i = 0; i < count; ++i) {
        h += '/';
        h += components[i];
    }
    return h;
}

}  // namespace

void Resolved::clear() {
    // Everything as a new block has it; only the room of the root and of
    // the list is carried over.
    std::string root_room = std::move(root);
    std::vector<std::string> list_room = std::move(components);
    root_room.clear();
    list_room.clear();
    *this = Resolved{};
    root = std::move(root_room);
    components = std::move(list_room);
}

std::string Resolved::host() const { return joined(root, components, components.size()); }

std::string Resolved::parent_host() const {
    return joined(root, components, components.empty() ? 0 : components.size() - 1);
}

namespace {

bool resolve_once(std::string_view path, Resolved& out, bool keep_last_raw, bool look_up_last, bool& stale) {
    stale = false;
    // A caller that resolves path after path into the same block allocates
    // nothing for its list.
    out.clear();
    // A NUL byte would cut the host path short.
    if (path.find('\0') != std::string_view::npos) return false;

    DriveTable& t = drives();
    std::vector<std::string> start;
    bool start_from_host = true;
    int index;
    const bool has_drive = path.size() >= 2 && path[1] == ':' && is_letter(path[0]);
    const std::string_view below = has_drive ? path.substr(2) : path;
    const bool absolute = !below.empty() && is_separator(below.front());
    if (has_drive && absolute) {
        // A whole path on a named drive starts from no current directory:
        // the working directory is not asked.
        index = upper_char(path[0]) - 'A';
    } else if (has_drive) {
        index = upper_char(path[0]) - 'A';
        std::vector<std::string> host_start;
        int current = current_index(&host_start, &start_from_host);
        if (index == current) {
            start = std::move(host_start);
        } else {
            start = t.drives[static_cast<size_t>(index)].cwd;
            start_from_host = false;
        }
    } else {
        index = current_index(absolute ? nullptr : &start, &start_from_host);
        if (index < 0) return false;
    }
    path = below;
    const Drive& drive = t.drives[static_cast<size_t>(index)];
    if (!drive.available) return false;
    out.drive = static_cast<char>('A' + index);
    out.root = drive.root;
    std::string raw_last;
    bool has_raw_last = false;
    std::string_view given = path;
    if (keep_last_raw) {
        size_t cut = path.find_last_of("\\/");
        given = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
        raw_last = std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
        has_raw_last = true;
    }
    // The components as given, normalised, become the result's, each
    // replaced by its spelling on disk as it is looked up.
    std::vector<std::string>& parts = out.components;
    parts.reserve((absolute ? 0 : start.size()) + count_components(given) + (has_raw_last ? 1 : 0));
    // The leading components that come from the host working directory are
    // spelt as they are on disk and need no lookup.
    size_t from_host = 0;
    if (!absolute) {
        for (const std::string& p : start) push_normalised(parts, p);
        if (start_from_host) from_host = parts.size();
    }
    each_component(given, [&](std::string_view p) {
        push_normalised(parts, p);
        if (parts.size() < from_host) from_host = parts.size();
    });

    // Look every component up on disk; only the last one may be missing.
    std::string dir = out.root;
    bool used_known = false;
    auto& known = known_dirs();
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string found;
        bool on_the_way = i + 1 < parts.size() || has_raw_last;
        if (i < from_host) {
            dir += '/';
            dir += parts[i];
            if (i + 1 == parts.size()) out.last_exists = true;
            continue;
        }
        if (!on_the_way && !look_up_last) {
            out.last_exists = false;
            out.last_looked_up = false;
            continue;
        }
        std::string key;
        if (on_the_way) {
            key = known_key(dir, parts[i]);
            auto it = known.find(key);
            if (it != known.end()) {
                used_known = true;
                parts[i] = it->second;
                dir += '/';
                dir += it->second;
                continue;
            }
        }
        unsigned mode = 0;
        Lookup l = find_entry(dir, parts[i], found, mode);
        if (l == Lookup::Found) {
            parts[i] = found;
            if (i + 1 == parts.size()) out.last_mode = mode;
            dir += '/';
            dir += found;
            if (on_the_way) {
                if (known.size() >= MAX_KNOWN_DIRS) forget_known_dirs();
                known.emplace(std::move(key), found);
                known_paths().insert(dir);
            }
            if (i + 1 == parts.size()) out.last_exists = true;
        } else if (l == Lookup::NoDirectory && used_known) {
            stale = true;
            return false;
        } else if (i + 1 == parts.size() && !has_raw_last) {
            out.last_exists = false;
        } else {
            return false;
        }
    }
    if (parts.empty()) out.last_exists = true;  // the starting directory itself
    if (has_raw_last) {
        out.components.push_back(raw_last);
        out.last_exists = false;
    }
    return true;
}

}  // namespace

namespace {

bool resolve_looking(std::string_view path, Resolved& out, bool keep_last_raw, bool look_up_last) {
    index_new_call();
    bool stale = false;
    if (resolve_once(path, out, keep_last_raw, look_up_last, stale)) return true;
    if (!stale) return false;
    forget_known_dirs();
    return resolve_once(path, out, keep_last_raw, look_up_last, stale);
}

}  // namespace

bool resolve(std::string_view path, Resolved& out, bool keep_last_raw) {
    return resolve_looking(path, out, keep_last_raw, true);
}

bool resolve_dir_of(std::string_view path, Resolved& out) { return resolve_looking(path, out, false, false); }

}  // namespace plat::detail

namespace plat {

using detail::Resolved;

char current_drive() {
    int index = detail::current_index(nullptr);
    return index < 0 ? '\0' : static_cast<char>('A' + index);
}

std::string current_directory_text() {
    char drive = current_drive();
    std::string dir;
    drive_current_dir(drive, dir);
    std::string text(1, drive);
    text += ":\\";
    text += dir;
    return text;
}

bool drive_current_dir(char letter, std::string& dir) {
    dir.clear();
    if (!detail::is_letter(letter)) return false;
    int index = upper_char(letter) - 'A';
    const detail::Drive& d = detail::drives().drives[static_cast<size_t>(index)];
    if (!d.available) return false;
    std::vector<std::string> parts;
    if (detail::current_index(&parts) != index) parts = d.cwd;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) dir += '\\';
        dir += parts[i];
    }
    return true;
}

bool change_dir(std::string_view path) {
    if (path.empty()) return false;
    Resolved r;
    if (!detail::resolve(path, r) || !r.last_exists) return false;
    struct stat st;
    std::string host = r.host();
    if (detail::fs().stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (r.drive == current_drive()) {
        bool changed = detail::fs().chdir(host.c_str()) == 0;
        detail::forget_working_dir();
        return changed;
    }
    detail::drives().drives[static_cast<size_t>(r.drive - 'A')].cwd = r.components;
    return true;
}

void working_dir_changed() { detail::forget_working_dir(); }

std::string backslashes(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

bool host_path(std::string_view path, std::string& host) {
    Resolved r;
    if (!detail::resolve(path, r)) return false;
    host = r.host();
    return true;
}

}  // namespace plat
