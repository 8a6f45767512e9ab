// The guard of a handle: the file is closed on the way out of its scope, a
// move hands it on, and a released handle stays open for its new owner. A
// file opened to deny everyone else shows whether it is still held.
#include <utility>

#include "fixture.h"

namespace {

using FileGuardTest = PlatformTest;

constexpr int HOLD = plat::ACCESS_READ_WRITE | plat::SHARE_DENY_ALL;

bool held() {
    const plat::FileGuard other(plat::open_file("G.DAT", plat::ACCESS_READ | plat::SHARE_DENY_NONE));
    return !other.is_open();
}

TEST_F(FileGuardTest, ClosesOnTheWayOutHandsOnWhenMovedKeepsWhatItReleases) {
    layer::write_text(host("G.DAT"), "data");

    {
        const plat::FileGuard file(plat::open_file("G.DAT", HOLD));
        ASSERT_TRUE(file.is_open());
        EXPECT_TRUE(held());
    }
    EXPECT_FALSE(held()) << "closed at the end of its scope";

    plat::FileGuard first(plat::open_file("G.DAT", HOLD));
    plat::FileGuard second(std::move(first));
    EXPECT_FALSE(first.is_open());
    EXPECT_TRUE(second.is_open());
    EXPECT_TRUE(held());
    EXPECT_TRUE(second.close()) << "an early close says how it went";
    EXPECT_FALSE(second.close()) << "and closes once";
    EXPECT_FALSE(held());

    int handle = 0;
    {
        plat::FileGuard file(plat::open_file("G.DAT", HOLD));
        handle = file.release();
        EXPECT_FALSE(file.is_open());
    }
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(held()) << "a released handle is its new owner's to close";
    EXPECT_TRUE(plat::close_file(handle));
    EXPECT_FALSE(held());

    EXPECT_FALSE(plat::FileGuard(-1).is_open()) << "a failed open is no handle";
}

}  // namespace
