// The directory tree of a postoffice database: the fifty directories below the
// data directory. podirs creates them, update adds the missing ones, and the
// clean-up of a failed installation removes them; all take them from here.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace db {

struct TreeDir {
    const char* name;  // below the data directory, "\" between the parts
    int list;          // 1: first-level; 2 to 4: below FOLDERS, MAI and ATT
};

// Each first-level directory followed by its children (the order podirs makes
// them in).
inline constexpr std::array<TreeDir, 50> DATABASE_TREE = {{
    {"GLB", 1},         {"MBG", 1},         {"KEY", 1},         {"GRP", 1},
    {"NME", 1},         {"XTN", 1},         {"USR", 1},         {"MEM", 1},
    {"MAI", 1},
    {"MAI\\MA0", 3},    {"MAI\\MA1", 3},    {"MAI\\MA2", 3},    {"MAI\\MA3", 3},
    {"MAI\\MA4", 3},    {"MAI\\MA5", 3},    {"MAI\\MA6", 3},    {"MAI\\MA7", 3},
    {"MAI\\MA8", 3},    {"MAI\\MA9", 3},    {"MAI\\MAA", 3},    {"MAI\\MAB", 3},
    {"MAI\\MAC", 3},    {"MAI\\MAD", 3},    {"MAI\\MAE", 3},    {"MAI\\MAF", 3},
    {"ATT", 1},
    {"ATT\\AT0", 4},    {"ATT\\AT1", 4},    {"ATT\\AT2", 4},    {"ATT\\AT3", 4},
    {"ATT\\AT4", 4},    {"ATT\\AT5", 4},    {"ATT\\AT6", 4},    {"ATT\\AT7", 4},
    {"ATT\\AT8", 4},    {"ATT\\AT9", 4},    {"ATT\\ATA", 4},    {"ATT\\ATB", 4},
    {"ATT\\ATC", 4},    {"ATT\\ATD", 4},    {"ATT\\ATE", 4},    {"ATT\\ATF", 4},
    {"FOLDERS", 1},     {"FOLDERS\\LOC", 2}, {"FOLDERS\\PUB", 2},
    {"TPL", 1},         {"HLP", 1},         {"INF", 1},         {"LOG", 1},
    {"P1", 1},
}};

// The tree ordered by list, and by name within a list: every first-level
// directory before any second-level one (the order update makes them in).
constexpr std::array<TreeDir, 50> tree_by_list() {
    std::array<TreeDir, 50> out = DATABASE_TREE;
    auto before = [](const TreeDir& a, const TreeDir& b) {
        if (a.list != b.list) return a.list < b.list;
        return std::string_view(a.name) < std::string_view(b.name);
    };
    // Insertion sort: fifty entries, at compile time.
    for (size_t i = 1; i < out.size(); ++i) {
        for (size_t j = i; j > 0 && before(out[j], out[j - 1]); --j) {
            TreeDir held = out[j];
            out[j] = out[j - 1];
            out[j - 1] = held;
        }
    }
    return out;
}

}  // namespace db
