// The terminal front-end. See terminal_front_end.h for the contract.
#include "ui/terminal_front_end.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/clock.h"

namespace {

constexpr char COLOR_MARK_CHAR = '\x01';
constexpr int KEY_ESC = 27;
constexpr uint64_t IDLE_SLEEP_US = 10'000;
constexpr int DEFAULT_COLUMNS = 80;
constexpr const char* RESET = "\x1b[0m";
constexpr const char* QUIT_HINT = "Press q or Enter to quit.";

// What the SIGINT handler needs; one terminal front-end handles interrupts at a time.
struct TInterruptState {
    volatile std::sig_atomic_t pending = 0;
    volatile std::sig_atomic_t restore_fd = -1;
    termios restore_mode{};
    struct sigaction previous {};
    bool installed = false;
};

TInterruptState interrupt_state;

extern "C" void on_interrupt(int signal_number) {
    if (interrupt_state.pending == 0) {
        interrupt_state.pending = 1;
        return;
    }
    // The first Ctrl-C was not handled yet: the program is stuck in a command that never polls.
    if (interrupt_state.restore_fd >= 0) {
        tcsetattr(interrupt_state.restore_fd, TCSANOW, &interrupt_state.restore_mode);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    interrupt_state.pending = 0;
    interrupt_state.installed = sigaction(SIGINT, &action, &interrupt_state.previous) == 0;
}

void remove_interrupt_handler() {
    if (interrupt_state.installed) {
        sigaction(SIGINT, &interrupt_state.previous, nullptr);
        interrupt_state.installed = false;
    }
    interrupt_state.restore_fd = -1;
    interrupt_state.pending = 0;
}

// Colours 0x00BBGGRR to the nearest bright ANSI colour; black, white and grey stay the terminal's
// own foreground so text remains readable on light and dark terminals alike.
std::string ansi_color(uint32_t color) {
    int red = (color & 0xFF) >= 0x60 ? 1 : 0;
    int green = ((color >> 8) & 0xFF) >= 0x60 ? 2 : 0;
    int blue = ((color >> 16) & 0xFF) >= 0x60 ? 4 : 0;
    int index = red | green | blue;
    if (index == 0 || index == 7) {
        return "\x1b[39m";
    }
    return "\x1b[" + std::to_string(90 + index) + "m";
}

std::string printable(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        if (c == COLOR_MARK_CHAR) {
            continue;
        }
        auto code = static_cast<unsigned char>(c);
        shown.push_back(code < 32 || code == 127 ? '?' : c);
    }
    return shown;
}

std::string without_color_marks(const std::string& text) {
    std::string plain = text;
    plain.erase(std::remove(plain.begin(), plain.end(), COLOR_MARK_CHAR), plain.end());
    return plain;
}

void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// True when fd is the controlling terminal and another process group has its foreground: the
// program runs as a background job, where changing the terminal's mode or reading from it would
// stop the process.
bool in_background(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    return foreground != -1 && foreground != getpgrp();
}

// Puts the terminal's mode back, also from a job sent to the background meanwhile: with SIGTTOU
// blocked the change is allowed instead of stopping the process.
void restore_mode(int fd, const termios& mode) {
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &previous);
    tcsetattr(fd, TCSANOW, &mode);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

int terminal_columns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return DEFAULT_COLUMNS;
}

}  // namespace

TTerminalFrontEnd::TTerminalFrontEnd(const TTerminalOptions& options) : options_(options) {
    styled_ = isatty(options_.out_fd) == 1;
    if (isatty(options_.in_fd) == 1 && !in_background(options_.in_fd) &&
        tcgetattr(options_.in_fd, &saved_mode_) == 0) {
        termios raw = saved_mode_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        raw_input_ = tcsetattr(options_.in_fd, TCSANOW, &raw) == 0;
    }
    if (options_.handle_interrupt) {
        if (raw_input_) {
            interrupt_state.restore_mode = saved_mode_;
            interrupt_state.restore_fd = options_.in_fd;
        }
        install_interrupt_handler();
    }
}

