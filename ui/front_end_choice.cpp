// Choosing the front-end for a run. See front_end_choice.h for the contract.
#include "ui/front_end_choice.h"

#include <unistd.h>

#include <cstdlib>

#include "ui/terminal_front_end.h"
#include "ui/window_front_end.h"

namespace {

// Lower-cases ASCII letters only; a null setting becomes "", so an unset VANTREL_UI is handled the
// same as an empty one. Example: "Window" becomes "window".
std::string lower_case(const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// A DISPLAY that is set but empty counts as absent.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Writes straight to the error stream's descriptor; a failed write is dropped.
void write_note(const std::string& note) {
    const std::string line = note + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        return;  // nowhere left to tell
    }
}

}  // namespace

// Only the two exact names set `asked`; every other setting leaves it false. Example: "tty" with a
// display gives WINDOW, asked false, and the note.
TFrontEndChoice choose_front_end(const char* setting, bool display_present) {
    const std::string name = lower_case(setting);
    if (name == "terminal") {
        return {TFrontEndKind::TERMINAL, true, ""};
    }
    if (name == "window") {
        return {TFrontEndKind::WINDOW, true, ""};
    }
    TFrontEndChoice choice;
    choice.kind = display_present ? TFrontEndKind::WINDOW : TFrontEndKind::TERMINAL;
    if (!name.empty()) {
        choice.note =
            "vantrel: VANTREL_UI must be \"window\" or \"terminal\"; chosen by the display.";
    }
    return choice;
}

std::unique_ptr<TFrontEnd> make_front_end() {
    TFrontEndChoice choice = choose_front_end(std::getenv("VANTREL_UI"), env_set("DISPLAY"));
    if (choice.kind == TFrontEndKind::WINDOW) {
        // A note can only be present here when the setting was not recognised.
        if (std::unique_ptr<TWindowFrontEnd> window = TWindowFrontEnd::open()) {
            if (!choice.note.empty()) {
                write_note(choice.note);
            }
            return window;
        }
        // When the display chose the window, any note about an unrecognised setting is kept and
        // nothing more is added.
        if (choice.asked) {
            choice.note = "vantrel: the display cannot be opened; using the terminal.";
        }
    }
    if (!choice.note.empty()) {
        write_note(choice.note);
    }
    TTerminalOptions options;
    options.handle_interrupt = true;
    return std::make_unique<TTerminalFrontEnd>(options);
}
