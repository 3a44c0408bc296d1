// The recording front-end: a front-end for tests. It records every call and plays back scripted
// user actions.
//
// Contract:
// - `calls` holds one entry per call, in order: "line <text>" (a completed line), "pending <text>",
//   "cleared", "colors", "status <text>", "button Abort|Quit", "focus", "show 0|1", "front",
//   "timer <COMMAND|SPINNER> <ms>", "stop <COMMAND|SPINNER>", "beep", "message <caption>|<text>",
//   "quit". Texts are recorded as given (code 1 included).
// - Scripted actions (key, button, close, activation) are delivered by process_events() once it
//   has been called `after_polls` times, in the order they were scripted.
// - process_events() throws TPollBudgetExhausted once it has been called more than `poll_budget`
//   times. It derives from nothing the program catches, so a command that never sees the abort a
//   test scripted fails that test at once instead of polling for ever.
// - run_event_loop(): fires the armed command timer, then delivers the remaining scripted actions
//   one by one; when none are left it reports on_close() (like the end of input) and returns if
//   that did not end the loop. The spinner timer fires only through fire_timer().
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ui/front_end.h"

enum class TScriptedKind { KEY, BUTTON, CLOSE, ACTIVATION };

struct TPollBudgetExhausted {
    int polls;
};

struct TScriptedAction {
    TScriptedKind kind;
    int key = 0;
    int after_polls = 0;
};

class TRecordingFrontEnd : public TFrontEnd {
public:
    void set_events(TFrontEndEvents* events) override { events_ = events; }
    void line_stored(const std::string& text, bool pending) override;
    void last_line_changed(const std::string& text, bool pending) override;
    void lines_cleared() override { calls.push_back("cleared"); }
    void set_colors(const TStatusColors& c) override;
    void set_status_bar(const std::string& text, uint32_t color) override;
    void set_button(TButtonKind kind, const std::string& caption) override;
    void focus_button() override { calls.push_back("focus"); }
    void show_main_window(bool visible) override;
    void bring_to_front() override { calls.push_back("front"); }
    void start_timer(TTimerId id, uint32_t interval_ms, bool repeat) override;
    void stop_timer(TTimerId id) override;
    void process_events() override;
    void run_event_loop() override;
    void quit() override;
    void beep() override;
    void message_box(const std::string& caption, const std::string& text) override;

    void script(TScriptedAction action) { actions_.push_back(action); }
    void fire_timer(TTimerId id);
    int count(const std::string& call) const;

    std::vector<std::string> calls;
    std::vector<std::string> completed_lines;
    TStatusColors colors;
    std::string status_text;
    uint32_t status_color = 0;
    TButtonKind button = TButtonKind::ABORT;
    std::string button_caption;
    bool command_timer_armed = false;
    bool quit_called = false;
    int polls = 0;
    int poll_budget = 100'000;

private:
    void deliver(const TScriptedAction& action);

    TFrontEndEvents* events_ = nullptr;
    std::deque<TScriptedAction> actions_;
};
