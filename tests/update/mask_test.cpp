// The rule that finds the version 1.0 mask from a file of records with an
// in-use word at 0 and a name at 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "update/mask.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records of size bytes: each an in-use word and a name, the rest filled
// with what the old programs may have left there.
Bytes records(size_t size, const std::vector<std::pair<uint16_t, std::string>>& recs, uint8_t mask) {
    Bytes out;
    for (const auto& [in_use, name] : recs) {
        Bytes r(size, 0xA5);
        r[0] = static_cast<uint8_t>(in_use);
        r[1] = static_cast<uint8_t>(in_use >> 8);
        for (size_t i = 0; i < 11; ++i) r[2 + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : (i == name.size() ? 0 : 0xA5);
        out.insert(out.end(), r.begin(), r.end());
    }
    for (uint8_t& b : out) b ^= mask;
    return out;
}

TEST(V1MaskRule, AtMostOneMaskFitsAndOnlyWithARecordInUse) {
    using M = std::vector<uint8_t>;
    Bytes with_piece = records(64, {{1, "ADMIN"}}, 0x6B);
    with_piece.insert(with_piece.end(), {0x01, 0x02, 0x03});
    struct Case {
        const char* what;
        size_t size;
        Bytes bytes;
        M expected;
    } cases[] = {
        {"one account", 586, records(586, {{1, "ADMIN"}}, 0x5A), M{0x5A}},
        {"mask zero", 64, records(64, {{1, "ADMIN"}, {0, ""}, {1, "bob"}}, 0x00), M{0x00}},
        {"a name of ten characters", 20, records(20, {{1, "ABCDEFGHIJ"}}, 0xFF), M{0xFF}},
        {"free records only", 586, records(586, {{0, "ADMIN"}, {0, "bob"}}, 0x5A), M{}},
        {"an in-use word of 2", 586, records(586, {{1, "ADMIN"}, {2, "bob"}}, 0x5A), M{}},
        {"a name without its zero byte", 64, records(64, {{1, "ADMIN"}, {1, "ABCDEFGHIJK"}}, 0x5A), M{}},
        {"a piece shorter than a record is no record", 64, with_piece, M{0x6B}},
        {"empty", 586, Bytes{}, M{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(upd::masks_fitting_records(c.bytes, c.size), c.expected);
    }
}

}  // namespace
