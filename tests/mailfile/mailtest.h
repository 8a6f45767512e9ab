// Helpers of the mail library tests: files built byte by byte, the scrambled
// form of an item, and output captured from the console.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dblib/dbfile.h"
#include "mailfile/mail.h"
#include "platform/platform.h"
#include "testsupport.h"

namespace mt {

using ts::Bytes;

inline Bytes bytes(std::initializer_list<int> list) {
    Bytes out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The item's data as a current letter stores it: scrambled on its own from a
// reset under the scrambler key.
inline Bytes scrambled(std::string_view text) {
    Bytes out = text_bytes(text);
    db::Scrambler(db::scramble_key()).scramble(out.data(), out.data(), out.size());
    return out;
}

// The item's data as a version 1 letter stores it: masked with the mask
// given, the setting's by default.
inline Bytes masked(std::string_view text, db::V1Mask mask = db::v1_mask_setting()) {
    Bytes out = text_bytes(text);
    db::unmask_v1(mask, out.data(), out.size());
    return out;
}

// A length in its shortest form, written out independently of the library.
inline Bytes length_bytes(uint32_t value) {
    if (value < 0x80) return bytes({static_cast<int>(value)});
    Bytes digits;
    for (uint32_t v = value; v != 0; v >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(v));
    Bytes out{static_cast<uint8_t>(0x80 | digits.size())};
    append(out, digits);
    return out;
}

// A field whose items are all shorter than 128 bytes, so that each item
// length is one byte, as a version 1 letter or a hand-made file holds it.
inline Bytes field(uint8_t marker, int code, const std::vector<Bytes>& items, uint8_t type = mail::ITEM_BYTES) {
    uint32_t content = 1;
    for (const Bytes& i : items) content += 2 + static_cast<uint32_t>(i.size());
    Bytes out{marker};
    append(out, length_bytes(content));
    out.push_back(static_cast<uint8_t>(code));
    for (const Bytes& i : items) {
        out.push_back(type);
        out.push_back(static_cast<uint8_t>(i.size()));
        append(out, i);
    }
    return out;
}

inline Bytes word_field(int code, uint16_t value) {
    return bytes({0x7F, 0x05, code, 0x20, 0x02, value & 0xFF, value >> 8});
}

// The DATE field of a letter: fixed 20 bytes around the 13 data bytes.
inline Bytes date_field(const Bytes& data13) {
    Bytes out = bytes({0x4C, 0x12, 0x02, 0x28, 0x0F, 0x02, 0x0D});
    append(out, data13);
    return out;
}

// The message header with the total of the fields, then the fields.
inline Bytes message(const Bytes& fields, long total = -1) {
    uint32_t t = total < 0 ? static_cast<uint32_t>(fields.size()) : static_cast<uint32_t>(total);
    Bytes out = bytes({0x4D, 0x84, static_cast<int>(t >> 24), static_cast<int>((t >> 16) & 0xFF),
                       static_cast<int>((t >> 8) & 0xFF), static_cast<int>(t & 0xFF)});
    append(out, fields);
    return out;
}

// Whatever the code under test writes to standard output.
struct Captured {
    Captured() { testing::internal::CaptureStdout(); }
    ~Captured() {
        if (!taken) testing::internal::GetCapturedStdout();
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::string take() {
        taken = true;
        return testing::internal::GetCapturedStdout();
    }
    bool taken = false;
};

// A setting for the length of one test; the settings are read again on both
// sides.
struct Setting {
    std::string name;
    Setting(const char* n, const char* value) : name(n) {
        setenv(n, value, 1);
        plat::reload_settings();
    }
    ~Setting() {
        unsetenv(name.c_str());
        plat::reload_settings();
    }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;
};

// The context of a master record holding the given names and hop count,
// built byte by byte; version 1 letters under the setting's mask.
inline mail::Context master_context(const char* network, const char* postoffice, uint16_t hop_count = 10) {
    uint8_t master[mail::MASTER_RECORD_SIZE] = {};
    std::string_view n(network), p(postoffice);
    std::copy(n.begin(), n.end(), master + 70);
    std::copy(p.begin(), p.end(), master + 81);
    master[115] = static_cast<uint8_t>(hop_count);
    master[116] = static_cast<uint8_t>(hop_count >> 8);
    return mail::context_from_master(master, db::v1_mask_setting());
}

// Clears the fault seam around each test.
class MailTest : public testing::Test {
protected:
    void SetUp() override { plat::fault_clear(); }
    void TearDown() override { plat::fault_clear(); }
    ts::ScratchDir dir;
    std::string path(const std::string& name) const { return dir / name; }
};

}  // namespace mt
