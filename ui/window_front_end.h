// The window front-end: vantrel's FLTK main window on an X11 display.
//
// Contract:
// - open() connects to the display named by DISPLAY; it answers nullptr (and no window exists)
//   when the display cannot be opened. One window front-end exists per process at a time (FLTK's
//   state is global); the destructor closes its windows.
// - The main window: the caption, a 34-pixel top panel holding the Abort/Quit button (89 x 29 at
//   4, 2), and below it the client area holding the status window: the owner-drawn status list
//   (fixed-pitch bold font, 16-pixel rows, the text after code 1 in the commands colour, see
//   ui/window_model.h) with its scroll bar and, under it, the status bar in its own colours. A new
//   row scrolls the list to its last row and clears the selection; a click selects the row under
//   it, drawn in the selected-row colours. The status window always fills the client area and
//   follows the main window's size (the window may be resized and maximised); of the status
//   placement only the visible flag applies. The main window is shown only when
//   show_main_window(true) was called; the start-up box only between show_startup_box() and
//   hide_startup_box(). show_startup_box() returns once the box has been drawn, or after 2 s.
// - message_box() shows an error box (alert icon) centred over the main window, or over the
//   screen while the main window is not shown.
// - Every key typed in the main window is reported with on_key() before any control sees it, and
//   consumed, also when no control has the focus; no key closes the window. The close box reports
//   on_close(); the button
//   on_button(); the status list's right-button menu item "&Help..." on_help().
// - Changes to the rows are drawn at once (at most every few milliseconds while a command prints
//   without polling; the rest when events are next processed).
// - Events reach the sink only inside process_events(), run_event_loop(), message_box() and the
//   firmware-update window's waits. A handler that throws stops further events from being
//   delivered; the exception leaves the process_events() or run_event_loop() call that was running,
//   unchanged.
// - While a modal loop of its own runs (the status list's pop-up menu, a message box, the
//   firmware-update window) the command timer does not start the command loop: it tries again one
//   interval later. The command loop returns only when the program ends, so started from inside
//   such a loop it would keep the menu or box from ever returning.
// - A key or click can arrive only while the main window is on the screen (not in hidden mode).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "ui/front_end.h"
#include "ui/modal_host.h"

class TWindowFrontEnd : public TFrontEnd, public TModalHost {
public:
    static std::unique_ptr<TWindowFrontEnd> open();
    ~TWindowFrontEnd() override;
    TWindowFrontEnd(const TWindowFrontEnd&) = delete;
    TWindowFrontEnd& operator=(const TWindowFrontEnd&) = delete;

    void set_events(TFrontEndEvents* events) override { events_ = events; }
    void line_stored(const std::string& text, bool pending) override;
    void last_line_changed(const std::string& text, bool pending) override;
    void lines_cleared() override;
    void set_colors(const TStatusColors& colors) override;
    void set_status_bar(const std::string& text, uint32_t color) override;
    void set_button(TButtonKind kind, const std::string& caption) override;
    void focus_button() override;
    void show_main_window(bool visible) override;
    void bring_to_front() override;
    void start_timer(TTimerId id, uint32_t interval_ms, bool repeat) override;
    void stop_timer(TTimerId id) override;
    void process_events() override;
    void run_event_loop() override;
    void quit() override { quit_ = true; }
    void beep() override;
    void message_box(const std::string& caption, const std::string& text) override;
    void set_hidden_mode(bool hidden) override { hidden_mode_ = hidden; }

    TScreenSize screen() const override;
    void set_caption(const std::string& caption) override;
    void show_startup_box(const TStartupBoxText& text) override;
    void hide_startup_box() override;
    TPlacement placement(TWindowPart part) const override;
    void set_placement(TWindowPart part, const TPlacement& placement) override;
    bool key_input_possible() const override { return main_visible_; }
    std::unique_ptr<TUpdateWindow> make_update_window() override;

    // Called by the widgets and timers.
    struct TWidgets;
    void report(void (*action)(TFrontEndEvents&, int), int value = 0);
    void timer_fired(TTimerId id);
    // Waits up to `seconds` for events and delivers them, as the event loop does once.
    void wait_for_events(double seconds) override;
    // Brackets a modal loop of the front-end's own (see the contract).
    void enter_modal() override { ++modal_depth_; }
    void leave_modal() override { --modal_depth_; }

private:
    TWindowFrontEnd();
    void rows_changed();
    void rethrow_failure();

    std::unique_ptr<TWidgets> widgets_;
    TFrontEndEvents* events_ = nullptr;
    std::exception_ptr failure_;
    bool quit_ = false;
    bool main_visible_ = false;
    bool hidden_mode_ = false;
    bool repeat_[2] = {false, false};
    double interval_s_[2] = {0, 0};
    uint64_t last_flush_us_ = 0;
    int modal_depth_ = 0;
};