TTerminalFrontEnd::~TTerminalFrontEnd() {
    lines_cleared();
    if (raw_input_) {
        restore_mode(options_.in_fd, saved_mode_);
    }
    if (options_.handle_interrupt) {
        remove_interrupt_handler();
    }
}

void TTerminalFrontEnd::write_out(const std::string& data) const {
    write_all(options_.out_fd, data);
}

std::string TTerminalFrontEnd::render(const std::string& text) const {
    if (!styled_) {
        return without_color_marks(text);
    }
    auto mark = text.find(COLOR_MARK_CHAR);
    if (mark == std::string::npos) {
        return ansi_color(colors_.responses) + printable(text) + RESET;
    }
    return ansi_color(colors_.responses) + printable(text.substr(0, mark)) +
           ansi_color(colors_.commands) + printable(text.substr(mark + 1)) + RESET;
}

void TTerminalFrontEnd::erase_pending() {
    if (drawn_rows_ == 0) {
        return;
    }
    std::string erase;
    if (drawn_rows_ > 1) {
        erase = "\x1b[" + std::to_string(drawn_rows_ - 1) + "A";
    }
    write_out(erase + "\r\x1b[J");
    drawn_rows_ = 0;
}

void TTerminalFrontEnd::draw_pending() {
    if (!styled_ || !has_pending_) {
        return;
    }
    erase_pending();
    write_out(render(pending_));
    int columns = terminal_columns(options_.out_fd);
    int length = static_cast<int>(printable(pending_).size());
    drawn_rows_ = std::max(1, (length + columns - 1) / columns);
}

void TTerminalFrontEnd::show_line(const std::string& text, bool pending) {
    has_pending_ = pending;
    pending_ = pending ? text : std::string();
    if (pending) {
        draw_pending();
        return;
    }
    erase_pending();
    write_out(render(text) + "\n");
}

void TTerminalFrontEnd::line_stored(const std::string& text, bool pending) {
    show_line(text, pending);
}

void TTerminalFrontEnd::last_line_changed(const std::string& text, bool pending) {
    show_line(text, pending);
}

void TTerminalFrontEnd::lines_cleared() {
    if (has_pending_) {
        std::string last = pending_;
        show_line(last, false);
    }
}

void TTerminalFrontEnd::set_status_bar(const std::string& text, uint32_t color) {
    if (!styled_ || (text == status_text_ && color == status_color_)) {
        return;
    }
    status_text_ = text;
    status_color_ = color;
    erase_pending();
    write_out("\x1b[7m" + ansi_color(color) + " " + printable(text) + " " + RESET + "\n");
    draw_pending();
}

void TTerminalFrontEnd::set_button(TButtonKind kind, const std::string&) {
    bool became_quit = kind == TButtonKind::OK && button_ != TButtonKind::OK;
    button_ = kind;
    if (became_quit && raw_input_ && styled_) {
        erase_pending();
        write_out(std::string("\x1b[2m") + QUIT_HINT + RESET + "\n");
        draw_pending();
    }
}

void TTerminalFrontEnd::bring_to_front() {
    beep();
}

void TTerminalFrontEnd::beep() {
    if (styled_) {
        write_out("\a");
    }
}

void TTerminalFrontEnd::message_box(const std::string& caption, const std::string& text) {
    erase_pending();
    std::string box = caption.empty() ? text : caption + ": " + text;
    write_all(options_.err_fd, box + "\n");
    draw_pending();
}

void TTerminalFrontEnd::start_timer(TTimerId id, uint32_t interval_ms, bool repeat) {
    TTimer& timer = timers_.at(static_cast<size_t>(id));
    timer.active = true;
    timer.repeat = repeat;
    timer.interval_us = static_cast<uint64_t>(interval_ms) * 1000;
    timer.due_us = clock_now_us() + timer.interval_us;
}

void TTerminalFrontEnd::stop_timer(TTimerId id) {
    timers_.at(static_cast<size_t>(id)).active = false;
}

bool TTerminalFrontEnd::fire_due_timers() {
    bool fired = false;
    for (size_t i = 0; i < timers_.size() && events_ != nullptr; ++i) {
        TTimer& timer = timers_[i];
        uint64_t now = clock_now_us();
        if (!timer.active || now < timer.due_us) {
            continue;
        }
        timer.active = timer.repeat;
        timer.due_us = now + timer.interval_us;
        fired = true;
        events_->on_timer(static_cast<TTimerId>(i));
    }
    return fired;
}

