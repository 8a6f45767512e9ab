// Directory search.

#include <sys/stat.h>

#include "fixture.h"

namespace {

using FindTest = PlatformTest;

// The loop collects names in the order the search gives them, so the expected lists below pin the
// order as well as the set. A first search that finds nothing returns false and leaves the vector
// empty, which is how a case says that nothing matches.
std::vector<std::string> names(const std::string& pattern, uint8_t mask) {
    std::vector<std::string> out;
    plat::FindState st;
    for (bool ok = plat::find_first(pattern, mask, st); ok; ok = plat::find_next(st)) out.push_back(st.entry.name);
    return out;
}

TEST_F(FindTest, AttributeMaskAndTheDotEntries) {
    layer::make_dirs(host("d/Sub"));
    layer::make_dirs(host("d/.hdir"));
    layer::write_text(host("d/plain.txt"), "12345");
    layer::write_text(host("d/.hidden"), "");
    layer::write_text(host("d/readme"), "");
    layer::write_text(host("d/ro.txt"), "");
    ASSERT_TRUE(plat::set_read_only("d\\ro.txt", true));

    using V = std::vector<std::string>;
    constexpr uint8_t H = plat::ATTR_HIDDEN, S = plat::ATTR_SYSTEM, D = plat::ATTR_DIRECTORY;
    const struct {
        const char* pattern;
        uint8_t mask;
        V expected;
    } cases[] = {
        {"d\\*.*", 0, V{"PLAIN.TXT", "README", "RO.TXT"}},
        {"d\\*.*", S, V{"PLAIN.TXT", "README", "RO.TXT"}},
        {"d\\*.*", H, V{".HIDDEN", "PLAIN.TXT", "README", "RO.TXT"}},
        {"d\\*.*", D, V{".", "..", "PLAIN.TXT", "README", "RO.TXT", "SUB"}},
        {"d\\*.*", H | D, V{".", "..", ".HDIR", ".HIDDEN", "PLAIN.TXT", "README", "RO.TXT", "SUB"}},
        {"D\\*.TXT", D, V{"PLAIN.TXT", "RO.TXT"}},
        {"d\\??.txt", 0, V{"RO.TXT"}},
        {"d\\p*", 0, V{"PLAIN.TXT"}},
        {"d\\readme.*", 0, V{"README"}},
        {"d\\sub", D, V{"SUB"}},
        {"d\\sub", 0, V{}},
        {"d\\.", D, V{"."}},
        {"d\\sub\\*.*", D, V{".", ".."}},
        {"d\\*.mai", D, V{}},
        {"d\\", D, V{}},
        {"nowhere\\*.*", D, V{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask));
        EXPECT_EQ(names(c.pattern, c.mask), c.expected);
    }

    // One state serves four searches in turn, so each find_first has to fill the entry anew and
    // leave nothing of the one before.
    plat::FindState st;
    ASSERT_TRUE(plat::find_first("d\\PLAIN.TXT", 0, st));
    EXPECT_EQ(st.entry.size, 5u);
    EXPECT_EQ(st.entry.attributes, 0);
    ASSERT_TRUE(plat::find_first("d\\RO.TXT", 0, st));
    EXPECT_EQ(st.entry.attributes, plat::ATTR_READ_ONLY);
    ASSERT_TRUE(plat::find_first("d\\sub", D, st));
    EXPECT_EQ(st.entry.attributes, plat::ATTR_DIRECTORY);
    ASSERT_TRUE(plat::find_first("d\\.hidden", H, st));
    EXPECT_EQ(st.entry.attributes, plat::ATTR_HIDDEN);
}

// Drive F is the host directory f, which has a parent on the host, yet its root lists PO alone.
// One level down the dot entries appear again.
TEST_F(FindTest, NoDotEntriesAtADrivesRoot) {
    layer::make_dirs(host("f/PO"));
    set_env("KORVANI_DRIVE_F", host("f"));
    EXPECT_EQ(names("F:\\*.*", plat::ATTR_DIRECTORY), std::vector<std::string>{"PO"});
    EXPECT_EQ(names("F:\\PO\\*.*", plat::ATTR_DIRECTORY), (std::vector<std::string>{".", ".."}));
}

TEST_F(FindTest, EntryCarriesTheFilesTime) {
    layer::write_text(host("t.dat"), "x");
    int h = plat::open_file("T.DAT", plat::ACCESS_READ_WRITE | plat::SHARE_DENY_NONE);
    ASSERT_GT(h, 0);
    // The date packs years since 1980, month and day, the time hours, minutes and units of two
    // seconds: this is 1990-07-04 09:03:14, the last 7 meaning 14 seconds.
    uint16_t date = static_cast<uint16_t>((10 << 9) | (7 << 5) | 4), time = static_cast<uint16_t>((9 << 11) | (3 << 5) | 7);
    ASSERT_TRUE(plat::set_file_time(h, date, time));
    plat::close_file(h);
    plat::FindState st;
    ASSERT_TRUE(plat::find_first("*.DAT", 0, st));
    EXPECT_EQ(st.entry.date, date);
    EXPECT_EQ(st.entry.time, time);
}

// The outer search must go on from A to B although an inner one has run in between, so each search
// keeps its place in its own FindState.
TEST_F(FindTest, NestedSearchLeavesTheOuterOneAlone) {
    layer::make_dirs(host("A"));
    layer::make_dirs(host("B"));
    layer::write_text(host("A/1"), "");
    layer::write_text(host("B/2"), "");
    std::vector<std::string> seen;
    plat::FindState outer;
    for (bool ok = plat::find_first("*", plat::ATTR_DIRECTORY, outer); ok; ok = plat::find_next(outer)) {
        if (outer.entry.name == "." || outer.entry.name == "..") continue;
        plat::FindState inner;
        ASSERT_TRUE(plat::find_first(outer.entry.name + "\\*", 0, inner));
        seen.push_back(outer.entry.name + "/" + inner.entry.name);
        // A new file between searches is seen: nothing is cached.
        layer::write_text(host("B/3"), "");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"A/1", "B/2"}));
    EXPECT_EQ(names("b\\*", 0), (std::vector<std::string>{"2", "3"}));
}

}  // namespace

