// The data directory of the fuzz targets. It lies in a fresh directory on the
// host, in memory (/dev/shm) where the host has it, removed at exit; the
// files in it are made, read and deleted through the platform layer.
#include "fuzz_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"

namespace fz {

namespace {

const char* const SUBDIRS[] = {"GLB", "NME", "GRP", "MEM", "MBG", "KEY", "USR", "XTN"};

struct DataDir {
    std::string host;  // the host directory, removed at exit
    std::string text;  // the same as a path text of drive C:, which stands for the host root
    DataDir() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "kvfuzz.XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) fail("no scratch directory");
        host = tmpl;
        text = "C:" + host;
        for (char& c : text) {
            if (c == '/') c = '\\';
        }
        for (const char* sub : SUBDIRS) {
            if (!plat::make_dir(text + "\\" + sub)) fail("no data subdirectory");
        }
    }
    ~DataDir() {
        std::error_code ec;
        std::filesystem::remove_all(host, ec);
    }
};

DataDir& dir() {
    static DataDir d;
    return d;
}

void clear_files(const std::string& folder) {
    plat::FindState search;
    std::vector<std::string> names;
    for (bool found = plat::find_first(folder + "\\*.*", plat::ATTR_HIDDEN, search); found;
         found = plat::find_next(search)) {
        names.push_back(search.entry.name);
    }
    for (const std::string& name : names) {
        std::string p = folder + "\\" + name;
        plat::set_read_only(p, false);
        if (!plat::delete_file(p)) fail("a file of the data directory cannot be deleted");
    }
}

}  // namespace

const std::string& data_dir() { return dir().text; }

std::string path(const std::string& rel) { return data_dir() + "\\" + rel; }

void enter_data_dir() {
    if (!plat::change_dir(data_dir())) fail("the data directory cannot be made current");
}

void clear_data_dir() {
    clear_files(data_dir());
    for (const char* sub : SUBDIRS) clear_files(path(sub));
}

void put(const std::string& rel, const uint8_t* data, size_t size) {
    int h = plat::create_file(path(rel));
    if (h <= 0) fail("a file cannot be created");
    bool ok = size == 0 || plat::write_file(h, data, static_cast<long>(size)) == static_cast<long>(size);
    if (!plat::close_file(h) || !ok) fail("a file cannot be written");
}

Bytes get(const std::string& rel) {
    int h = plat::open_file(path(rel), plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    if (h <= 0) fail("a file cannot be opened");
    long size = plat::seek_file(h, 0, plat::SEEK_FROM_END);
    Bytes bytes(size > 0 ? static_cast<size_t>(size) : 0);
    bool ok = size >= 0 && plat::seek_file(h, 0, plat::SEEK_FROM_START) == 0 &&
              (size == 0 || plat::read_file(h, bytes.data(), size) == size);
    plat::close_file(h);
    if (!ok) fail("a file cannot be read");
    return bytes;
}

bool exists(const std::string& rel) {
    int h = plat::open_file(path(rel), plat::ACCESS_READ | plat::SHARE_DENY_NONE);
    if (h <= 0) return false;
    plat::close_file(h);
    return true;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

}  // namespace fz