// At the top of the event loop: the program only waits once the command loop is not about to
// start. No command can run there, as the command loop runs inside the command timer's event and
// reaches this front-end only through process_events(); so a command that ended by an exception
// without its busy flag cleared still leaves the program waiting.
bool TTerminalFrontEnd::waiting_at_top() const {
    return !timers_[static_cast<size_t>(TTimerId::COMMAND)].active;
}

void TTerminalFrontEnd::dispatch_key(int key, bool at_top) {
    bool quit_key = key == 'q' || key == 'Q' || key == '\r' || key == '\n';
    if (quit_key && button_ == TButtonKind::OK) {
        events_->on_button();
    } else if (quit_key && at_top && waiting_at_top()) {
        events_->on_close();
    } else if (key == KEY_ESC) {
        events_->on_key(KEY_ESC);
        if (!at_top && events_->command_running() && button_ == TButtonKind::ABORT) {
            events_->on_button();
        }
    } else {
        events_->on_key(key);
    }
}

// Reads the keys typed so far; at the top of the event loop, the end of input closes the program
// once it only waits. Returns whether anything happened.
bool TTerminalFrontEnd::dispatch_input(bool at_top) {
    if (events_ == nullptr) {
        return false;
    }
    if (interrupt_state.pending != 0) {
        interrupt_state.pending = 0;
        events_->on_button();
        return true;
    }
    if (input_closed_) {
        if (at_top && waiting_at_top()) {
            events_->on_close();
            return true;
        }
        return false;
    }
    return read_keys(at_top);
}

// Takes what the input holds without waiting; the end of input marks it closed.
bool TTerminalFrontEnd::read_keys(bool at_top) {
    if (in_background(options_.in_fd)) {
        return false;
    }
    pollfd in{options_.in_fd, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0) {
        return false;
    }
    std::array<unsigned char, 64> buffer{};
    ssize_t n = ::read(options_.in_fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return false;
    }
    if (n <= 0) {
        input_closed_ = true;
        return true;
    }
    dispatch_keys(std::span(buffer.data(), static_cast<size_t>(n)), at_top);
    return true;
}

// Cursor and function keys arrive as Esc "[" or Esc "O" sequences: they are skipped whole.
void TTerminalFrontEnd::dispatch_keys(std::span<const unsigned char> keys, bool at_top) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == KEY_ESC && i + 1 < keys.size() &&
            (keys[i + 1] == '[' || keys[i + 1] == 'O')) {
            i += 2;
            while (i < keys.size() && (keys[i] < 0x40 || keys[i] > 0x7E)) {
                ++i;
            }
            continue;
        }
        dispatch_key(keys[i], at_top);
    }
}

void TTerminalFrontEnd::process_events() {
    dispatch_input(false);
    fire_due_timers();
    if (events_ != nullptr) {
        events_->on_idle();
    }
}

uint64_t TTerminalFrontEnd::sleep_budget_us() const {
    uint64_t budget = IDLE_SLEEP_US;
    uint64_t now = clock_now_us();
    for (const TTimer& timer : timers_) {
        if (timer.active) {
            budget = std::min(budget, timer.due_us > now ? timer.due_us - now : 0);
        }
    }
    return budget;
}

void TTerminalFrontEnd::run_event_loop() {
    while (!quit_) {
        bool busy = dispatch_input(true);
        if (!quit_) {
            busy = fire_due_timers() || busy;
        }
        if (events_ != nullptr) {
            events_->on_idle();
        }
        if (!busy && !quit_) {
            clock_sleep_us(std::max<uint64_t>(sleep_budget_us(), 1));
        }
    }
}

bool TTerminalFrontEnd::key_input_possible() const {
    if (isatty(options_.in_fd) == 0) {
        return false;
    }
    pollfd in{options_.in_fd, POLLIN, 0};
    return !(poll(&in, 1, 0) > 0 && (in.revents & (POLLHUP | POLLNVAL | POLLERR)) != 0);
}
