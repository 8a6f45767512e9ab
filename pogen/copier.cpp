/*
 * Carries the product files from a set of disks into an installation, disk after disk.
 * copy_distribution packs its arguments into a Run, and copy_all takes it through the entries of
 * kGroups in order: look for the probe file, prompt and wait for a key where the disk is missing
 * or must change, then hand each file to copy_file. A false result travels straight up to
 * copy_distribution, and the place it starts from has set Run::outcome first, because that field
 * begins as Done. A file that was not copied is reported and passed over, while a failed write
 * ends the run.
 */
#include "pogen/copier.h"

#include <array>
#include <new>
#include <string>
#include <vector>

#include "dblib/dbfile.h"
#include "platform/cli.h"
#include "platform/platform.h"

namespace copier {
namespace {


// One disk's worth of files. The names point to string literals, so they stay valid for the whole
// run.
struct DiskGroup {
    const char* directory;  // at the root of its disk
    const char* probe;      // looked for in that directory
    std::vector<const char*> files;
    const char* answer;     // the name of its disk prompt in an answers file
};

const std::array<DiskGroup, 5> kGroups = {{
    {"UTIL", "MAILFLAG.EXE",
     {"popkey.exe", "kvver.exe", "kvver.ver", "mailflag.exe", "xfertbl.glb", "korvani.tpl",
      "korvext.tpl", "netkorv.tpl", "unloadit.com", "unloadop.com"},
     "disk-utilities"},
    {"RAZEDEZ", "RAZEDEZ.EXE", {"razedez.exe", "razedez.hlp", "errpoadm.glb"}, "disk-razedez"},
    {"ZOVUDO", "ZOVUDO.EXE", {"zovudo.exe", "zovudo.hlp", "errmailr.glb"}, "disk-zovudo"},
    {"WATCHER", "WATCHER.EXE",
     {"watcher.exe", "watcher.hlp", "errwatch.glb", "pclink.exe", "opdesk.exe"}, "disk-watcher"},
    {"XGATE", "EXTGATE.EXE", {"extgate.exe", "liveadm.exe", "liveadm.hlp"}, "disk-extgate"},
}};

// The values are positions in kGroups, so the two lists must be reordered together.
enum GroupIndex { UTIL = 0, RAZEDEZ = 1, ZOVUDO = 2, WATCHER = 3, XGATE = 4 };

constexpr const char* kLineBreak = "\r\n";

void say(const std::string& text) { plat::write_out(text); }

// The state of one run, handed by reference to the helpers. options is a reference and must
// outlive the Run; the paths are copies, which gives the %s formats terminated strings.
struct Run {
    const db::Options& options;
    std::string source;
    std::string exe_dir;
    std::string data_dir;
    Outcome outcome = Outcome::Done;
};

bool is_pogen(const Run& run) { return run.options.program == db::Program::Pogen; }

// Everything the copier stops on but a finished run: the message, the
// terminal put back, and in pogen the installation removed so that install
// can be run again on a clean tree.
bool stop(Run& run, Outcome outcome, const std::string& message) {
    // The false returned at the end lets a caller write return stop(...), with the outcome already
    // recorded.
    run.outcome = outcome;
    plat::restore_terminal();
    say(message);
    if (is_pogen(run)) db::clean_up_installation(run.exe_dir, run.data_dir);
    return false;
}

bool stop_interrupted(Run& run) { return stop(run, Outcome::Interrupted, "\r\nInterrupted\r\n"); }

// Discards the keys already typed and waits for one; the key itself does not
// matter. The first wait at a disk may be answered by the answers file. False
// when the copier has to stop instead.
bool wait_for_key(Run& run, GroupIndex group) {
    char key = 0;
    switch (plat::answer_key(kGroups[group].answer, key)) {
        case plat::Input::Ok:
            return true;
        case plat::Input::End:
            return stop(run, Outcome::InputEnded, "\r\nEnd of input while waiting for a disk\r\n");
        case plat::Input::Interrupted:
            break;
    }
    return stop_interrupted(run);
}

// With source A: and group RAZEDEZ this looks for A:\RAZEDEZ\RAZEDEZ.EXE; the format supplies the
// backslash after source.
bool disk_present(const Run& run, GroupIndex group) {
    const DiskGroup& g = kGroups[group];
    return db::file_exists(db::format_text("%s\\%s\\%s", run.source.c_str(), g.directory, g.probe));
}

void prompt(const char* disk) {
    say(db::format_text("\r\n\r\nInsert %s DISK in drive, press any key to continue\r\n", disk));
}

void wrong_disk(const char* disk) {
    say(db::format_text("\r\nWrong disk in drive, insert %s disk and press any key to continue", disk));
}

// Asks for a disk and waits until its probe file is there.
bool ask_for_disk(Run& run, GroupIndex group, const char* disk) {
    prompt(disk);
    if (!wait_for_key(run, group)) return false;
    // The probe is looked for after a key has come, so each wrong disk costs one more message and
    // one more wait.
    while (!disk_present(run, group)) {
        wrong_disk(disk);
        if (!wait_for_key(run, group)) return false;
    }
    return true;
}

// True even when single files were not copied; false after an interruption or a failed write, with
// the outcome set.
bool copy_group(Run& run, GroupIndex group) {
    const DiskGroup& g = kGroups[group];
    const bool pogen = is_pogen(run);
    for (const char* name : g.files) {
        // Asked between files, so a copy already begun runs to its end first.
        if (plat::interrupted()) return stop_interrupted(run);
        std::string source = db::format_text("%s\\%s\\%s", run.source.c_str(), g.directory, name);
        std::string destination = db::place_distribution_file(run.exe_dir, run.data_dir, name);
        if (pogen) {
            say(db::format_text("\r\nCopying: %s", name));
        } else {
            say(db::format_text("\r\n%s -> %s", source.c_str(), destination.c_str()));
            // The programs of an earlier installation are read-only.
            if (plat::get_read_only(destination) == 1) plat::set_read_only(destination, false);
        }
        const FileCopy result = copy_file(run.options, destination, source);
        // Read-only is set on a complete copy, once copy_file has closed the destination. That is
        // why the branch above has to lift it before an existing file can be replaced.
        if (result == FileCopy::Copied) {
            plat::set_read_only(destination, true);
        } else if (result == FileCopy::NotCopied) {
            say(db::format_text("%sError in copying %s", group == RAZEDEZ ? "\r\n\r\n" : kLineBreak, name));
        } else {
            // This path does not go through stop, so it has to set the outcome itself, or false
            // would be returned with Done.
            say(db::format_text("\r\nError in writing %s", name));
            run.outcome = Outcome::WriteFailure;
            if (pogen) db::clean_up_installation(run.exe_dir, run.data_dir);
            return false;
        }
    }
    return true;
}

// Separate disks need four prompts after the first disk: RAZEDEZ, ZOVUDO, WATCHER and EXTGATE. A
// combined set needs two: ZOVUDO/WATCHER and EXTGATE.
bool copy_all(Run& run) {
    // The first disk is expected in the drive already.
    while (!disk_present(run, UTIL)) {
        wrong_disk("UTILITIES");
        if (!wait_for_key(run, UTIL)) return false;
    }
    if (!copy_group(run, UTIL)) return false;

    // Combined disks carry RAZEDEZ beside UTIL, and WATCHER beside ZOVUDO.
    const bool combined = disk_present(run, RAZEDEZ);
    if (!combined && !ask_for_disk(run, RAZEDEZ, "RAZEDEZ")) return false;
    if (!copy_group(run, RAZEDEZ)) return false;

    if (!ask_for_disk(run, ZOVUDO, combined ? "ZOVUDO/WATCHER" : "ZOVUDO")) return false;
    if (!copy_group(run, ZOVUDO)) return false;

    // combined was found on the first disk and is not tested again: in such a set the disk that
    // brought ZOVUDO is still in the drive and is expected to hold WATCHER too.
    if (!combined && !ask_for_disk(run, WATCHER, "WATCHER")) return false;
    if (!copy_group(run, WATCHER)) return false;

    prompt("EXTGATE");
    for (;;) {
        if (!wait_for_key(run, XGATE)) return false;
        if (disk_present(run, XGATE)) break;
        wrong_disk("EXTGATE");
    }
    return copy_group(run, XGATE);
}

}  // namespace

bool copy_distribution(const db::Options& options, std::string_view source, std::string_view exe_dir,
                       std::string_view data_dir, Outcome& outcome) {
    Run run{options, std::string(source), std::string(exe_dir), std::string(data_dir)};
    bool done = copy_all(run);
    // On failure the reason comes from whichever helper stopped the run.
    outcome = done ? Outcome::Done : run.outcome;
    return done;
}

bool copy_distribution(const db::Options& options, std::string_view source, std::string_view exe_dir,
                       std::string_view data_dir) {
    Outcome outcome = Outcome::Done;
    return copy_distribution(options, source, exe_dir, data_dir, outcome);
}

FileCopy copy_file(const db::Options& options, std::string_view destination, std::string_view source) {
    const long size = options.program == db::Program::Pogen ? POGEN_COPY_BUFFER : UPDATE_COPY_BUFFER;
    // Without a buffer the copy ends before either file is opened, so an existing destination
    // stays as it was.
    if (plat::fault_alloc()) return FileCopy::NotCopied;
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return FileCopy::NotCopied;
    }

