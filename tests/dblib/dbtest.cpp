/*
 * Shared footing for the database tests: builds drive C: path texts, applies environment settings
 * at once and undoes them on scope exit, and unscrambles single records.
 */
#include "dbtest.h"

#include <cstdlib>

#include "platform/platform.h"

namespace dbt {

std::string text_path(const std::string& host_path) {
    std::string text = "C:" + host_path;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

ScopedSetting::ScopedSetting(const std::string& n, const std::optional<std::string>& value) : name(n) {
    // The old value is copied before setenv runs, since that call may invalidate the pointer
    // getenv gave.
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
    plat::reload_settings();
}

ScopedSetting::~ScopedSetting() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
    plat::reload_settings();
}

ts::Bytes unscrambled(const ts::Bytes& bytes, size_t offset, size_t size) {
    ts::Bytes out(size);
    if (offset + size > bytes.size()) {
        // ADD_FAILURE marks the test failed but does not stop it, so the caller still gets a
        // buffer of the full size.
        ADD_FAILURE() << "record at " << offset << " of " << size << " bytes lies past the end (" << bytes.size() << ")";
        return out;
    }
    db::Unscrambler(db::scramble_key()).unscramble(bytes.data() + offset, out.data(), size);
    return out;
}

void DbTest::SetUp() {
    for (const char* sub : {"GLB", "MBG", "KEY", "USR", "XTN", "NME", "GRP"}) ts::make_dirs(scratch / sub);
    dir = text_path(scratch.path);
}

}  // namespace dbt
