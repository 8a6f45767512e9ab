// The entries that the mailbag stations of the concurrency tests add: every
// byte depends on the station and the entry's number, so that a lost, torn or
// misplaced entry shows.
#pragma once

#include <string>

#include "dblib/bytes.h"
#include "dblib/mailbag.h"

inline db::mailbag_entry_rec station_entry(int station, long n) {
    db::mailbag_entry_rec e;
    for (size_t i = 0; i < e.bytes.size(); ++i) e.bytes[i] = static_cast<uint8_t>(station * 31 + n * 7 + static_cast<long>(i));
    db::put_text(&e.bytes[db::mailbag_entry_rec::SENDER], db::mailbag_entry_rec::SENDER_WIDTH, "S" + std::to_string(station));
    db::put_text(&e.bytes[db::mailbag_entry_rec::SUBJECT], 20, std::to_string(station) + "-" + std::to_string(n));
    return e;
}
