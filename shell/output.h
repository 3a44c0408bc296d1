// Output and status lines: the routines every part of vantrel prints through, the status bar, the
// busy indicator and the Abort/Quit button's caption and focus. The chief header of the shell: it
// also brings the polls of running commands (shell/abort.h) and the run state under them.
//
// Contract:
// - The model lives here, independent of any window: a store of at most STATUS_LINE_CAPACITY lines
//   of at most MAX_LINE_LENGTH characters, the last one possibly still open (`line_pending`).
//   The attached front-end (ui/front_end.h, attached in the run state) is told of every change;
//   without one the model still works, which is what unit tests use.
// - Output is ignored while the status window does not exist (before status_window_create(),
//   after status_window_destroy()), while `output_suppressed` is set and while the application is
//   terminating.
// - In-line codes: COLOR_MARK (1) starts the part drawn in the commands colour; backspace (8)
//   erases itself and the character before it (only itself at the start of a line); bell (7) is
//   removed: print_text beeps once per bell, print_line silently.
// - Calls only the run state, the text helpers and the front-end: the halting routines, the main
//   window and start-up sit above it.
// - Single thread. output_reset() restores the initial state for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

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

constexpr const char* ABORT_CAPTION = "Abort";
constexpr const char* QUIT_CAPTION = "Quit";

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

// The Abort/Quit button: it reads "Abort" from start-up on; a halt that keeps the program open,
// or the Abort button pressed, turns it into "Quit" and gives it the focus.
void show_abort_button();
void make_cancel_button_quit();
// Gives the button the focus.
void focus_cancel_button();
bool cancel_button_is_quit();

// Key routing: a key typed in the main or status window. Without a status window, or while the
// application terminates, it only beeps; Esc while a command runs requests an abort.
void route_key(int key);

// Status window life: creation gives the front-end the default colours (shell/color_classes.h
// reads the desktop file's) and an empty store; destruction empties the store.
void status_window_create();
void status_window_destroy();
bool status_window_exists();

void output_reset();
