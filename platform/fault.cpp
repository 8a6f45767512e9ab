// The fault seam: tests make the nth read, write, create, rename, sync or
// allocation fail, or end the process just before the nth change of the tree,
// in-process (fault_arm) or for a whole program run (KORVANI_FAULT).

#include "platform/fs.h"
#include "platform/internal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace plat {
namespace {

struct Arm {
    long nth = 0;  // 0: not armed
    FaultKind kind = FaultKind::Fail;
    long count = 0;
};

Arm g_arms[7];
// Set once a plan was armed or cleared: the counts must then be repeatable.
bool g_seam_used = false;

Arm& arm_of(FaultOp op) { return g_arms[static_cast<int>(op)]; }

void print_counts() {
    char line[160];
    int n = std::snprintf(line, sizeof line, "fault seam: changes %ld reads %ld writes %ld creates %ld",
                          arm_of(FaultOp::Change).count, arm_of(FaultOp::Read).count,
                          arm_of(FaultOp::Write).count, arm_of(FaultOp::Create).count);
    long syncs = arm_of(FaultOp::Sync).count;
    if (n > 0 && syncs > 0 && static_cast<size_t>(n) < sizeof line) {
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " syncs %ld", syncs);
    }
    if (n > 0 && static_cast<size_t>(n) + 1 < sizeof line) line[n++] = '\n';
    if (n > 0) {
        ssize_t ignored = ::write(2, line, static_cast<size_t>(n));
        (void)ignored;
    }
}

}  // namespace

void fault_arm(FaultOp op, long nth, FaultKind kind) {
    g_seam_used = true;
    Arm& a = arm_of(op);
    a.nth = nth > 0 ? nth : 0;
    a.kind = kind;
    a.count = 0;
}

void fault_clear() {
    g_seam_used = true;
    for (Arm& a : g_arms) a = Arm{};
}

long fault_count(FaultOp op) { return arm_of(op).count; }

bool fault_alloc() {
    FaultKind kind;
    if (!detail::fault_hit(FaultOp::Alloc, kind)) return false;
    // No memory is a failure of the run's own, as a failed call is.
    detail::note_failed_call();
    return true;
}

}  // namespace plat

namespace plat::detail {

bool fault_hit(FaultOp op, FaultKind& kind) {
    Arm& a = arm_of(op);
    ++a.count;
    if (a.nth > 0 && a.count == a.nth) {
        kind = a.kind;
        return true;
    }
    return false;
}

bool fault_seam_used() { return g_seam_used; }

bool change_ends_process() {
    const Arm& a = arm_of(FaultOp::Change);
    return a.nth > 0 && a.count + 1 == a.nth;
}

void change_point() {
    FaultKind kind;
    if (!fault_hit(FaultOp::Change, kind)) return;
    fs().crash();
}

// "op:n[:short]" items separated by commas; op is read, write, create or
// alloc; n counts from 1; short (read and write only) makes the operation
// come back with fewer bytes instead of failing. "crash:n" ends the process
// before the nth change, "rename:n" and "sync:n" fail the nth rename or sync;
// "count" prints the counts at exit. Set at all (even empty), the setting
// keeps the run's work in its counted order.
bool arm_from_text(std::string_view text, std::string& error) {
    g_seam_used = true;
    struct Item {
        FaultOp op;
        long nth;
        FaultKind kind;
    };
    std::vector<Item> items;
    bool count = false;
    if (text.empty()) return true;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;

        std::vector<std::string_view> fields;
        size_t f = 0;
        while (f <= item.size()) {
            size_t colon = item.find(':', f);
            fields.push_back(item.substr(f, colon == std::string_view::npos ? std::string_view::npos : colon - f));
            f = colon == std::string_view::npos ? item.size() + 1 : colon + 1;
        }
        if (item == "count") {
            count = true;
            continue;
        }
        Item it{FaultOp::Read, 0, FaultKind::Fail};
        bool ok = fields.size() == 2 || fields.size() == 3;
        if (ok) {
            if (fields[0] == "crash") {
                it.op = FaultOp::Change;
                it.kind = FaultKind::Crash;
                ok = fields.size() == 2;
            } else if (fields[0] == "rename") {
                it.op = FaultOp::Rename;
                ok = fields.size() == 2;
            } else if (fields[0] == "sync") {
                it.op = FaultOp::Sync;
                ok = fields.size() == 2;
            } else if (fields[0] == "read") it.op = FaultOp::Read;
            else if (fields[0] == "write") it.op = FaultOp::Write;
            else if (fields[0] == "create") it.op = FaultOp::Create;
            else if (fields[0] == "alloc") it.op = FaultOp::Alloc;
            else ok = false;
        }
        if (ok) {
            std::string_view n = fields[1];
            ok = !n.empty() && n.size() <= 9;
            for (char c : n) ok = ok && c >= '0' && c <= '9';
            if (ok) it.nth = std::strtol(std::string(n).c_str(), nullptr, 10);
            ok = ok && it.nth > 0;
        }
        if (ok && fields.size() == 3) {
            if (fields[2] == "short" && (it.op == FaultOp::Read || it.op == FaultOp::Write)) {
                it.kind = FaultKind::Short;
            } else if (fields[2] != "fail") {
                ok = false;
            }
        }
        if (!ok) {
            error = "Invalid setting KORVANI_FAULT: \"" + std::string(item) +
                    "\" is not op:n, op:n:short (op read, write, create or alloc; n from 1), crash:n, rename:n, sync:n or count";
            return false;
        }
        items.push_back(it);
    }
    for (const Item& it : items) fault_arm(it.op, it.nth, it.kind);
    if (count) std::atexit(print_counts);
    return true;
}

}  // namespace plat::detail
