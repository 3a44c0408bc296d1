// The WinDriver-based library: loaded, resolved and released.
#include "transports/wdusb.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/transports/transport_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Members are built in declaration order, so clock exists before scoped refers to it, and scoped
// is destroyed first. While the fixture lives, the code under test runs on the virtual clock.
class WdusbTransport : public TransportTest {
protected:
    TVirtualClock clock;
    TScopedClock scoped{clock};
};

TEST_F(WdusbTransport, AMissingLibraryIsSilent) {
    // With no library in the program folder, the load is attempted but nothing is loaded and
    // nothing is printed.
    wdusb_load();
    EXPECT_TRUE(wdusb_load_attempted());
    EXPECT_FALSE(wdusb_library_loaded());
    EXPECT_THAT(printed(), IsEmpty());
}

TEST_F(WdusbTransport, ACompleteLibraryLoadsAndIsReleased) {
    place_in_program_folder(STUB_WDUSB_PATH, WDUSB_LIBRARY_NAME);
    wdusb_load();
    EXPECT_TRUE(wdusb_library_loaded());
    const uint64_t before = clock.peek_us();
    wdusb_unload();
    EXPECT_FALSE(wdusb_library_loaded());
    // Unloading is expected to advance the virtual clock by at least 10 ms.
    EXPECT_GE(clock.peek_us() - before, 10'000u);
    EXPECT_THAT(printed(), IsEmpty());
}

// A library without FreeDllPtr is refused, with one line naming the missing entry point.
TEST_F(WdusbTransport, ALibraryLackingFreeDllPtrPrintsOneLine) {
    place_in_program_folder(STUB_WDUSB_NO_FREE_PATH, WDUSB_LIBRARY_NAME);
    wdusb_load();
    EXPECT_FALSE(wdusb_library_loaded());
    EXPECT_THAT(printed(), ElementsAre("FreeDllPtr not found in Quorlan WD-USB DLL."));
}

}  // namespace
