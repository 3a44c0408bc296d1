// Output routines, the status line store, status bar, busy indicator and the Abort/Quit button.
// See output.h for the contract.
#include "shell/output.h"

#include <cstdio>

#include "platform/state_reset.h"
#include "shell/text.h"

namespace {

constexpr char BACKSPACE = '\x08';
constexpr char BELL = '\x07';
// Phases 0 to 3 index the four turning characters. Index 4 is the blank that spinner_stop's phase
// names.
constexpr const char* SPINNER_CHARS = "-\\|/ ";
constexpr const char* READY_TEXT = "Ready";

// The module's only state. Every field returns to its initial value through output_reset.
struct TOutputState {
    std::deque<std::string> lines;
    bool line_pending = false;
    bool output_suppressed = false;
    bool window_exists = false;
    std::string status_bar_text;
    uint32_t status_bar_color = COLOR_NAVY;
    bool spinner_active = false;
    // Index into SPINNER_CHARS of the next character spinner_step draws.
    int spinner_phase = 0;
    // The pending line ends with the busy indicator's character.
    bool spinner_shown = false;
    bool button_is_quit = false;
};

TOutputState state;

bool output_allowed() {
    return state.window_exists && !state.output_suppressed && !application_terminating();
}

// Backspace erases itself and the character before it (only itself at the start of the line).
void apply_backspaces(std::string& text) {
    for (auto pos = text.find(BACKSPACE); pos != std::string::npos; pos = text.find(BACKSPACE)) {
        if (pos == 0) {
            text.erase(0, 1);
        } else {
            text.erase(pos - 1, 2);
        }
    }
}

// Removes the bells and returns how many there were.
int remove_bells(std::string& text) {
    int bells = 0;
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (c == BELL) {
            ++bells;
        } else {
            kept.push_back(c);
        }
    }
    text.swap(kept);
    return bells;
}

void ring_bells(int bells) {
    for (int i = 0; i < bells; ++i) {
        beep();
    }
}

void store_new_line(const std::string& text, bool pending, bool beep_for_bells) {
    // The text is cut before backspaces and bells are removed, so a line can end up shorter than
    // the cut length.
    std::string line = cut_text(text);
    apply_backspaces(line);
    int bells = remove_bells(line);
    state.lines.push_back(line);
    // The newest line is pushed first and then the oldest dropped, so the store never holds more
    // than STATUS_LINE_CAPACITY lines.
    if (state.lines.size() > STATUS_LINE_CAPACITY) {
        state.lines.pop_front();
    }
    state.line_pending = pending;
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->line_stored(line, pending);
    }
    if (beep_for_bells) {
        ring_bells(bells);
    }
}

void append_to_last_line(const std::string& text, bool pending) {
    // The appended text is joined to the stored line before backspaces are applied. A backspace in
    // it can therefore erase characters already on the line, which is how the busy indicator
    // replaces its own character. Bells always beep here, unlike a new line from print_line.
    std::string line = cut_text(state.lines.back() + text);
    apply_backspaces(line);
    int bells = remove_bells(line);
    state.lines.back() = line;
    state.line_pending = pending;
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->last_line_changed(line, pending);
    }
    ring_bells(bells);
}

// A line printed while the busy indicator spins at the end of the pending line: the indicator
// never becomes part of a line. An empty line ends the pending line with the indicator erased
// (it shows no more until the next start); any other line is inserted before the pending line,
// whose text, indicator included, goes on after it.
void write_line_beside_spinner(const std::string& text) {
    // Example: the pending line "Erasing -" and print_line("Done"). "Done" takes the pending
    // line's place as a finished line, then "Erasing -" is stored again below it as the pending
    // line. print_line("") instead turns the line into the finished "Erasing ".
    std::string pending = state.lines.back();
    const char indicator = pending.back();
    pending.pop_back();
    if (text.empty()) {
        state.spinner_shown = false;
        state.lines.back() = pending;
        state.line_pending = false;
        if (TFrontEnd* front_end = attached_front_end()) {
            front_end->last_line_changed(pending, false);
        }
        return;
    }
    std::string line = cut_text(text);
    apply_backspaces(line);
    const int bells = remove_bells(line);
    state.lines.back() = line;
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->last_line_changed(line, false);
    }
    ring_bells(bells);
    // The restored pending line carries the indicator again and spinner_shown stays true, so the
    // next step's backspace erases the indicator.
    store_new_line(pending + indicator, true, false);
}

// print_line (pending false) and print_text (pending true): continue the pending line or store a
// new one. A new line's bells beep only for print_text.
void write_text(const std::string& text, bool pending) {
    if (!output_allowed()) {
        return;
    }
    // A non-empty last line is required because write_line_beside_spinner removes its last
    // character.
    if (!pending && state.spinner_shown && state.line_pending && !state.lines.empty() &&
        !state.lines.back().empty()) {
        write_line_beside_spinner(text);
        return;
    }
    if (state.line_pending && !state.lines.empty()) {
        append_to_last_line(text, pending);
    } else {
        // The third argument equals `pending`, so only print_text beeps for the bells of a new
        // line.
        store_new_line(text, pending, pending);
    }
}

