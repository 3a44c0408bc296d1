// thermdiag on a test display, driven as a user would: its main window, a button by its place,
// the colour of its log list, an item of its File menu and the Save Log dialog. Shared by the
// thermdiag end-to-end tests and the fault matrix.
//
// Contract: every wait is bounded (the time-outs below or the caller's); nothing sleeps for a
// fixed time. The functions only act on the display; starting and ending thermdiag is the
// caller's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "x11_session.h"

constexpr const char* THERMDIAG_TITLE = "^Halvern MX-7310: Communication Module Test$";
constexpr int THERMDIAG_MENU_HEIGHT = 25;
// The log list, on the window (below the menu bar).
constexpr TX11Session::TGeometry THERMDIAG_LOG{10, 10 + THERMDIAG_MENU_HEIGHT, 440, 400};

// A button, by its place on the window below the menu bar (the places thermdiag's controls have).
void click_thermdiag_button(const TX11Session& session, unsigned long window, int x, int y);
// Pixels of that colour inside the log list (its border and scroll bar left out).
int thermdiag_log_pixels(const TX11Session& session, uint32_t rgb);
// Waits until the log list shows at least `min_pixels` pixels of that colour; false after
// timeout_ms.
bool wait_for_thermdiag_log_colour(const TX11Session& session, uint32_t rgb,
                                   int timeout_ms = 10'000, int min_pixels = 1);
// Opens the File menu with Alt+F and picks an item by its key, in one go so the menu keeps the
// focus; retried a few times in case the first keys came before the window took them. Then waits
// for a window titled `expect` and returns it (0 when none came; always 0 when `expect` is empty).
unsigned long open_thermdiag_menu_item(const TX11Session& session, unsigned long window,
                                       const std::string& item, const std::string& expect);
// Saves the log through the File menu and its dialog as `path`, which must lie in the folder the
// dialog starts in (thermdiag's program folder), answering its question with the default button;
// true when the file appeared. The dialog does not open while a command runs, so this also waits
// (bounded) for a running print to end. The file may still be being written when this returns.
bool save_thermdiag_log(const TX11Session& session, unsigned long window,
                        const std::filesystem::path& path);
