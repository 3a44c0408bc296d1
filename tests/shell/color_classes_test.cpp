// The status window's colour classes read from the desktop file.
#include "shell/color_classes.h"

#include <gtest/gtest.h>

#include "platform/state_reset.h"
#include "shell/output.h"
#include "tests/support/temp_program_dir.h"

namespace {

// The desktop keys are each class's name with spaces turned to underscores, a four-digit class
// number, then F for foreground or B for background.
TEST(ColorClassTest, DesktopColoursOverrideTheDefaults) {
    TTempProgramDir dir;
    dir.write("vantrel.dsk",
              "[COLORS]\n"
              "Status_Window_-_Dialog_Commands0000F=255\n"
              "Status_Window_-_Dialog_Responses0001F=0\n"
              "Status_Window_-_Status_Bar0005B=65280\n");
    // State is reset after the file is written so loading starts from the defaults and reads this
    // file.
    reset_all_state();
    load_color_classes();
    EXPECT_EQ(status_colors().commands, 255u);
    EXPECT_EQ(status_colors().responses, 0u);
    EXPECT_EQ(status_colors().status_bar_background, 65280u);
    EXPECT_EQ(status_colors().status_bar_text, COLOR_BLUE) << "the class's foreground was read";
    // The first class's default foreground is checked after its 0000F key was loaded as 255, so
    // defaults stay apart from the values read.
    ASSERT_EQ(color_classes().size(), 6u);
    EXPECT_EQ(color_classes()[0].default_foreground, COLOR_NAVY);
    EXPECT_EQ(color_classes()[5].number, 5);
}

TEST(ColorClassTest, DesktopKeys) {
    EXPECT_EQ(color_class_key("Status Window - Dialog Commands", 0, true),
              "Status_Window_-_Dialog_Commands0000F");
    EXPECT_EQ(color_class_key("Status Window - Status Bar", 5, false),
              "Status_Window_-_Status_Bar0005B");
}

}  // namespace
