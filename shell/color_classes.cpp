// The status window's colour classes. See color_classes.h for the contract.
#include "shell/color_classes.h"

#include "platform/state_reset.h"
#include "shell/desktop.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

constexpr uint32_t SYSTEM_WINDOW_COLOR = 0xFFFFFF;
constexpr uint32_t SYSTEM_BUTTON_FACE_COLOR = 0xC0C0C0;

// One row of the default table: the colours a class keeps when the desktop file has no key for it.
struct TColorClassDefault {
    const char* name;
    uint32_t foreground;
    uint32_t background;
};

// In class-number order; the desktop file's keys are built from the names.
constexpr TColorClassDefault COLOR_CLASS_DEFAULTS[] = {
    {"Status Window - Dialog Commands", COLOR_NAVY, SYSTEM_WINDOW_COLOR},
    {"Status Window - Dialog Responses", COLOR_BLACK, SYSTEM_WINDOW_COLOR},
    {"Status Window - Dialog Background", COLOR_BLACK, SYSTEM_WINDOW_COLOR},
    {"Status Window - Dialog Selected", COLOR_BLACK, SYSTEM_WINDOW_COLOR},
    {"Status Window - Commandbox Text", COLOR_NAVY, SYSTEM_WINDOW_COLOR},
    {"Status Window - Status Bar", COLOR_BLUE, SYSTEM_BUTTON_FACE_COLOR},
};

// color_classes holds the classes as last loaded; colors is what the front-end is given, starting
// from TStatusColors{}.
struct TColorClassState {
    std::vector<TColorClass> color_classes;
    TStatusColors colors;
};

TColorClassState state;

// Maps a class number to the TStatusColors fields it drives: classes 0 and 1 set only a
// foreground, class 2 only the background, and any number from 5 up lands in the status-bar
// fields.
void apply_color_class(const TColorClass& c) {
    TStatusColors& colors = state.colors;
    switch (c.number) {
        case 0:
            colors.commands = c.foreground;
            break;
        case 1:
            colors.responses = c.foreground;
            break;
        case 2:
            colors.background = c.background;
            break;
        case 3:
            colors.selected_text = c.foreground;
            colors.selected_background = c.background;
            break;
        case 4:
            colors.commandbox_text = c.foreground;
            colors.commandbox_background = c.background;
            break;
        default:
            colors.status_bar_text = c.foreground;
            colors.status_bar_background = c.background;
            break;
    }
}

}  // namespace

// Blanks become underscores before the number is appended, so class 5's background key is
// "Status_Window_-_Status_Bar" followed by hex_word(5) and "B".
std::string color_class_key(const std::string& name, int number, bool foreground) {
    std::string key = name;
    for (char& c : key) {
        if (c == ' ') {
            c = '_';
        }
    }
    return key + hex_word(static_cast<uint16_t>(number)) + (foreground ? "F" : "B");
}

void load_color_classes() {
    state.color_classes.clear();
    state.colors = TStatusColors{};
    // number follows table order, so a row's position is the class number that apply_color_class
    // switches on.
    int number = 0;
    for (const auto& def : COLOR_CLASS_DEFAULTS) {
        // default_foreground and default_background keep the table values after foreground and
        // background are overridden below.
        TColorClass c{def.name,       number,         def.foreground,
                      def.background, def.foreground, def.background};
        // flush_first is true, so each of the twelve reads writes pending desktop-file changes and
        // reloads the file; a missing or non-numeric key gives the default.
        c.foreground = static_cast<uint32_t>(
            ini_read_integer(DESKTOP_FILE, "COLORS", color_class_key(c.name, number, true),
                             static_cast<int32_t>(def.foreground), true));
        c.background = static_cast<uint32_t>(
            ini_read_integer(DESKTOP_FILE, "COLORS", color_class_key(c.name, number, false),
                             static_cast<int32_t>(def.background), true));
        // A class at its defaults is not applied, so its fields in colors stay as TStatusColors{}
        // leaves them.
        if (c.foreground != def.foreground || c.background != def.background) {
            apply_color_class(c);
        }
        state.color_classes.push_back(c);
        ++number;
    }
    // Without an attached front-end the result is only kept for status_colors().
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->set_colors(state.colors);
    }
}

const std::vector<TColorClass>& color_classes() {
    return state.color_classes;
}
const TStatusColors& status_colors() {
    return state.colors;
}

void color_classes_reset() {
    state = TColorClassState{};
}

const TStateReset STATE_RESET(TResetLayer::SHELL, "shell/color_classes", color_classes_reset);
