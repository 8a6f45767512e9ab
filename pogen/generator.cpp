/*
 * Builds a new postoffice from the six arguments of the command line and then has the copier add
 * the product files. run resolves the paths into a RunState, works through the list from
 * generation_steps one Step at a time, calls copy_distribution, and prints a summary from the
 * master record it reads back. The steps share the RunState by reference, and their order matters
 * because the administrator's mailbag step supplies the identifier that later steps use in file
 * names. A failed step or an interruption seen between stages removes the installation and gives
 * 0; a finished run gives 1.
 */
#include "pogen/generator.h"

#include <cstdlib>
#include <cstdint>
#include <functional>

#include "dblib/accounts.h"
#include "dblib/alias.h"
#include "dblib/control.h"
#include "dblib/dbfile.h"
#include "dblib/mailbag.h"
#include "dblib/network.h"
#include "platform/ascii.h"
#include "platform/cli.h"
#include "platform/platform.h"
#include "pogen/copier.h"
#include "pogen/summary.h"

namespace pogen {
namespace {

constexpr const char* kUsage =
    "\r\nUsage: pogen <executables path> <data path> <network type letter> <network name> "
    "<postoffice name> <source drive>\r\n"
    "pogen is started by install, which checks the answers it passes on.\r\n";

// The disk prompts may be answered from the file install hands on.
bool load_answers_from_environment() {
    // Old answers are dropped first, so none remain when the variable is unset or empty. That case
    // is a normal run and returns true; a file that cannot be loaded returns false.
    plat::clear_answers();
    const char* file = std::getenv(plat::ANSWERS_VARIABLE);
    if (file == nullptr || *file == '\0') return true;
    std::string error;
    if (plat::load_answers(file, plat::AnswersFor::Pogen, error)) return true;
    plat::write_err("pogen: " + error + "\n");
    return false;
}

// Filled by run before the steps are made, except admin_id, which stays empty until the
// administrator's mailbag step has run.
struct RunState {
    // pogen's sharing and its way with existing files, for every database call.
    db::Options options = db::POGEN_OPTIONS;
    std::string exe_dir;
    std::string data_dir;
    char network_type_letter = 0;
    std::string network_name;
    std::string postoffice_name;
    std::string source;
    std::string admin_id;
};

// One unit of the generation: run calls build, then exactly one of the two texts, depending on its
// result.
struct Step {
    std::function<bool()> build;
    // The texts are formed when they are printed: two of them name the
    // administrator's identifier, which an earlier step draws.
    std::function<std::string()> success;
    std::function<std::string()> failure;
};

void remove_installation(const RunState& st) { db::clean_up_installation(st.exe_dir, st.data_dir); }

// Returns the exit code 0, so that run can leave with it directly from any of its checks.
int interrupted_exit(const RunState& st) {
    plat::restore_terminal();
    plat::write_out("\r\nInterrupted\r\n");
    remove_installation(st);
    return 0;
}

// Makes the list without running any of it. The closures refer to st, so it must stay in place
// until the last step is done, and data_dir must be set already, because file_step forms its paths
// here.
std::vector<Step> generation_steps(RunState& st) {
    const std::string& data = st.data_dir;
    // The strings are taken and captured by value because the closure is called after this
    // function has returned. MODEM and .GLB give "  >>MODEM.GLB generated".
    auto text = [](const char* fmt, std::string name, std::string ext) {
        return [=] { return db::format_text(fmt, name.c_str(), ext.c_str()); };
    };
    auto fixed = [](const char* message) { return [=] { return std::string(message); }; };
    // Steps 1 to 11: one GLB or GRP file each, named in both texts.
    auto file_step = [&](const char* name, const char* ext, std::function<bool(const std::string&)> builder) {
        std::string path = db::build_db_path(data, name, ext);
        return Step{[=] { return builder(path); }, text("  >>%s%s generated", name, ext),
                    text("Error in generating %s%s", name, ext)};
    };

    // Bound to the member of st, not to a local copy, so the closures that capture it stay usable
    // after the return.
    const db::Options& options = st.options;
    std::vector<Step> steps;
    // Fits a generator that also wants the options to the path-only form file_step expects.
    auto with_options = [&options](bool (*gen)(const db::Options&, std::string_view)) {
        return [&options, gen](const std::string& p) { return gen(options, p); };
    };
    steps.push_back(file_step("MODEM", ".GLB", with_options(db::gen_modem)));
    steps.push_back(file_step("ACCESS", ".GLB", [](const std::string& p) { return db::gen_access(p); }));
    steps.push_back(file_step("ACCESS2", ".GLB", [](const std::string& p) { return db::gen_access2(p); }));
    steps.push_back(file_step("ACCESS3", ".GLB", [](const std::string& p) { return db::gen_access3(p); }));
    steps.push_back(file_step("CONTROL", ".GLB", [](const std::string& p) { return db::gen_control(p); }));
    steps.push_back(file_step("GLOBAL", ".GLB", with_options(db::gen_global)));
    steps.push_back(file_step("GROUP", ".GLB", [](const std::string& p) { return db::gen_group_glb(p); }));
    steps.push_back(file_step("MASTER", ".GLB", [&st](const std::string& p) {
        return db::gen_master(p, st.network_type_letter, st.network_name, st.postoffice_name);
    }));
    steps.push_back(file_step("NETPO", ".GLB", with_options(db::gen_netpo)));
    steps.push_back(file_step("TID", ".GLB", with_options(db::gen_tid)));
    // gen_group_file reports success as 1, so its result is compared to give the bool a Step
    // needs.
    steps.push_back(file_step("ADMIN", ".GRP", [](const std::string& p) { return db::gen_group_file(p) == 1; }));

    // Writes admin_id into st. The .NME and .GRP steps below name their files after it and must
    // stay behind this one.
    steps.push_back(Step{[&st] { return db::gen_admin_mailbag(st.options, st.data_dir, st.admin_id); },
                         fixed("  >>Administrator mailbag generated"),
                         fixed("Error in generating Admin mailbag")});
    steps.push_back(Step{[&st] { return db::gen_mailbag(st.options, st.data_dir, "INQUEUE"); },
                         fixed("  >>Receive queue mailbag generated"),
                         fixed("Error in generating Receive queue mailbag")});
    steps.push_back(Step{[&st] { return db::gen_alias_file(st.data_dir, "ADMIN") == 1; },
                         fixed("  >>Administrator alias file generated"),
                         fixed("Error in generating Admin alias file")});
    // The administrator's own alias file starts empty.
    steps.push_back(Step{[&st] { return db::OpenFile(db::create_db_file(st.data_dir, st.admin_id, ".NME")).is_open(); },
                         [&st] { return db::format_text("  >>%s%s generated", st.admin_id.c_str(), ".NME"); },
                         [&st] { return db::format_text("Error in generating %s%s", st.admin_id.c_str(), ".NME"); }});
    steps.push_back(Step{[&st] { return db::gen_group_file(db::build_db_path(st.data_dir, st.admin_id, ".GRP")) == 1; },
                         [&st] { return db::format_text("  >>%s%s generated", st.admin_id.c_str(), ".GRP"); },
                         fixed("Error in generating Admin group file")});
    // The line break ending this text leaves a blank line before the copier's first message, which
    // starts with a break of its own.
    steps.push_back(Step{[&st] { return db::gen_support_entry(st.options, st.data_dir); },
                         fixed("  >>Network file generated\r\n"),
                         fixed("Error in generating Network file")});
    return steps;
}

}  // namespace

std::string current_directory() {
    // At the root the drive stands alone, without its backslash.
    std::string result = plat::current_directory_text();
    if (result.back() == '\\') result.pop_back();
    return result;
}

std::string resolve_directory(std::string_view argument, std::string_view current_dir) {
    std::string result;
    if (!argument.empty() && argument.front() == '\\') {
        // The precision is passed along because a string_view need not end in a null character.
        result = db::format_text("%c:%.*s", plat::current_drive(), static_cast<int>(argument.size()), argument.data());
    } else {
        std::string arg(argument);
        if (arg.size() == 3 && arg[1] == ':' && arg[2] == '\\') {
            // A drive's root names the root, not the drive's current
            // directory; without its backslash it would read as a bare drive.
            arg.pop_back();
            return arg;
        }
        if (!arg.empty() && arg.back() == '\\') arg.pop_back();
        // A bare drive stands for its current directory: D: with POST current there gives D:\POST.
        // The upper-case letter serves the lookup alone; the result keeps the case typed.
        if (arg.size() >= 2 && arg.back() == ':') {
            char letter = plat::upper_char(arg[arg.size() - 2]);
            std::string dir;
            if (plat::drive_current_dir(letter, dir) && !dir.empty()) {
                result = db::format_text("%s\\%s", arg.c_str(), dir.c_str());
            } else {
                // At its root, or a drive the platform does not know: the
                // steps then fail on it and clean up.
                result = arg;
            }
        } else if (arg.size() >= 2 && arg[1] == ':') {
            result = arg;
        } else {
            result = db::format_text("%.*s\\%s", static_cast<int>(current_dir.size()), current_dir.data(), arg.c_str());
        }
    }
    if (!result.empty() && result.back() == '\\') result.pop_back();
    return result;
}

// Returns 1 after a complete run and 0 otherwise. Arguments after the sixth are not looked at.
int run(const std::vector<std::string>& arguments) {
    if (arguments.size() < 6) {
        // Six arguments are always the generator's own, whatever they look
        // like; with fewer, an argument that begins with "-" is an option.
        for (const std::string& argument : arguments) {
            if (!argument.empty() && argument[0] == '-') {
                plat::refuse_argument("pogen", "unknown option " + argument);
                return 0;
            }
        }
        plat::write_err(kUsage);
        return 0;
    }
    // Comes before any file is made, so a bad answers file leaves nothing to remove.
    if (!load_answers_from_environment()) return 0;
    RunState st;
    const std::string cwd = current_directory();
    st.exe_dir = resolve_directory(plat::backslashes(arguments[0]), cwd);
    st.data_dir = resolve_directory(plat::backslashes(arguments[1]), cwd);
    // Only the first character counts; an empty argument passes a null character on to gen_master.
    st.network_type_letter = arguments[2].empty() ? '\0' : arguments[2][0];
    st.network_name = arguments[3];
    st.postoffice_name = arguments[4];
    st.source = plat::backslashes(arguments[5]);

    plat::write_out("\r\n\r\nGenerating new mail system\r\n");
    // The first failing step ends the run, so later steps can rely on the earlier ones. An
    // interruption is noticed before a step starts, not inside it.
    for (const Step& step : generation_steps(st)) {
        if (plat::interrupted()) return interrupted_exit(st);
        if (!step.build()) {
            // The text is formed after build has run, so it can already contain an identifier that
            // was set before the failure.
            plat::write_out("\r\n" + step.failure() + "\r\n");
            remove_installation(st);
            return 0;
        }
        plat::write_out("\r\n" + step.success());
    }
    // Catches an interruption that came during the last step, which the loop no longer checks.
    if (plat::interrupted()) return interrupted_exit(st);

    // The copier has printed its messages and, in pogen, cleaned up.
    if (!copier::copy_distribution(st.options, st.source, st.exe_dir, st.data_dir)) return 0;
    // copy_group asks before each file, so an interruption during the last one is noticed here,
    // and the finished installation is removed as well.
    if (plat::interrupted()) return interrupted_exit(st);

    // The summary uses the record as it stands in the data directory; when it cannot be read, the
    // run ends with 0 and prints none.
    uint8_t master[db::MASTER_REC_SIZE] = {};
    if (!db::read_master(st.options, st.data_dir, master)) return 0;
    print_generation_summary(st.exe_dir, st.data_dir, st.postoffice_name, st.network_name, master);
    return 1;
}

}  // namespace pogen
