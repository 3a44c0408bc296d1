// Choosing vantrel's front-end for a run: the terminal or the FLTK window, by VANTREL_UI and the
// display.
//
// Contract:
// - choose_front_end() only decides; make_front_end() opens the chosen front-end and stands the
//   terminal in when the display cannot be opened. The caller owns what it gets.
// - Above both front-ends: the front-end interface and its implementations never include it.
#pragma once

#include <memory>
#include <string>

#include "ui/front_end.h"

enum class TFrontEndKind { TERMINAL, WINDOW };

struct TFrontEndChoice {
    TFrontEndKind kind = TFrontEndKind::TERMINAL;
    bool asked = false;  // the user named the front-end
    std::string note;    // why the setting was not followed, for the error stream; empty if it was
};
// The front-end a run wants. `setting` is VANTREL_UI: "window" or "terminal" (any letter case)
// chooses; unset, empty or anything else (with a note) chooses the window when a display is
// present, else the terminal.
TFrontEndChoice choose_front_end(const char* setting, bool display_present);
// The front-end chosen from VANTREL_UI and the display (DISPLAY). When the window is chosen but
// the display cannot be opened, the terminal stands in: with a note on the error stream when the
// window was asked for by name, silently when it was chosen by the display.
std::unique_ptr<TFrontEnd> make_front_end();
