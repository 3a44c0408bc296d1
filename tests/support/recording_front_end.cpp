// The recording front-end for tests. See recording_front_end.h for the contract.
#include "tests/support/recording_front_end.h"

#include <algorithm>

namespace {

// Any id other than COMMAND is recorded as SPINNER.
const char* timer_name(TTimerId id) {
    return id == TTimerId::COMMAND ? "COMMAND" : "SPINNER";
}

}  // namespace

// A stored line is recorded exactly like a change of the last line, so both show up in calls as
// "line" or "pending", and only non-pending texts reach completed_lines.
void TRecordingFrontEnd::line_stored(const std::string& text, bool pending) {
    last_line_changed(text, pending);
}

void TRecordingFrontEnd::last_line_changed(const std::string& text, bool pending) {
    calls.push_back((pending ? "pending " : "line ") + text);
    if (!pending) {
        completed_lines.push_back(text);
    }
}

void TRecordingFrontEnd::set_colors(const TStatusColors& c) {
    colors = c;
    calls.push_back("colors");
}

void TRecordingFrontEnd::set_status_bar(const std::string& text, uint32_t color) {
    status_text = text;
    status_color = color;
    calls.push_back("status " + text);
}

void TRecordingFrontEnd::set_button(TButtonKind kind, const std::string& caption) {
    button = kind;
    button_caption = caption;
    calls.push_back("button " + caption);
}

void TRecordingFrontEnd::show_main_window(bool visible) {
    calls.push_back(visible ? "show 1" : "show 0");
}

// The repeat flag is ignored; only COMMAND's armed state is kept, because run_event_loop fires
// only that timer.
void TRecordingFrontEnd::start_timer(TTimerId id, uint32_t interval_ms, bool) {
    if (id == TTimerId::COMMAND) {
        command_timer_armed = true;
    }
    calls.push_back(std::string("timer ") + timer_name(id) + " " + std::to_string(interval_ms));
}

void TRecordingFrontEnd::stop_timer(TTimerId id) {
    if (id == TTimerId::COMMAND) {
        command_timer_armed = false;
    }
    calls.push_back(std::string("stop ") + timer_name(id));
}

// Without events set through set_events, a scripted action is consumed and dropped.
void TRecordingFrontEnd::deliver(const TScriptedAction& action) {
    if (events_ == nullptr) {
        return;
    }
    switch (action.kind) {
        case TScriptedKind::KEY:
            events_->on_key(action.key);
            break;
        case TScriptedKind::BUTTON:
            events_->on_button();
            break;
        case TScriptedKind::CLOSE:
            events_->on_close();
            break;
        case TScriptedKind::ACTIVATION:
            events_->on_activation();
            break;
    }
}

void TRecordingFrontEnd::process_events() {
    // The count rises before the check, so with poll_budget 100000 the 100001st call throws and
    // carries polls 100001.
    if (++polls > poll_budget) {
        throw TPollBudgetExhausted{polls};
    }
    // Only the front of the queue is tested, so an action scripted later with a smaller
    // after_polls waits until every action ahead of it is due.
    while (!actions_.empty() && actions_.front().after_polls <= polls) {
        TScriptedAction action = actions_.front();
        actions_.pop_front();
        deliver(action);
    }
    if (events_ != nullptr) {
        events_->on_idle();
    }
}

void TRecordingFrontEnd::fire_timer(TTimerId id) {
    if (events_ != nullptr) {
        events_->on_timer(id);
    }
}

void TRecordingFrontEnd::run_event_loop() {
    // Fires COMMAND once, and only when start_timer left it armed and nothing has quit yet.
    if (command_timer_armed && !quit_called) {
        fire_timer(TTimerId::COMMAND);
    }
    // An action may call quit(), which stops delivery; the actions after it stay queued.
    while (!quit_called && !actions_.empty()) {
        TScriptedAction action = actions_.front();
        actions_.pop_front();
        deliver(action);
    }
    // Once the script is used up without a quit, on_close is reported as the end of input would
    // be.
    if (!quit_called && events_ != nullptr) {
        events_->on_close();
    }
}

void TRecordingFrontEnd::quit() {
    quit_called = true;
    calls.push_back("quit");
}

void TRecordingFrontEnd::beep() {
    calls.push_back("beep");
}

void TRecordingFrontEnd::message_box(const std::string& caption, const std::string& text) {
    calls.push_back("message " + caption + "|" + text);
}

// Matches whole recorded entries only, e.g. count("beep") or count("show 1").
int TRecordingFrontEnd::count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}
