// The common frame of the platform tests: a scratch tree that is the working
// directory, no KORVANI_ setting but those a test sets, the fault seam clear.
//
// The same tests run on the host's files and, with PLATFORM_TEST_LAYER=memory,
// on the file system in memory (platform/memfs.h), where the scratch tree is
// made at the same path. The test's own look at the tree, as another program
// would take it, goes through layer:: so that it reaches the tree in use.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/memfs.h"
#include "platform/platform.h"
#include "testsupport.h"

extern char** environ;

namespace layer {

inline bool memory() {
    static const bool on = [] {
        const char* v = std::getenv("PLATFORM_TEST_LAYER");
        return v != nullptr && std::string(v) == "memory";
    }();
    return on;
}

// Skips a test that needs the host itself: another user, a program started
// from the tree, a second process on the same files.
#define SKIP_ON_MEMORY_LAYER(why) \
    if (layer::memory()) GTEST_SKIP() << "on the host only: " << why

inline void write_text(const std::string& path, const std::string& text) {
    if (!memory()) return ts::write_text(path, text);
    ASSERT_TRUE(plat::memfs::put_host(path, text)) << path;
}
inline void write_bytes(const std::string& path, const ts::Bytes& bytes) {
    write_text(path, std::string(bytes.begin(), bytes.end()));
}
inline std::string read_text(const std::string& path) {
    if (!memory()) return ts::read_text(path);
    std::string text;
    EXPECT_TRUE(plat::memfs::get_host(path, text)) << path;
    return text;
}
inline void make_dirs(const std::string& path) {
    if (!memory()) return ts::make_dirs(path);
    ASSERT_TRUE(plat::memfs::make_dirs(path)) << path;
}
inline bool exists(const std::string& path) { return memory() ? plat::memfs::exists(path) : ts::exists(path); }
inline bool is_dir(const std::string& path) { return memory() ? plat::memfs::is_dir(path) : ts::is_dir(path); }
inline std::vector<std::string> list_tree(const std::string& root) {
    return memory() ? plat::memfs::list_tree(root) : ts::list_tree(root);
}
// The permission bits, -1 when missing.
inline int mode(const std::string& path) {
    if (memory()) return plat::memfs::mode(path);
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}
inline long long mtime(const std::string& path) {
    long long seconds = -1;
    if (memory()) {
        plat::memfs::time_of(path, seconds);
        return seconds;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtim.tv_sec) : -1;
}
inline void rename(const std::string& from, const std::string& to) {
    if (!memory()) {
        ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from;
        return;
    }
    ASSERT_TRUE(plat::memfs::rename_host(from, to)) << from;
}
inline void remove_tree(const std::string& path) {
    if (!memory()) return ts::remove_tree(path);
    ASSERT_TRUE(plat::memfs::remove_tree(path)) << path;
}
inline bool chdir(const std::string& path) {
    if (memory()) return plat::memfs::set_cwd(path);
    bool changed = ::chdir(path.c_str()) == 0;
    plat::working_dir_changed();
    return changed;
}
inline std::string getcwd() {
    if (memory()) return plat::memfs::cwd();
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace layer

struct PlatformTest : ::testing::Test {
    ts::ScratchDir scratch;
    std::string root;  // the scratch directory, canonical
    std::string saved_cwd;

    void SetUp() override {
        char buf[PATH_MAX];
        saved_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        char* real = realpath(scratch.path.c_str(), nullptr);
        root = real ? real : scratch.path;
        free(real);
        std::vector<std::string> names;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("KORVANI_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
        }
        for (const std::string& n : names) unsetenv(n.c_str());
        ASSERT_EQ(chdir(root.c_str()), 0);
        plat::working_dir_changed();
        if (layer::memory()) {
            plat::memfs::install();
            ASSERT_TRUE(plat::memfs::make_dirs(root));
            ASSERT_TRUE(plat::memfs::set_cwd(root));
        }
        plat::reload_settings();
        plat::fault_clear();
    }

    void TearDown() override {
        if (chdir(saved_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << saved_cwd;
        plat::working_dir_changed();
        std::vector<std::string> names;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("KORVANI_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
        }
        for (const std::string& n : names) unsetenv(n.c_str());
        if (layer::memory()) plat::memfs::uninstall();
        plat::reload_settings();
        plat::fault_clear();
    }

    // The opens that another process makes of the file, each closed again,
    // as plat_probe's "open" reports them; on the memory layer the opens are
    // made here, where every open meets the same sharing rules.
    std::string open_elsewhere(const std::string& path_text, const std::string& codes) {
        if (!layer::memory()) {
            ts::RunResult r = ts::run(probe_path(), {"open", path_text, codes}, root, {}, "", 30);
            EXPECT_FALSE(r.timed_out);
            return r.out;
        }
        std::string report = "OPEN";
        for (size_t at = 0; at < codes.size();) {
            size_t comma = codes.find(',', at);
            std::string code = codes.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma == std::string::npos ? codes.size() : comma + 1;
            int h = plat::open_file(path_text, static_cast<int>(std::strtol(code.c_str(), nullptr, 16)));
            report += " " + code + ":" + (h > 0 ? "1" : "0");
            if (h > 0) plat::close_file(h);
        }
        return report + "\r\n";
    }
    std::string create_elsewhere(const std::string& path_text) {
        if (!layer::memory()) return ts::run(probe_path(), {"create", path_text}, root).out;
        int h = plat::create_file(path_text);
        if (h > 0) plat::close_file(h);
        return "CREATE:" + std::to_string(h > 0 ? 1 : -1) + "\r\n";
    }

    // A process forked from this one that is killed by the fault seam takes
    // its memory tree along; on the memory layer it leaves the scratch tree
    // in the host directory, which the test then takes back.
    void keep_tree_of_killed_child() {
        if (!layer::memory()) return;
        plat::memfs::CutPlan plan;
        plan.save_from = plan.save_to = root;
        plat::memfs::arm_cut(plan);
    }
    void take_back_tree_of_killed_child() {
        if (!layer::memory()) return;
        plat::memfs::arm_cut({});
        for (const std::string& name : plat::memfs::list_tree(root)) {
            if (name.find('/') == std::string::npos || name.find('/') + 1 == name.size()) {
                plat::memfs::remove_tree(root + "/" + name.substr(0, name.find('/')));
            }
        }
        ASSERT_TRUE(plat::memfs::load(root, root));
        ts::remove_tree(root);
        ts::make_dirs(root);
    }

    static std::string probe_path();

    void set_env(const std::string& name, const std::string& value) {
        setenv(name.c_str(), value.c_str(), 1);
        plat::reload_settings();
    }

    // The host path below the scratch directory.
    std::string host(const std::string& rel) const { return root + "/" + rel; }
    // The same as a path text on drive C: (the host root).
    std::string text(const std::string& rel) const { return "C:" + plat::backslashes(host(rel)); }
};

inline std::string probe() { return ts::bin("plat_probe"); }
inline std::string PlatformTest::probe_path() { return probe(); }
