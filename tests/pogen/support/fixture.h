// Scratch postoffices for the generator's tests: the directory tree that
// podirs makes, distribution disks with their groups, the texts pogen prints,
// and every file of a new database as its record tables give it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "testsupport.h"

namespace pot {

// The fifty directories below a data directory ("GLB", "MAI/MA0", ...).
const std::vector<std::string>& db_tree_dirs();
void make_db_tree(const std::string& host_data_dir);

// The five distribution groups: their directory, probe file and files in
// copying order (lower case, as the copier names them).
struct DistGroup {
    std::string directory;
    std::string probe;
    std::vector<std::string> files;
};
const std::vector<DistGroup>& dist_groups();
enum { G_UTIL = 0, G_RAZEDEZ = 1, G_ZOVUDO = 2, G_WATCHER = 3, G_XGATE = 4 };

// The stand-in bytes of one distribution file: different for every file.
std::string stand_in(const std::string& file);
// The modification time every laid distribution file gets (an even second).
constexpr time_t DIST_FILE_TIME = 1000000000;  // 2001-09-09

// Lays the given groups under host_dir (upper-case names).
void lay_groups(const std::string& host_dir, const std::vector<int>& groups);

// Distribution disks that a test inserts one after another into the folder
// that a drive letter stands for.
struct DiskDrive {
    std::string drive;  // the folder the drive letter is mapped to
    std::string store;  // where the disks lie while they are out of the drive
    int current = -1;
    // Lays one disk per entry, each holding the listed groups; none is in
    // the drive yet.
    DiskDrive(const std::string& scratch_root, const std::vector<std::vector<int>>& disks);
    void insert(int disk);  // -1 leaves the drive empty
};

// Where a distribution file lands, relative to a root that holds the
// executables directory exe and the data directory data (host names).
std::string placed(const std::string& exe, const std::string& data, const std::string& file);

// The texts pogen prints.
std::string generation_output();  // "Generating new mail system" and the 17 steps
std::string copying_output(int group);
std::string insert_prompt(const std::string& disk);
std::string wrong_disk(const std::string& disk);
std::string summary_output(const std::string& exe, const std::string& data, const std::string& po,
                           const std::string& net, int network_type);

// Every path below root that a complete installation leaves, in
// ts::list_tree form, with the executables directory exe and the data
// directory data given relative to root ("" when root is the directory).
std::vector<std::string> installed_tree(const std::string& exe, const std::string& data);
// Only the fifty directories (and the two target directories).
std::vector<std::string> bare_tree(const std::string& exe, const std::string& data);

// Checks every generated file under host_data_dir byte for byte against the
// record tables. network_type 1 or 2; the names as given to pogen.
void check_database(const std::string& host_data_dir, const std::string& network_name,
                    const std::string& postoffice_name, int network_type,
                    const std::string& admin_pw = "MAILROOM");

// Checks that every distribution file was copied with the stand-in bytes,
// the source's time and the read-only attribute.
void check_copies(const std::string& host_exe_dir, const std::string& host_data_dir);

// A record scrambled as the scrambled files hold it (a fresh stream).
ts::Bytes scramble(const ts::Bytes& plain, const std::string& key = "GoqTzehW");

}  // namespace pot
