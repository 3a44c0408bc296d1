// The firmware-update window of the window front-end on a private virtual display, driving the
// real update run against the simulated pod in process: the window shows the heading and both
// versions and each step in its status line, turns green and shows the new version on success,
// and on failure turns maroon with "&Yes" and "&No", answered by a click.
#include "ui/window_update.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/firmware_update_view.h"
#include "shell/text.h"
#include "tests/interfaces/interfaces_fixture.h"
#include "tests/support/srecord_text.h"
#include "tools/srec_scramble/srec_scramble.h"
#include "ui/window_front_end.h"
#include "x11_session.h"

namespace {

const std::string CAPTION = "^Updating firmware of Quorlan Interface\\.\\.\\.$";
constexpr uint32_t MAROON = 0x800000;
constexpr int YES_CENTRE_X = 150 + 80 / 2;
constexpr int NO_CENTRE_X = 250 + 80 / 2;
constexpr int BUTTON_CENTRE_Y = 192 + 28 / 2;
constexpr int WAIT_MS = 10'000;

// Firmware "5.14": a few code bytes and the identification at 0x0F8058.
std::string firmware_514() {
    return s2_record(0x0F8000, {0x11, 0x22, 0x33, 0x44}) +
           s2_record(0x0F8058, {'5', '.', '1', '4'});
}

// What the update window shows at one moment: its visible texts and its colour.
struct TShown {
    std::vector<std::string> texts;
    Fl_Color color = 0;

    bool has(const std::string& text) const {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
};

Fl_Window* update_window() {
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
        if (w->label() != nullptr && std::string(w->label()) == FIRMWARE_UPDATE_CAPTION) {
            return w;
        }
    }
    return nullptr;
}

TShown update_window_shown() {
    TShown shown;
    if (const Fl_Window* w = update_window()) {
        shown.color = w->color();
        for (int i = 0; i < w->children(); ++i) {
            const Fl_Widget* child = w->child(i);
            if (child->visible() && child->label() != nullptr) {
                shown.texts.emplace_back(child->label());
            }
        }
    }
    return shown;
}

// Closes the question as the close box does.
void close_unanswered(void* flag) {
    *static_cast<bool*>(flag) = true;
    if (Fl_Window* w = update_window()) {
        w->do_callback();
    }
}

// Answers a console question nobody answered within the bound, as a typed N.
void type_n(void* flag) {
    *static_cast<bool*>(flag) = true;
    set_last_key('N');
}

// The window view, with what the window shows noted after each change of state (on the main
// thread, where the toolkit lives).
class TWatchedView : public TWindowUpdateView {
public:
    using TWindowUpdateView::TWindowUpdateView;
    void open(const std::string& current, const std::string& update) override {
        TWindowUpdateView::open(current, update);
        opened = update_window_shown();
    }
    void status(const std::string& text) override {
        TWindowUpdateView::status(text);
        if (update_window_shown().has(text)) {
            ++statuses_shown;
        }
    }
    // Bounded: a question nobody answered within the bound is closed as with the close box.
    bool ask_retry() override {
        Fl::add_timeout(WAIT_MS / 1000.0, close_unanswered, &unanswered);
        const bool yes = TWindowUpdateView::ask_retry();
        Fl::remove_timeout(close_unanswered, &unanswered);
        return yes;
    }
    void state(TFirmwareUpdateState s) override {
        TWindowUpdateView::state(s);
        if (s == TFirmwareUpdateState::FAILED) {
            failed = update_window_shown();
            ++failures;
        } else if (s == TFirmwareUpdateState::SUCCEEDED) {
            succeeded = update_window_shown();
        }
    }

    TShown opened, failed, succeeded;
    int statuses_shown = 0;
    bool unanswered = false;
    std::atomic<int> failures{0};
};

class UpdateWindowTest : public InterfacesFixture {
protected:
    void SetUp() override {
        if (!x11_tools_installed()) {
            GTEST_SKIP() << "Xvfb, xdotool or xwd not installed (scripts/bootstrap installs them)";
        }
        session = &display_session();
        ASSERT_TRUE(session->started()) << session->error();
        setenv("DISPLAY", session->display().c_str(), 1);
        InterfacesFixture::SetUp();
        front_end = TWindowFrontEnd::open();
        ASSERT_NE(front_end, nullptr);
        front_end->show_main_window(true);
        attach_front_end(front_end.get());
    }
    void TearDown() override {
        attach_front_end(nullptr);
        front_end.reset();
        InterfacesFixture::TearDown();
        unsetenv("DISPLAY");
    }

    // The pod (with the given faults) at 5.12 and an update file for 5.14.
    std::string prepare(const std::string& faults) {
        configure("[pod]\nstate_file=" + dir_.file("pod.state") + "\n" + faults);
        reopen_pod();
        const std::string srecords = firmware_514();
        std::vector<uint8_t> scrambled;
        std::string error;
        EXPECT_TRUE(scramble_srecord_text(
            std::span(reinterpret_cast<const uint8_t*>(srecords.data()), srecords.size()),
            scrambled, error))
            << error;
        return dir_.write("USBSVPPCBDM_ENS.514", std::string(scrambled.begin(), scrambled.end()));
    }