    // The source is opened first: when that fails, the destination is never created or replaced.
    db::OpenFile source_file(db::open_record_file(source, db::READ_SHARED));
    if (!source_file.is_open()) return FileCopy::NotCopied;
    db::OpenFile destination_file(db::create_record_file(destination));
    if (!destination_file.is_open()) return FileCopy::NotCopied;
    const int in = source_file.handle;
    const int out = destination_file.handle;
    uint16_t date = 0, time = 0;
    const bool have_time = plat::get_file_time(in, date, time);

    FileCopy result = FileCopy::NotCopied;
    // A file of 70000 bytes with the 30000 buffer goes through as 30000, 30000 and 10000 when
    // reads come back full; the next read gives 0 and ends the loop. An empty source gives 0 at
    // once and counts as copied. A short write counts as failed.
    for (;;) {
        long got = plat::read_file(in, buffer.data(), size);
        if (got > 0) {
            if (plat::write_file(out, buffer.data(), got) != got) {
                result = FileCopy::WriteFailed;
                break;
            }
        } else if (got == 0) {
            // The source's time is set after the last write, since writing would move it on again.
            if (have_time) plat::set_file_time(out, date, time);
            result = FileCopy::Copied;
            break;
        } else {
            result = FileCopy::NotCopied;
            break;
        }
    }
    destination_file.close();
    return result;
}

}  // namespace copier
