// The common frame of the platform tests: a scratch tree that is the working
// directory, no KORVANI_ setting but those a test sets, the fault seam clear.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testsupport.h"

extern char** environ;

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
        plat::reload_settings();
        plat::fault_clear();
    }

    void TearDown() override {
        if (chdir(saved_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << saved_cwd;
        std::vector<std::string> names;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("KORVANI_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
        }
        for (const std::string& n : names) unsetenv(n.c_str());
        plat::reload_settings();
        plat::fault_clear();
    }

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