    TFirmwareUpdateResult run(const std::string& path, TWatchedView& view) {
        return run_firmware_update_window({path, 514, "5.14", 512, "5.12"}, view);
    }

    TX11Session* session = nullptr;
    std::unique_ptr<TWindowFrontEnd> front_end;
};

TEST_F(UpdateWindowTest, ShowsTheOfferAndEachStepAndTurnsGreenWithTheNewVersion) {
    const std::string path = prepare("");
    std::unique_ptr<TUpdateWindow> window = front_end->make_update_window();
    ASSERT_NE(window, nullptr);
    TWatchedView view(*window);
    EXPECT_EQ(run(path, view), TFirmwareUpdateResult::OK);

    for (const char* text :
         {"Interface hardware detected with old firmware. Updating...      (Please Wait)",
          "Current Firmware:", "5.12", "Update Firmware:", "5.14"}) {
        EXPECT_TRUE(view.opened.has(text)) << text;
    }
    EXPECT_FALSE(view.opened.has("&Yes"));
    EXPECT_GT(view.statuses_shown, 256) << "every step's message appears in the status line";
    EXPECT_TRUE(view.succeeded.has("Firmware update successful."));
    EXPECT_TRUE(view.succeeded.has("All steps completed successfully."));
    EXPECT_EQ(std::count(view.succeeded.texts.begin(), view.succeeded.texts.end(), "5.14"), 2)
        << "the current version became the update version";
    EXPECT_EQ(view.succeeded.color, fl_rgb_color(0x00, 0x80, 0x00));
    EXPECT_TRUE(update_window_shown().texts.empty()) << "the window closed";
    EXPECT_EQ(last_line().substr(last_line().size() - 4), "5.14");
}

// A pod that rejects a block: the window turns maroon and asks; a click on Yes runs the update
// again, a click on No closes the window.
TEST_F(UpdateWindowTest, FailureAsksRetryAndTheClicksAnswerYesThenNo) {
    const std::string path = prepare("update_fault=block\nupdate_fault_at=40\n");
    std::unique_ptr<TUpdateWindow> window = front_end->make_update_window();
    ASSERT_NE(window, nullptr);
    TWatchedView view(*window);
    std::atomic<bool> answered_both{false};
    std::thread user([&] {
        const unsigned long shown = session->wait_for_window(CAPTION, WAIT_MS);
        const auto wait_for_failure = [&](int count) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
            while (view.failures < count && std::chrono::steady_clock::now() < deadline) {
            }
            return view.failures >= count && session->wait_for_colour(shown, MAROON, WAIT_MS);
        };
        if (shown == 0 || !wait_for_failure(1)) {
            return;
        }
        session->click(shown, YES_CENTRE_X, BUTTON_CENTRE_Y);
        if (!wait_for_failure(2)) {
            return;
        }
        session->click(shown, NO_CENTRE_X, BUTTON_CENTRE_Y);
        answered_both = true;
    });
    const TFirmwareUpdateResult result = run(path, view);
    user.join();
    ASSERT_TRUE(answered_both) << "the window never asked twice";
    EXPECT_FALSE(view.unanswered);
    EXPECT_EQ(result, TFirmwareUpdateResult::NO);
    EXPECT_EQ(view.failures, 2) << "Yes ran the update again";
    for (const char* text : {"Firmware update failed. Retry?", "&Yes", "&No"}) {
        EXPECT_TRUE(view.failed.has(text)) << text;
    }
    // The second attempt fails at its first block: the fault goes on where the first one hit.
    EXPECT_TRUE(view.failed.has("Programming MCU flash bytes at Address $000F8000 : ERROR!!!"));
    EXPECT_EQ(view.failed.color, fl_rgb_color(0x80, 0x00, 0x00));
    EXPECT_TRUE(update_window_shown().texts.empty()) << "No closed the window";
}

// With the main window hidden (HIDEAPP) no click can arrive: the front-end offers no update window,
// and the update prints its steps and takes No for the Retry question at once.
TEST_F(UpdateWindowTest, HiddenMainWindowAnswersTheQuestionNoAtOnce) {
    const std::string path = prepare("update_fault=erase\nupdate_fault_at=4\n");
    front_end->show_main_window(false);
    EXPECT_EQ(front_end->make_update_window(), nullptr);
    install_firmware_update_window();
    bool unanswered = false;
    Fl::add_timeout(WAIT_MS / 1000.0, type_n, &unanswered);
    check_for_firmware_update(dir_.file("USBSVPPCBDM_ENS.???"), 512, "5.12");
    Fl::remove_timeout(type_n, &unanswered);
    reset_firmware_update();
    EXPECT_FALSE(unanswered) << "the question waited for a key";
    const auto& lines = status_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Firmware update failed. Retry? (Y/N) No"),
              lines.end());
}

}  // namespace
