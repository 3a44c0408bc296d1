// The message boxes of the window programs: a modal box with an icon, a text and its buttons,
// centred over the window it belongs to.
//
// Contract:
// - run_message_box() shows the box and returns when it is closed: the index of the button
//   pressed (0 is the leftmost), or `cancel_answer` when it was closed without a button (its close
//   box or Esc). The first button is the default (Enter).
// - The box is centred over `owner` when that window is on the screen, otherwise over the screen's
//   work area; it is always kept inside the work area. It never appears at the pointer.
// - The icon tells the kind: ALERT (a red "!") for errors, QUESTION (a blue "?") and INFO (a blue
//   "i") for the rest.
// - Needs an open display. Events of other windows are delivered while the box is up.
#pragma once

#include <string>
#include <vector>

class Fl_Window;

enum class TMessageIcon { INFO, ALERT, QUESTION };

struct TMessageBoxRequest {
    std::string caption;
    std::string text;
    TMessageIcon icon = TMessageIcon::INFO;
    std::vector<std::string> buttons{"OK"};
    int cancel_answer = 0;
};

int run_message_box(Fl_Window* owner, const TMessageBoxRequest& request);
