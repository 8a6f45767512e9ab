// Helpers of the database library's tests: path texts for scratch trees,
// settings changed for one test, unscrambled records.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dblib/dbfile.h"
#include "testsupport.h"

namespace dbt {

// The path text (C:\...) of a host path; drive C: stands for the host root.
std::string text_path(const std::string& host_path);

// Sets (or, with nullopt, removes) an environment variable and reads the
// settings again; the old value is back when the object goes.
struct ScopedSetting {
    std::string name;
    std::optional<std::string> old;
    ScopedSetting(const std::string& name, const std::optional<std::string>& value);
    ~ScopedSetting();
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;
};

// One record unscrambled from a fresh reset, as read_scrambled does.
ts::Bytes unscrambled(const ts::Bytes& bytes, size_t offset, size_t size);

// A scratch data directory holding the subdirectories the builders write
// into.
class DbTest : public ::testing::Test {
protected:
    ts::ScratchDir scratch;
    std::string dir;  // the data directory as a path text
    void SetUp() override;
    std::string host(const std::string& rel) const { return scratch / rel; }
    ts::Bytes bytes(const std::string& rel) const { return ts::read_bytes(host(rel)); }
};

}  // namespace dbt
