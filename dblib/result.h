// The outcome of a database operation that can end in more than two ways.
#pragma once

#include <string>

namespace db {

// What happened, what a finished operation yields (a slot, an index, an
// offset) and, when a change the host was asked for failed, the host's
// reason in words (plat::last_error_text), so that a message can name it.
template <typename Status>
struct Result {
    Status status{};
    long value = 0;
    std::string reason;

    bool is(Status s) const { return status == s; }
};

}  // namespace db
