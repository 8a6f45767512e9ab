/*
 * Supplies the updater's tests with expected values worked out apart from the updater, and with
 * surroundings to run it in. Code called in-process uses the directory switch and the output
 * capture, which both change state of the whole process. Complete runs go through a scratch
 * volume, whose environment maps the drives for the programs started; a postoffice has to be made
 * on it before an update has anything to work on.
 */
#include "helpers.h"

#include "platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace updt {

// Each output byte is the plain byte XORed with the position, a key byte and the previous output
// byte, so one changed byte alters what follows. The position runs from 0 to 253 and restarts:
// byte 253 uses key[5], byte 254 uses position 0 and key[0] again, so the key does not simply
// cycle every eight bytes.
Bytes reference_scramble(const Bytes& plain, const std::string& key) {
    Bytes out(plain.size());
    unsigned position = 0;
    uint8_t chain = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (position > 253) position = 0;
        uint8_t s = static_cast<uint8_t>(plain[i] ^ position ^ static_cast<uint8_t>(key[position % 8]) ^ chain);
        out[i] = s;
        chain = s;
        ++position;
    }
    return out;
}

Bytes masked(Bytes bytes, uint8_t mask) {
    for (auto& b : bytes) b ^= mask;
    return bytes;
}

// Steps by 7 modulo 256: with seed 0 the bytes run 0, 7, 14, and index 37 gives 259, stored as 3.
// The sequence repeats after 256 bytes.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
    return b;
}

InDir::InDir(const std::string& host_dir) {
    previous = std::filesystem::current_path().string();
    if (::chdir(host_dir.c_str()) != 0) throw std::runtime_error("chdir " + host_dir);
    plat::working_dir_changed();
}

InDir::~InDir() {
    // A destructor cannot throw here, and going on would run later tests in the wrong directory.
    if (::chdir(previous.c_str()) != 0) std::abort();
    plat::working_dir_changed();
}

std::string c_path(const std::string& host_path) {
    std::string text = host_path;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

// GoogleTest allows one capture of standard output at a time, and only take() ends it, so call
// take() exactly once before the next object is made.
CaptureOut::CaptureOut() { testing::internal::CaptureStdout(); }
std::string CaptureOut::take() { return testing::internal::GetCapturedStdout(); }

// The order is part of the result, since the table test compares by index: 16 + 2 + 16 + 16 names,
// parents before children.
std::vector<std::string> db_dir_names() {
    std::vector<std::string> names = {"ATT", "FOLDERS", "GLB", "GRP", "HLP", "INF", "KEY", "LOG",
                                      "MAI", "MBG", "MEM", "NME", "P1", "TPL", "USR", "XTN",
                                      "FOLDERS/LOC", "FOLDERS/PUB"};
    const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) names.push_back(std::string("MAI/MA") + digits[i]);
    for (int i = 0; i < 16; ++i) names.push_back(std::string("ATT/AT") + digits[i]);
    return names;
}

ts::Env Volume::env(ts::Env extra) const {
    ts::Env e = {{"KORVANI_DRIVE_F", root.path}, {"KORVANI_DRIVE_A", ts::dist_dir()}};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
}

ts::RunResult Volume::update(const std::string& input, ts::Env extra) const {
    return ts::run(ts::bin("update"), {"-DA"}, po(), env(std::move(extra)), input, 60);
}

void make_v2_postoffice(const Volume& v, const std::string& type_letter,
                        const std::string& network, const std::string& postoffice) {
    ts::make_dirs(v.exe());
    for (const auto& d : db_dir_names()) ts::make_dirs(v.po() + "/" + d);
    // Two keys for the disk prompts of the sample distribution.
    ts::RunResult r = ts::run(ts::bin("pogen"),
                              {"F:\\EXE", "F:\\PO", type_letter, network, postoffice, "A:"},
                              v.root.path, v.env(), "\n\n\n\n", 60);
    // Exit code 1 is the one accepted from pogen here. A failed ASSERT leaves only this function,
    // so the calling test carries on.
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
}

}  // namespace updt
