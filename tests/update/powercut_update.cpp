// update over the file system in memory, with the power cut at a counted
// point: a test-only program, never installed. It loads host trees into
// memory at their own paths, runs update's main in-process with the host's
// working directory, and writes the tree back to the host when the power is
// cut (only what was durable, and the prefix kept) or when the run ends
// (everything), so that the real update can be run over what is left.
//
//   update_powercut --tree DIR [--source DIR]... [--sync N | --crash | --at-end]
//                   [--keep K | --keep-percent P] [--names-stay] -- UPDATE-ARGUMENTS...
//
// --tree is loaded and written back; --source (the distribution) only
// loaded. --sync N cuts the power just before the Nth sync takes effect;
// --crash cuts it at the fault seam's crash point (KORVANI_FAULT=crash:n)
// instead of killing; --at-end cuts it once update's main has returned.
// --names-stay keeps every change of names made after the kept prefix and
// loses only data (plat::memfs::cut_power). The
// cut ends the process by SIGKILL after the line
// "power cut: sync S, N pending, K kept" on standard error; a run that ends
// prints "power cut: none, syncs S" there after update's own output.

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cli.h"
#include "platform/memfs.h"
#include "platform/platform.h"
#include "update/driver.h"
#include "update/report.h"

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "update_powercut: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tree;
    std::vector<std::string> sources;
    plat::memfs::CutPlan plan;
    bool at_end = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--") {
            args.assign(argv + i + 1, argv + argc);
            break;
        } else if (a == "--tree") {
            tree = value();
        } else if (a == "--source") {
            sources.push_back(value());
        } else if (a == "--sync") {
            plan.at_sync = std::atol(value().c_str());
        } else if (a == "--crash") {
            plan.at_crash = true;
        } else if (a == "--names-stay") {
            plan.names_stay = true;
        } else if (a == "--at-end") {
            at_end = true;
        } else if (a == "--keep") {
            plan.keep = std::atol(value().c_str());
        } else if (a == "--keep-percent") {
            plan.keep_percent = std::atoi(value().c_str());
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (tree.empty()) return usage("--tree is needed");
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return usage("no working directory");

    plat::memfs::install();
    for (const std::string& dir : sources) {
        if (!plat::memfs::load(dir, dir)) return usage(("cannot load " + dir).c_str());
    }
    if (!plat::memfs::load(tree, tree)) return usage(("cannot load " + tree).c_str());
    // The tree is loaded at the path given, which the drive settings name;
    // the host's working directory is canonical, and may reach it by
    // another way.
    char real[PATH_MAX];
    if (::realpath(tree.c_str(), real) == nullptr) return usage(("no directory " + tree).c_str());
    std::string here = cwd, real_tree = real;
    if (here.compare(0, real_tree.size(), real_tree) != 0) return usage("the working directory is not in the tree");
    if (!plat::memfs::set_cwd(tree + here.substr(real_tree.size()))) return usage("the working directory is not in the tree");
    plan.save_from = plan.save_to = tree;
    plat::memfs::arm_cut(plan);

    // As update's own main.
    int help_code = 0;
    if (plat::help_or_version(args, "update", upd::HELP_TEXT, help_code)) return help_code;
    plat::startup(2);
    upd::report::follow();
    int code = upd::update_main(args);
    upd::report::end(code);
    plat::restore_terminal();

    if (at_end) plat::memfs::cut_now();
    if (!plat::memfs::save(tree, tree)) return usage(("cannot write back " + tree).c_str());
    std::fprintf(stderr, "power cut: none, syncs %ld\n", plat::memfs::sync_count());
    return code;
}