namespace {

// Host names that no name of the old system can be are never reported, so no
// program builds a path from them; they are counted, and a name that differs
// only in case from another is still reported.
TEST_F(FindTest, NamesNoOldSystemNameCanBeAreLeftOutAndCounted) {
    layer::make_dirs(host("d"));
    // A backslash is an ordinary character in a host file name, so each of these six makes a
    // single file inside d.
    for (const char* name : {"\\X", "KEPT0001\\..\\..\\X", "a:b", "tab\there", "bell\a", "del\x7f"}) {
        layer::write_text(host("d") + "/" + name, "planted");
    }
    layer::write_text(host("d/ACCESS.MAI"), "real");
    layer::write_text(host("d/access.mai"), "same name, other case");

    plat::FindState st;
    std::vector<std::string> seen;
    for (bool ok = plat::find_first("d\\*.*", plat::ATTR_DIRECTORY | plat::ATTR_HIDDEN, st); ok;
         ok = plat::find_next(st)) {
        seen.push_back(st.entry.name);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "ACCESS.MAI", "ACCESS.MAI"}));
    EXPECT_EQ(st.unlisted, 6u);

    // The six names are still in the directory, but the count belongs to one search and starts
    // again from zero.
    ASSERT_FALSE(plat::find_first("d\\*.TXT", 0, st));
    EXPECT_EQ(st.unlisted, 0u);
}

// The host's reason for a failed change is kept until the next one.
TEST_F(FindTest, TheLastFailedChangeKeepsTheHostsReason) {
    plat::clear_last_error();
    EXPECT_EQ(plat::last_error_text(), "");
    layer::write_text(host("plain"), "");
    EXPECT_FALSE(plat::make_dir("plain\\SUB"));
    EXPECT_EQ(plat::last_error_text(), "not a directory");
    // A change that succeeds leaves the earlier reason in place, so the text alone does not tell
    // whether the latest call failed.
    EXPECT_TRUE(plat::make_dir("NEW"));
    EXPECT_EQ(plat::last_error_text(), "not a directory");
    EXPECT_EQ(plat::create_file("plain\\F.TXT"), -1);
    EXPECT_EQ(plat::last_error_text(), "not a directory");
    plat::clear_last_error();
    EXPECT_EQ(plat::last_error_text(), "");
}

}  // namespace
