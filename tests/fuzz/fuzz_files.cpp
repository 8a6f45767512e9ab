// The data directory of the fuzz targets. It lies in the platform's memory
// file system, and clearing it is a reset of the tree; built with
// KORVANI_FUZZ_HOST_FILES (to fuzz the host's side of the layer, or to compare
// speeds) it is a fresh host directory instead, in /dev/shm where the host has
// it, removed at exit. Either way the code under test reaches the files
// through the platform layer; only this file knows where they are.
#include "fuzz_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ascii.h"
#include "platform/platform.h"

#ifndef KORVANI_FUZZ_HOST_FILES
#include "platform/memfs.h"
#endif

namespace fz {

namespace {

const char* const SUBDIRS[] = {"GLB", "NME", "GRP", "MEM", "MBG", "KEY", "USR", "XTN"};

// The path text of a host path on drive C:, which stands for the host root.
std::string text_of(const std::string& host) {
    std::string text = "C:" + host;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

#ifndef KORVANI_FUZZ_HOST_FILES

struct DataDir {
    std::string host = "/PO";
    std::string text = text_of(host);
    DataDir() {
        plat::memfs::install();
        // Nothing here cuts the power: what a sync made durable is not kept.
        plat::memfs::set_durability_tracking(false);
        make();
    }
    // A reset makes the working directory again, so it may stand already.
    void make() {
        for (const char* sub : SUBDIRS) {
            if (!plat::memfs::make_dirs(host + "/" + sub)) fail("no data subdirectory");
        }
    }
    void clear() {
        plat::memfs::reset();
        make();
    }
    bool put_raw(const std::string& name, const Bytes& bytes) {
        return plat::memfs::put_host(host + "/" + name,
                                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // The target's own files go into the tree and come back from it
    // directly, by their host paths: the code under test is what goes
    // through the layer. Their names are upper case already, as the layer
    // would make them.
    void put(const std::string& rel, const uint8_t* data, size_t size) {
        if (!plat::memfs::put_host(host_of(rel), std::string_view(reinterpret_cast<const char*>(data), size))) {
            fail("a file cannot be written");
        }
    }
    Bytes get(const std::string& rel) {
        std::string bytes;
        if (!plat::memfs::get_host(host_of(rel), bytes)) fail("a file cannot be read");
        return Bytes(bytes.begin(), bytes.end());
    }
    std::string host_of(std::string rel) const {
        for (char& c : rel) {
            if (c == '\\') c = '/';
        }
        return host + "/" + rel;
    }
};

#else

void make_subdirs(const std::string& text) {
    for (const char* sub : SUBDIRS) {
        if (!plat::make_dir(text + "\\" + sub)) fail("no data subdirectory");
    }
}

struct DataDir {
    std::string host;  // removed at exit
    std::string text;
    DataDir() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "kvfuzz.XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) fail("no scratch directory");
        host = tmpl;
        text = text_of(host);
        make_subdirs(text);
    }
    ~DataDir() {
        std::error_code ec;
        std::filesystem::remove_all(host, ec);
    }
    // Every file goes, also those under names the layer does not list.
    void clear() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(host, ec)) std::filesystem::remove_all(entry, ec);
        if (ec) fail("the data directory cannot be cleared");
        make_subdirs(text);
    }
    bool put_raw(const std::string& name, const Bytes& bytes) {
        std::ofstream out(host + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }
    // Through the layer, as the programs' files are.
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
};

#endif

DataDir& dir() {
    static DataDir d;
    return d;
}

}  // namespace

const std::string& data_dir() { return dir().text; }

std::string path(const std::string& rel) { return data_dir() + "\\" + rel; }

InDataDir::InDataDir() {
    // The data directory first: with the memory file system, making it
    // puts the tree, with a working directory of its own, beneath the layer.
    const std::string& dir = data_dir();
    before = plat::current_directory_text();
    if (!plat::change_dir(dir)) fail("the data directory cannot be made current");
}

InDataDir::~InDataDir() {
    if (!plat::change_dir(before)) fail("the directory before the data directory cannot be made current");
}

void clear_data_dir() {
    std::string cwd = plat::current_directory_text();
    dir().clear();
    // A reset of the tree takes the working directory back to the root.
    if (plat::equal_no_case(cwd, data_dir()) && !plat::change_dir(data_dir())) {
        fail("the data directory cannot be made current");
    }
}

void put(const std::string& rel, const uint8_t* data, size_t size) { dir().put(rel, data, size); }

Bytes get(const std::string& rel) { return dir().get(rel); }

bool put_host_name(const std::string& name, const Bytes& bytes) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255 ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        return false;
    }
    for (const char* sub : SUBDIRS) {
        if (name == sub) return false;  // a directory of the tree has it
    }
    if (!dir().put_raw(name, bytes)) fail("a file cannot be written under a host name");
    return true;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

}  // namespace fz
