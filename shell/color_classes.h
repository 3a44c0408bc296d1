// The status window's colour classes 0..5, read from the desktop file "vantrel.dsk" (section
// "COLORS") over their defaults and handed to the attached front-end.
//
// Contract:
// - load_color_classes() starts from the default colours (those status_window_create() gives the
//   front-end), applies every class whose desktop-file colours differ from its defaults, keeps the
//   six classes for color_classes() and tells the attached front-end the result.
// - Above the output routines and the desktop file; called by start-up once the status window
//   exists.
// - Single thread. color_classes_reset() restores the initial state for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/front_end.h"

struct TColorClass {
    std::string name;
    int number = 0;
    uint32_t foreground = 0;
    uint32_t background = 0;
    uint32_t default_foreground = 0;
    uint32_t default_background = 0;
};
// "Status_Window_-_Dialog_Commands0000F" for class 0's foreground: blanks become "_", then the
// class number as four hexadecimal digits, then "F" or "B".
std::string color_class_key(const std::string& name, int number, bool foreground);
void load_color_classes();
const std::vector<TColorClass>& color_classes();
const TStatusColors& status_colors();

void color_classes_reset();
