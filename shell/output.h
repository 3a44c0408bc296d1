// Output and status lines: the routines every part of vantrel prints through, the status bar and
// the busy indicator. The chief header of the shell: it also brings the abort state (shell/abort.h)
// that carries the user's Abort button or Esc key to a running command.
//
// Contract:
// - The model lives here, independent of any window: a store of at most STATUS_LINE_CAPACITY lines
//   of at most MAX_LINE_LENGTH characters, the last one possibly still open (`line_pending`).
//   The attached front-end (ui/front_end.h) is told of every change; without one the model still
//   works, which is what unit tests use.
// - Output is ignored while the status window does not exist (before status_window_create(),
//   after status_window_destroy()), while `output_suppressed` is set and while the application is
//   terminating.
// - In-line codes: COLOR_MARK (1) starts the part drawn in the commands colour; backspace (8)
//   erases itself and the character before it (only itself at the start of a line); bell (7) is
//   removed: print_text beeps once per bell, print_line silently.
// - Single thread. output_reset() restores the initial state for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "shell/abort.h"
#include "ui/front_end.h"

constexpr char COLOR_MARK = '\x01';
constexpr size_t MAX_LINE_LENGTH = 255;
constexpr size_t STATUS_LINE_CAPACITY = 2000;

// Colours (0x00BBGGRR) used by the shell's own messages.
constexpr uint32_t COLOR_NAVY = 0x800000;
constexpr uint32_t COLOR_MAROON = 0x000080;
constexpr uint32_t COLOR_BLUE = 0xFF0000;
constexpr uint32_t COLOR_BLACK = 0x000000;

// Output routines.
void print_line(const std::string& text);
void print_text(const std::string& text);
void finish_line();
void beep();
void set_status_bar(const std::string& text);
// Sets the status bar text as set_status_bar does, in the given colour.
void set_status_bar_colored(const std::string& text, uint32_t color);
// A box with an OK button (shown even before the status window exists).
void message_box(const std::string& caption, const std::string& text);

// Busy indicator at the end of the pending line.
void spinner_start();
void spinner_step();
void spinner_stop();
bool spinner_active();

bool output_suppressed();
void set_output_suppressed(bool suppressed);

// The store, as the views and tests read it.
const std::deque<std::string>& status_lines();
bool line_pending();
const std::string& status_bar_text();
uint32_t status_bar_color();

// Colour classes 0..5 of the status window, with their desktop-file keys.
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
// Reads the six classes from "vantrel.dsk" (section "COLORS") over their defaults and applies them.
void load_color_classes();
const std::vector<TColorClass>& color_classes();
const TStatusColors& status_colors();

// The front-end that shows the model (not owned; nullptr detaches).
void attach_front_end(TFrontEnd* front_end);
TFrontEnd* attached_front_end();

// Status window life: creation sets the colour defaults, an empty store and the status bar text
// "Running programming script ..."; destruction empties the store.
void status_window_create();
void status_window_destroy();
bool status_window_exists();

void output_reset();
