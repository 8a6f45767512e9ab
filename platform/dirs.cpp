// Directories and directory search.

#include "platform/fs.h"
#include "platform/internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace plat {
namespace {

bool make_dir_named(std::string_view path, bool keep_case) {
    detail::change_point();
    detail::Resolved r;
    if (!detail::resolve(path, r) || r.last_exists || r.components.empty()) return false;
    if (!keep_case) r.components.back() = detail::to_upper(r.components.back());
    std::string dir = r.parent_host();
    bool index_current = detail::index_before_change(dir);
    if (detail::fs().mkdir(r.host().c_str(), 0777) != 0) return false;
    detail::index_after_change(dir, index_current, r.components.back(), {});
    return true;
}

// The host's reason stays for last_error_text (errno is cleared first, so a
// name found to exist already leaves none).
bool make_dir_noted(std::string_view path, bool keep_case) {
    errno = 0;
    if (make_dir_named(path, keep_case)) return true;
    detail::note_host_error();
    return false;
}

// '*' any run of characters, '?' any one character, compared without regard
// to case. A pattern ending in ".*" also matches the name without any
// extension, so "*.*" matches every name, as on the old system.
bool match_here(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pat.size() && (pat[p] == '?' || detail::equal_no_case(pat.substr(p, 1), name.substr(n, 1)))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

bool name_matches(std::string_view pattern, std::string_view name) {
    if (match_here(pattern, name)) return true;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" && name != "." && name != "..") {
        return match_here(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

// A host name that no name of the old system can be: a path text built from
// it would name another file, or one outside the directory searched.
bool listable(std::string_view name) {
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '/' || c == ':' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

FindEntry entry_for(const struct stat& st, const std::string& name) {
    FindEntry e;
    if (S_ISDIR(st.st_mode)) e.attributes |= ATTR_DIRECTORY;
    if (name.size() > 1 && name[0] == '.' && name != "..") e.attributes |= ATTR_HIDDEN;
    if ((st.st_mode & S_IWUSR) == 0 && !S_ISDIR(st.st_mode)) e.attributes |= ATTR_READ_ONLY;
    detail::pack_time(static_cast<long long>(st.st_mtim.tv_sec), e.date, e.time);
    if (!S_ISDIR(st.st_mode)) {
        e.size = st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
    }
    e.name = detail::to_upper(name);
    return e;
}

// Ordinary and read-only entries always qualify; hidden, system and
// directory entries only when the mask asks for each of their kinds.
bool wanted(const FindEntry& e, uint8_t mask) {
    uint8_t special = e.attributes & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY);
    return (special & ~mask) == 0;
}

}  // namespace

bool make_dir(std::string_view path) { return make_dir_noted(path, false); }

bool make_dir_keep_case(std::string_view path) { return make_dir_noted(path, true); }

bool remove_dir(std::string_view path) {
    detail::change_point();
    detail::Resolved r;
    if (!detail::resolve(path, r) || !r.last_exists || r.components.empty()) return false;
    std::string dir = r.parent_host();
    bool index_current = detail::index_before_change(dir);
    if (detail::fs().rmdir(r.host().c_str()) != 0) return false;
    detail::index_after_change(dir, index_current, {}, r.components.back());
    detail::forget_known_dir(r.host());
    detail::forget_working_dir();
    return true;
}

bool find_plain(std::string_view path, uint8_t attribute_mask, FindEntry& entry) {
    detail::Resolved r;
    if (detail::resolve(path, r, true) && !r.components.empty()) {
        const std::string& pat = r.components.back();
        if (!pat.empty() && pat.find_first_of("*?") == std::string::npos && pat != "." && pat != "..") {
            const std::string dir = r.parent_host();
            const std::string upper = detail::to_upper(pat);
            struct stat es;
            if (detail::fs().stat(detail::call_path(dir == "/" ? "/" + upper : dir + "/" + upper), &es) == 0 &&
                (S_ISREG(es.st_mode) || S_ISDIR(es.st_mode))) {
                FindEntry e = entry_for(es, upper);
                if (listable(e.name) && wanted(e, attribute_mask)) {
                    entry = std::move(e);
                    return true;
                }
            }
        }
    }
    FindState search;
    if (!find_first(path, attribute_mask, search)) return false;
    entry = search.entry;
    return true;
}

bool find_first(std::string_view pattern, uint8_t attribute_mask, FindState& state) {
    state = FindState{};
    detail::Resolved r;
    if (!detail::resolve(pattern, r, true)) return false;
    std::string pat = r.components.back();
    if (pat.empty()) return false;
    std::string dir = r.parent_host();
    bool at_root = r.components.size() == 1;

    struct stat st;
    if (detail::fs().stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // The directories on the way may have been remembered from before
        // another program changed them: looked up afresh once.
        detail::forget_known_dirs();
        if (!detail::resolve(pattern, r, true)) return false;
        dir = r.parent_host();
        if (detail::fs().stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }

    std::vector<FindEntry> dots;
    if ((attribute_mask & ATTR_DIRECTORY) && !at_root) {
        if (name_matches(pat, ".")) dots.push_back(entry_for(st, "."));
        if (name_matches(pat, "..")) {
            struct stat parent;
            if (detail::fs().stat((dir + "/..").c_str(), &parent) != 0) parent = st;
            dots.push_back(entry_for(parent, ".."));
        }
    }

    std::vector<FindEntry> found;
    auto consider = [&](const std::string& name) {
        struct stat es;
        if (detail::fs().stat((dir == "/" ? "/" + name : dir + "/" + name).c_str(), &es) != 0) return;
        if (!S_ISREG(es.st_mode) && !S_ISDIR(es.st_mode)) return;
        FindEntry e = entry_for(es, name);
        if (wanted(e, attribute_mask)) found.push_back(std::move(e));
    };
    if (pat.find_first_of("*?") == std::string::npos && pat != "." && pat != "..") {
        // A plain name is a lookup: its upper-case spelling directly, the
        // others from the directory's index.
        consider(detail::to_upper(pat));
        std::vector<std::string> others;
        if (detail::index_lookup(dir, pat, others, &st)) {
            for (const std::string& name : others) consider(name);
        }
    } else {
        // Only the names that match are kept: the data directory holds a
        // hundred thousand names and a search mostly wants a few of them.
        std::vector<std::string> names;
        struct Matching {
            const std::string& pattern;
            std::vector<std::string>& names;
        } matching{pat, names};
        bool listed;
        if (detail::fs().each_name != nullptr) {
            listed = detail::fs().each_name(
                dir.c_str(),
                [](void* context, const std::string& name) {
                    auto* m = static_cast<Matching*>(context);
                    if (name_matches(m->pattern, name)) m->names.push_back(name);
                },
                &matching);
        } else {
            listed = detail::fs().list_dir(dir.c_str(), names);
        }
        if (!listed) return false;
        for (const std::string& name : names) {
            if (!name_matches(pat, name)) continue;
            consider(name);
        }
    }
    // The host gives no useful order; names in order make every run alike.
    std::sort(found.begin(), found.end(),
              [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
    size_t matched = found.size();
    found.erase(std::remove_if(found.begin(), found.end(), [](const FindEntry& e) { return !listable(e.name); }),
                found.end());
    state.unlisted = matched - found.size();

    state.entries = std::move(dots);
    state.entries.insert(state.entries.end(), std::make_move_iterator(found.begin()),
                         std::make_move_iterator(found.end()));
    return find_next(state);
}

bool find_next(FindState& state) {
    if (state.next >= state.entries.size()) return false;
    state.entry = state.entries[state.next++];
    return true;
}

}  // namespace plat
