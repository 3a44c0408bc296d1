// The terminal front-end: vantrel in a text console, a pipe or a log file.
//
// Contract:
// - Output: completed lines are written as they complete. On a terminal the pending line is drawn
//   in place and redrawn on every change (so progress rewritten with backspaces updates where it
//   stands), the part after code 1 in the commands colour, control characters shown as "?"; status
//   bar changes appear as a highlighted line in their colour; beep rings the bell. When the output
//   is not a terminal, lines are plain text (code 1 removed, no colours, no status bar, no bell)
//   and a pending line is written once it completes (or when the store is cleared at shutdown).
// - Message boxes go to the error stream as "<caption>: <text>"; they do not wait (the program
//   runs unattended).
// - Input: key bytes from the input stream (raw, unechoed when it is a terminal). Esc is reported
//   as a key and, while a command runs and the button still reads "Abort", as the Abort button.
//   q, Q or Enter press the button once it reads "Quit"; while only waiting (at the top of the
//   event loop with the command timer not armed: no command can run there, whatever the shell's
//   busy flag says) they, and the end of input, close the program. Ctrl-C (SIGINT,
//   when handle_interrupt is set) presses the button; a second Ctrl-C before the first was handled
//   restores the terminal and ends the process the default way, for a command that never polls.
// - Started as a background job of its terminal, it leaves the terminal's input alone (its mode
//   unchanged, no reads) so that the job is not stopped; brought to the foreground, it reads keys
//   line by line, as the mode was left as it was.
// - Activation by a second copy rings the bell on a terminal.
// - Timers run on platform/clock.h, so a virtual clock drives them in tests.
// - The destructor writes a pending line, restores the terminal mode and the SIGINT handler.
#pragma once

#include <termios.h>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "ui/front_end.h"

struct TTerminalOptions {
    int out_fd = 1;
    int err_fd = 2;
    int in_fd = 0;
    bool handle_interrupt = false;
};

class TTerminalFrontEnd : public TFrontEnd {
public:
    explicit TTerminalFrontEnd(const TTerminalOptions& options = TTerminalOptions{});
    ~TTerminalFrontEnd() override;
    TTerminalFrontEnd(const TTerminalFrontEnd&) = delete;
    TTerminalFrontEnd& operator=(const TTerminalFrontEnd&) = delete;

    void set_events(TFrontEndEvents* events) override { events_ = events; }
    bool key_input_possible() const override;
    void line_stored(const std::string& text, bool pending) override;
    void last_line_changed(const std::string& text, bool pending) override;
    void lines_cleared() override;
    void set_colors(const TStatusColors& colors) override { colors_ = colors; }
    void set_status_bar(const std::string& text, uint32_t color) override;
    void set_button(TButtonKind kind, const std::string& caption) override;
    void focus_button() override {}
    void show_main_window(bool) override {}
    void bring_to_front() override;
    void start_timer(TTimerId id, uint32_t interval_ms, bool repeat) override;
    void stop_timer(TTimerId id) override;
    void process_events() override;
    void run_event_loop() override;
    void quit() override { quit_ = true; }
    void beep() override;
    void message_box(const std::string& caption, const std::string& text) override;

    bool styled() const { return styled_; }

private:
    struct TTimer {
        bool active = false;
        bool repeat = false;
        uint64_t interval_us = 0;
        uint64_t due_us = 0;
    };

    void show_line(const std::string& text, bool pending);
    void draw_pending();
    void erase_pending();
    std::string render(const std::string& text) const;
    void write_out(const std::string& data) const;
    bool dispatch_input(bool at_top);
    bool read_keys(bool at_top);
    void dispatch_keys(std::span<const unsigned char> keys, bool at_top);
    void dispatch_key(int key, bool at_top);
    bool fire_due_timers();
    bool waiting_at_top() const;
    uint64_t sleep_budget_us() const;

    TTerminalOptions options_;
    TFrontEndEvents* events_ = nullptr;
    bool styled_ = false;
    bool raw_input_ = false;
    termios saved_mode_{};
    bool input_closed_ = false;
    bool quit_ = false;
    bool has_pending_ = false;
    std::string pending_;
    int drawn_rows_ = 0;
    TStatusColors colors_;
    std::string status_text_;
    uint32_t status_color_ = 0;
    TButtonKind button_ = TButtonKind::ABORT;
    std::array<TTimer, 2> timers_;
};