void show_status_bar() {
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->set_status_bar(state.status_bar_text, state.status_bar_color);
    }
}

}  // namespace

void print_line(const std::string& text) {
    write_text(text, false);
}

void print_text(const std::string& text) {
    write_text(text, true);
}

void finish_line() {
    if (state.line_pending) {
        // When the indicator is shown, this empty line goes through write_line_beside_spinner and
        // erases the indicator.
        print_line("");
    }
}

void beep() {
    // Only suppression silences the bell; a missing status window does not. route_key relies on
    // this to beep before the window exists.
    if (state.output_suppressed) {
        return;
    }
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->beep();
    }
}

void set_status_bar(const std::string& text) {
    set_status_bar_colored(text, state.status_bar_color);
}

void set_status_bar_colored(const std::string& text, uint32_t color) {
    if (!output_allowed()) {
        return;
    }
    // Blank text or any casing of "ready" shows the fixed "Ready"; "  ready " gives "Ready". Other
    // text is stored untrimmed and cut.
    std::string shown = trim(text);
    if (shown.empty() || upper_case(shown) == "READY") {
        state.status_bar_text = READY_TEXT;
    } else {
        state.status_bar_text = cut_text(text);
    }
    // The colour is kept only when output is allowed. set_status_bar reuses it, so a coloured
    // message's colour stays for later plain texts.
    state.status_bar_color = color;
    show_status_bar();
}

void message_box(const std::string& caption, const std::string& text) {
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->message_box(caption, text);
        return;
    }
    // Without a front-end the message goes to stderr, as "caption: text".
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

void spinner_start() {
    // Phase 1, because " -" already shows character 0.
    state.spinner_phase = 1;
    print_text(" -");
    state.spinner_active = true;
    // The indicator counts as shown only if the print really left a pending line. When output was
    // ignored, later steps draw nothing.
    state.spinner_shown = state.line_pending;
}

void spinner_step() {
    if (!state.spinner_active) {
        return;
    }
    if (state.spinner_shown) {
        // Each step sends a backspace and the new character. append_to_last_line's backspace
        // handling replaces the previous character, cycling "\", "|", "/", "-" from phase 1.
        print_text(std::string(1, BACKSPACE) + SPINNER_CHARS[state.spinner_phase]);
    }
    state.spinner_phase = (state.spinner_phase + 1) % 4;
}

void spinner_stop() {
    if (!state.spinner_active) {
        return;
    }
    state.spinner_phase = 4;
    if (state.spinner_shown) {
        // A blank overwrites the indicator; the line stays pending, so following text continues on
        // it.
        print_text(std::string(1, BACKSPACE) + " ");
    }
    state.spinner_active = false;
    state.spinner_shown = false;
}

bool spinner_active() {
    return state.spinner_active;
}

bool output_suppressed() {
    return state.output_suppressed;
}
void set_output_suppressed(bool suppressed) {
    state.output_suppressed = suppressed;
}

const std::deque<std::string>& status_lines() {
    return state.lines;
}
bool line_pending() {
    return state.line_pending;
}
const std::string& status_bar_text() {
    return state.status_bar_text;
}
uint32_t status_bar_color() {
    return state.status_bar_color;
}

void show_abort_button() {
    state.button_is_quit = false;
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->set_button(TButtonKind::ABORT, ABORT_CAPTION);
    }
}

void make_cancel_button_quit() {
    state.button_is_quit = true;
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->set_button(TButtonKind::OK, QUIT_CAPTION);
    }
    focus_cancel_button();
}

void focus_cancel_button() {
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->focus_button();
    }
}

bool cancel_button_is_quit() {
    return state.button_is_quit;
}

void route_key(int key) {
    if (!state.window_exists || application_terminating()) {
        beep();
        return;
    }
    // The key is stored truncated to a byte. Esc always becomes the last key but requests an abort
    // only while a command is busy.
    set_last_key(static_cast<uint8_t>(key));
    if (key == KEY_ESCAPE && command_busy()) {
        set_abort_requested(true);
    }
}

void status_window_create() {
    // Creation starts from an empty store and no pending line. Lines printed before it were
    // already ignored by output_allowed.
    state.lines.clear();
    state.line_pending = false;
    state.window_exists = true;
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->set_colors(TStatusColors{});
    }
}

void status_window_destroy() {
    state.lines.clear();
    state.line_pending = false;
    state.window_exists = false;
    if (TFrontEnd* front_end = attached_front_end()) {
        front_end->lines_cleared();
    }
}

bool status_window_exists() {
    return state.window_exists;
}

void output_reset() {
    state = TOutputState{};
}

const TStateReset STATE_RESET(TResetLayer::SHELL, "shell/output", output_reset);
