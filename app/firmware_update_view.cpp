/*
 * Two views drive a firmware-update run: one prints to the terminal, the other passes each step to
 * a front-end update window. The terminal view keeps the status text it last printed in shown_ and
 * rewrites only the part that differs, using backspaces. end_status_line ends that line before the
 * success or failure message and on close. install_firmware_update_window registers a callback
 * that builds a view for each offer: the window view when the attached front-end makes a window,
 * otherwise the terminal view. The window view keeps the update text so that success can show it
 * as the current version.
 */
#include "app/firmware_update_view.h"

#include <algorithm>

#include "platform/clock.h"
#include "shell/output.h"
#include "ui/front_end.h"

namespace {

// ask_retry sleeps this long, 20 ms, between key checks so the wait does not spin.
constexpr uint64_t KEY_POLL_US = 20'000;

}  // namespace

void TTerminalUpdateView::open(const std::string& current_text, const std::string& update_text) {
    print_line(FIRMWARE_UPDATE_CAPTION);
    print_line(FIRMWARE_UPDATE_HEADING);
    print_line("Current Firmware: " + current_text + "   Update Firmware: " + update_text);
}

// Rewrites the status line in place: back over what differs, then the new text. When other
// output (a detection line) came in between, the status starts afresh on a new line.
void TTerminalUpdateView::status(const std::string& text) {
    // The line counts as this view's only when status opened it and the last recorded status line
    // still reads as shown_; any line printed in between breaks the match.
    const bool ours =
        line_open_ && line_pending() && !status_lines().empty() && status_lines().back() == shown_;
    if (!ours) {
        if (line_pending()) {
            print_line("");
        }
        shown_.clear();
    }
    // Length of the shared prefix. For example, shown_ "Erasing 40%" and text "Erasing 55%" share
    // 8 characters, so 11 - 8 = 3 backspaces are printed, then "55%".
    const auto common = static_cast<std::size_t>(
        std::mismatch(shown_.begin(), shown_.end(), text.begin(), text.end()).first -
        shown_.begin());
    print_text(std::string(shown_.size() - common, '\b') + text.substr(common));
    shown_ = text;
    line_open_ = true;
}

void TTerminalUpdateView::end_status_line() {
    if (line_pending()) {
        print_line("");
    }
    shown_.clear();
    line_open_ = false;
}

void TTerminalUpdateView::state(TFirmwareUpdateState state) {
    if (state == TFirmwareUpdateState::SUCCEEDED) {
        end_status_line();
        print_line(FIRMWARE_UPDATE_SUCCEEDED);
    } else if (state == TFirmwareUpdateState::FAILED) {
        end_status_line();
        print_line(FIRMWARE_UPDATE_FAILED);
    }
}

bool TTerminalUpdateView::ask_retry() {
    print_text(std::string(FIRMWARE_UPDATE_FAILED) + " (Y/N) ");
    // A key pressed before the question is cleared so that it cannot answer it.
    set_last_key(0);
    int key = 0;
    while (key == 0) {
        // When no key can ever arrive, the answer is No at once instead of an endless wait.
        if (!key_input_possible()) {
            key = 'N';
            break;
        }
        poll_abort();
        const int typed = last_key();
        if (typed == 'y' || typed == 'Y' || typed == 'n' || typed == 'N' || typed == KEY_ESCAPE) {
            key = typed;
        } else {
            // Any other key is dropped, so the next check sees only a new key.
            set_last_key(0);
            clock_sleep_us(KEY_POLL_US);
        }
    }
    // Any abort request left over from the wait is cleared, so only the answer decides what
    // follows.
    set_abort_requested(false);
    // Esc and N both answer No.
    const bool yes = key == 'y' || key == 'Y';
    print_line(yes ? "Yes" : "No");
    return yes;
}

void TTerminalUpdateView::close() {
    end_status_line();
}

void TWindowUpdateView::open(const std::string& current_text, const std::string& update_text) {
    update_text_ = update_text;
    window_.open({FIRMWARE_UPDATE_CAPTION, FIRMWARE_UPDATE_HEADING, current_text, update_text});
}

void TWindowUpdateView::status(const std::string& text) {
    window_.set_status(text);
}

void TWindowUpdateView::state(TFirmwareUpdateState state) {
    // RUNNING changes only the look; SUCCEEDED also shows the kept update text as the current
    // version.
    switch (state) {
        case TFirmwareUpdateState::RUNNING:
            window_.set_look(TUpdateLook::RUNNING);
            break;
        case TFirmwareUpdateState::SUCCEEDED:
            window_.set_look(TUpdateLook::SUCCEEDED);
            window_.set_current_version(update_text_);
            window_.set_heading(FIRMWARE_UPDATE_SUCCEEDED);
            break;
        case TFirmwareUpdateState::FAILED:
            window_.set_look(TUpdateLook::FAILED);
            window_.set_heading(FIRMWARE_UPDATE_FAILED);
            break;
    }
}

bool TWindowUpdateView::ask_retry() {
    // Short-circuits, so the window is never asked when no click can arrive.
    return key_input_possible() && window_.ask_yes_no();
}

void TWindowUpdateView::close() {
    window_.close();
}

void install_firmware_update_window() {
    set_firmware_update_window([](const TFirmwareUpdateOffer& offer) {
        TFrontEnd* front_end = attached_front_end();
        // window is null when no front-end is attached or when it makes no window. Either case
        // falls through to the terminal view. The window lives to the end of this block, so it
        // outlives the view.
        if (std::unique_ptr<TUpdateWindow> window =
                front_end != nullptr ? front_end->make_update_window() : nullptr) {
            TWindowUpdateView view(*window);
            run_firmware_update_window(offer, view);
            return;
        }
        TTerminalUpdateView view;
        run_firmware_update_window(offer, view);
    });
}
