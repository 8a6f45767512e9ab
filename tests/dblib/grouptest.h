// Helpers of the mailbag, alias and group tests: a scratch data directory with
// the subdirectories these files live in, and files as bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "platform/platform.h"
#include "testsupport.h"

namespace gt {

// The path text (C:\...) of a host path; drive C: stands for the host root.
inline std::string text_path(const std::string& host_path) {
    std::string text = "C:" + host_path;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

inline ts::Bytes le32(uint32_t v) {
    ts::Bytes b(4);
    db::put32(b.data(), v);
    return b;
}

inline ts::Bytes cat(std::initializer_list<ts::Bytes> parts) {
    ts::Bytes out;
    for (const ts::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A data directory as pogen leaves it (for these files), with no fault
// armed.
class GroupsTest : public ::testing::Test {
public:
    ts::ScratchDir scratch;
    std::string dir;  // the data directory as a path text
    void SetUp() override {
        for (const char* sub : {"GLB", "MBG", "KEY", "NME", "GRP", "MEM"}) ts::make_dirs(scratch / sub);
        dir = text_path(scratch.path);
        plat::fault_clear();
    }
    void TearDown() override { plat::fault_clear(); }
    std::string host(const std::string& rel) const { return scratch / rel; }
    ts::Bytes bytes(const std::string& rel) const { return ts::read_bytes(host(rel)); }
    void put(const std::string& rel, const ts::Bytes& b) const { ts::write_bytes(host(rel), b); }
};

}  // namespace gt
