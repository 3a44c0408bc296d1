// The front-end interface: everything vantrel's shell needs from a window system.
//
// Contract:
// - The shell (shell/) owns every behaviour: the line store, the status bar text, the Abort/Quit
//   button's meaning, the timers' handlers. A front-end only shows what it is told and reports what
//   the user did, through the TFrontEndEvents sink it was given with set_events().
// - Lines: line_stored() announces a new last line; last_line_changed() announces that the last
//   line was rewritten (text appended, backspaces applied) or completed. `pending` tells whether
//   the line is still open. Texts may hold code 1 (the rest of the line in the commands colour);
//   they never hold backspaces or bells (the shell has applied those).
// - Events reach the sink only from inside process_events() and run_event_loop(), on the calling
//   thread. A sink handler may throw; the exception leaves the front-end call unchanged and the
//   front-end stays usable (terminal modes are restored by the front-end's destructor).
// - Timers are one-shot or periodic, identified by TTimerId; they fire only while events are
//   processed.
// - run_event_loop() returns once quit() was called; when the user closes the program while only
//   waiting (end of input on the terminal) it reports on_close() to the sink.
// - What only a window shows (caption, start-up box, window placements, the screen's size, the
//   firmware-update window) has a default that does nothing, or answers "no screen" or "none"; the
//   window front-end overrides it.
// ui/ includes no shell header: dependencies point shell -> ui -> platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TUpdateWindow;

// Colours are 24-bit values 0x00BBGGRR.
struct TStatusColors {
    uint32_t commands = 0x800000;
    uint32_t responses = 0x000000;
    uint32_t background = 0xFFFFFF;
    uint32_t selected_text = 0x000000;
    uint32_t selected_background = 0xFFFFFF;
    uint32_t commandbox_text = 0x800000;
    uint32_t commandbox_background = 0xFFFFFF;
    uint32_t status_bar_text = 0xFF0000;
    uint32_t status_bar_background = 0xC0C0C0;
};

enum class TTimerId { COMMAND, SPINNER };

enum class TButtonKind { ABORT, OK };

// The two windows whose placements the desktop file keeps.
enum class TWindowPart { MAIN, STATUS };

// A window's placement: position and size in pixels (the status window's relative to the main
// window's client area below its top panel), state 0 normal, 1 minimised, 2 maximised.
struct TPlacement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int state = 0;
    bool visible = true;
};

// The screen the program starts on; width 0 when there is none.
struct TScreenSize {
    int width = 0;
    int pixels_per_inch = 96;
};

// The texts of the start-up box.
struct TStartupBoxText {
    std::string product;
    std::string version;
    std::string system;
};

// What the user did; implemented by the shell.
class TFrontEndEvents {
public:
    virtual ~TFrontEndEvents() = default;
    // A key typed in the main or status window (key code, 27 = Esc).
    virtual void on_key(int key) = 0;
    // The Abort/Quit button was pressed.
    virtual void on_button() = 0;
    // The user closed the main window (close box, or end of input while waiting).
    virtual void on_close() = 0;
    virtual void on_timer(TTimerId id) = 0;
    // Another copy of the program was started and hands over to this one.
    virtual void on_activation() = 0;
    // Called whenever the front-end processes events, even when there were none (the shell polls
    // its other event sources here, such as activation requests).
    virtual void on_idle() = 0;
    // True while a script command runs (the terminal treats Esc as the Abort button then).
    virtual bool command_running() const = 0;
    // The status window's pop-up item "&Help..." was chosen.
    virtual void on_help() {}
};

class TFrontEnd {
public:
    virtual ~TFrontEnd() = default;
    virtual void set_events(TFrontEndEvents* events) = 0;

    virtual void line_stored(const std::string& text, bool pending) = 0;
    virtual void last_line_changed(const std::string& text, bool pending) = 0;
    // The line store was emptied (shutdown).
    virtual void lines_cleared() = 0;
    virtual void set_colors(const TStatusColors& colors) = 0;
    virtual void set_status_bar(const std::string& text, uint32_t color) = 0;

    virtual void set_button(TButtonKind kind, const std::string& caption) = 0;
    virtual void focus_button() = 0;
    // The main window is shown (false in hidden mode) / brought to the front.
    virtual void show_main_window(bool visible) = 0;
    virtual void bring_to_front() = 0;

    virtual void start_timer(TTimerId id, uint32_t interval_ms, bool repeat) = 0;
    virtual void stop_timer(TTimerId id) = 0;

    virtual void process_events() = 0;
    virtual void run_event_loop() = 0;
    virtual void quit() = 0;

    virtual void beep() = 0;
    // A box with an OK button; the window front-end blocks until it is acknowledged, except in
    // hidden mode, where no window is ever shown and the box goes to the error stream.
    virtual void message_box(const std::string& caption, const std::string& text) = 0;
    // Hidden mode (HIDEAPP): said before anything is shown, so nothing waits for a click.
    virtual void set_hidden_mode(bool) {}

    // Whether a key can ever arrive from the user (a terminal that reads a pipe, a file or
    // /dev/null cannot deliver one).
    virtual bool key_input_possible() const { return true; }
    virtual TScreenSize screen() const { return {}; }
    virtual void set_caption(const std::string&) {}
    virtual void show_startup_box(const TStartupBoxText&) {}
    virtual void hide_startup_box() {}
    // The current placement (the defaults for the desktop file's values), and a new one.
    virtual TPlacement placement(TWindowPart) const { return {}; }
    virtual void set_placement(TWindowPart, const TPlacement&) {}
    // The firmware-update window (ui/update_window.h) when this front-end shows windows and the
    // main window is on the screen; nullptr otherwise (the update then prints its steps).
    virtual std::unique_ptr<TUpdateWindow> make_update_window();
};
