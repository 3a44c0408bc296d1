// Both window programs as a user sees them, one table of cases on private virtual displays of the
// usual screen sizes: Esc during a command aborts it whatever has the focus, the start-up box shows
// its texts, vantrel's status window fills its resizable main window, error boxes carry the alert
// icon centred over their window, thermdiag's labels each fit on one line and its image dialog
// shows no raw bytes as text. Each case judges by what reaches the user: exit codes, pixels, the
// window's size hints.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "program_run.h"
#include "sim_target.h"
#include "thermdiag_ui.h"
#include "x11_session.h"

// Last: Xlib's macros (None, Status, ...) would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace {

const std::string VANTREL_CAPTION = "^vantrel Programmer - Version 1\\.30$";
const std::string VANTREL_BOX_TITLE = "vantrel Programmer";  // start-up box and error boxes
constexpr uint32_t MAROON = 0x800000;                        // the status bar after an error
constexpr uint32_t NAVY = 0x000080;                          // the script echo's commands colour
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t PANEL_GREY = 0xC0C0C0;  // the toolkit's background
constexpr uint32_t ALERT_RED = 0xFF0000;
constexpr int BUTTON_CENTRE_X = 4 + 89 / 2;
constexpr int BUTTON_CENTRE_Y = 2 + 29 / 2;
constexpr int STATUS_BAR_ROOM = 24;  // the status bar and its frame, at the window's bottom
constexpr int SCROLLBAR_ROOM = 20;   // the scroll bar and its frame, at the window's right
constexpr int WAIT_MS = 20'000;

using TClock = std::chrono::steady_clock;
using TGeometry = TX11Session::TGeometry;

bool before(TClock::time_point deadline) {
    return TClock::now() < deadline;
}

TClock::time_point deadline_in(int ms) {
    return TClock::now() + std::chrono::milliseconds(ms);
}

// The lowest row of the window's area that shows `rgb`; -1 when none does.
int lowest_row_of(const TScreenshot& shot, const TGeometry& g, uint32_t rgb) {
    for (int y = g.y + g.height - 1; y >= g.y; --y) {
        if (shot.count(rgb, g.x, y, g.width, 1) > 0) {
            return y;
        }
    }
    return -1;
}

// The rightmost column of one row of the window that shows `rgb`; -1 when none does.
int rightmost_of(const TScreenshot& shot, const TGeometry& g, int y, uint32_t rgb) {
    for (int x = g.x + g.width - 1; x >= g.x; --x) {
        if (shot.at(x, y) == rgb) {
            return x;
        }
    }
    return -1;
}

// The X errors of the watcher's requests (a window gone before it was named), counted.
int x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}

// A window manager that does what it is asked and nothing else, standing in for the desktop while
// vantrel starts: it maps the start-up box itself, and names the box's picture (the display keeps
// every window's picture apart) before the program could have drawn into it. The named picture
// outlives the box: what it holds once the box is gone is what the box showed last.
class TStartupBoxWatch {
public:
    explicit TStartupBoxWatch(const std::string& display)
        : display_(XOpenDisplay(display.c_str())), previous_(XSetErrorHandler(count_x_error)) {
        if (display_ == nullptr) {
            return;
        }
        const Window root = DefaultRootWindow(display_);
        XCompositeRedirectSubwindows(display_, root, CompositeRedirectAutomatic);
        XSelectInput(display_, root, SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~TStartupBoxWatch() {
        if (display_ != nullptr) {
            if (pixmap_ != 0) {
                XFreePixmap(display_, pixmap_);
            }
            XCloseDisplay(display_);
        }
        XSetErrorHandler(previous_);
    }
    TStartupBoxWatch(const TStartupBoxWatch&) = delete;
    TStartupBoxWatch& operator=(const TStartupBoxWatch&) = delete;

    bool connected() const { return display_ != nullptr; }
    bool box_named() const { return pixmap_ != 0; }
    bool box_gone() const { return gone_; }

    // Serves the requests that came within timeout_ms.
    void pump(int timeout_ms) {
        pollfd ready{ConnectionNumber(display_), POLLIN, 0};
        if (XPending(display_) == 0 && poll(&ready, 1, timeout_ms) <= 0) {
            return;
        }
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
    }

    // The box's picture; width 0 when it was never named.
    TScreenshot box_picture() const {
        TScreenshot shot;
        if (pixmap_ == 0) {
            return shot;
        }
        XImage* image = XGetImage(display_, pixmap_, 0, 0, width_, height_, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return shot;
        }
        shot.width = width_;
        shot.height = height_;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                shot.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
            }
        }
        XDestroyImage(image);
        return shot;
    }

private:
    void handle(const XEvent& event) {
        if (event.type == MapRequest) {
            map(event.xmaprequest.window);
        } else if (event.type == ConfigureRequest) {
            const XConfigureRequestEvent& request = event.xconfigurerequest;
            XWindowChanges changes{
                request.x,     request.y,     request.width, request.height, request.border_width,
                request.above, request.detail};
            XConfigureWindow(display_, request.window, static_cast<unsigned>(request.value_mask),
                             &changes);
        } else if ((event.type == UnmapNotify && event.xunmap.window == box_) ||
                   (event.type == DestroyNotify && event.xdestroywindow.window == box_)) {
            gone_ = box_ != 0;
        }
    }

    void map(Window window) {
        XMapWindow(display_, window);
        char* name = nullptr;
        const bool is_box = XFetchName(display_, window, &name) != 0 && name != nullptr &&
                            VANTREL_BOX_TITLE == name;
        XFree(name);
        if (!is_box || pixmap_ != 0) {
            return;
        }
        XWindowAttributes attributes{};
        const int errors = x_errors;
        XGetWindowAttributes(display_, window, &attributes);
        const Pixmap pixmap = XCompositeNameWindowPixmap(display_, window);
        XSync(display_, False);
        if (x_errors == errors) {
            box_ = window;
            pixmap_ = pixmap;
            width_ = attributes.width;
            height_ = attributes.height;
        }
    }

    Display* display_;
    XErrorHandler previous_;
    Window box_ = 0;
    Pixmap pixmap_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool gone_ = false;
};

// The size hints a window gives the window manager allow it to grow.
bool may_grow(const std::string& display_name, unsigned long window) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) {
        return false;
    }
    XSizeHints hints{};
    long supplied = 0;
    const bool read = XGetWMNormalHints(display, window, &hints, &supplied) != 0;
    XCloseDisplay(display);
    return read && ((hints.flags & PMaxSize) == 0 || hints.max_width > hints.min_width ||
                    hints.max_height > hints.min_height);
}

struct TScreen {
    int width;
    int height;
};
constexpr TScreen SCREENS[] = {{1024, 768}, {1280, 1024}, {1920, 1080}};

class WindowsSeen;
struct TSeenCase {
    const char* name;
    bool every_screen;  // the case is about the window's size
    std::function<void(WindowsSeen&)> check;
};
struct TSeenParam {
    const TSeenCase* seen;
    TScreen screen;
};
void PrintTo(const TSeenParam& param, std::ostream* out) {
    *out << param.seen->name << " on " << param.screen.width << "x" << param.screen.height;
}

class WindowsSeen : public ::testing::TestWithParam<TSeenParam> {
public:
    void SetUp() override {
        if (!x11_tools_installed()) {
            GTEST_SKIP() << "Xvfb, xdotool or xwd not installed (scripts/bootstrap installs them)";
        }
        session_ = std::make_unique<TX11Session>(GetParam().screen.width, GetParam().screen.height);
        ASSERT_TRUE(session_->started()) << session_->error();
        // The pointer far from where any box should be.
        session_->run({"xdotool", "mousemove", "3", "3"});
    }

    // A sandbox with the staged programs, on this display, the window chosen by the display.
    TSandbox& sandbox() {
        if (!sim_) {
            sim_ = std::make_unique<TSimTarget>();
            sim_->sandbox().set_env("DISPLAY", session_->display());
            sim_->sandbox().set_env("VANTREL_UI", "");
            sim_->sandbox().write_file("prog.cfg", "HE\n");
        }
        return sim_->sandbox();
    }
    TSimTarget& sim() {
        sandbox();
        return *sim_;
    }
    const TX11Session& session() const { return *session_; }

    // Clicks Quit once the window shows the error and returns the run's exit code.
    int quit_after_error(TProgramRun& run, unsigned long window) {
        EXPECT_TRUE(session_->wait_for_colour(window, MAROON, WAIT_MS)) << "no error shown";
        session_->click(window, BUTTON_CENTRE_X, BUTTON_CENTRE_Y);
        const TProgramResult result = run.finish(WAIT_MS);
        sandbox().log({}, result);
        return result.exit_code;
    }

    // Waits for a box titled `title`, expects it centred over `over` with a red mark in it, and
    // closes it with Enter.
    void expect_alert_centred(const std::string& title, const TGeometry& over) {
        const unsigned long box = session_->wait_for_window(title, WAIT_MS);
        ASSERT_NE(box, 0u) << "no box titled " << title;
        const TGeometry g = session_->geometry(box);
        EXPECT_NEAR(g.x + g.width / 2, over.x + over.width / 2, 2) << "not centred across";
        EXPECT_NEAR(g.y + g.height / 2, over.y + over.height / 2, 2) << "not centred down";
        EXPECT_TRUE(session_->wait_for_colour(box, ALERT_RED, WAIT_MS)) << "no alert icon";
        session_->key(box, "Return");
    }

private:
    std::unique_ptr<TX11Session> session_;
    std::unique_ptr<TSimTarget> sim_;
};

void esc_during_a_command_aborts_it(WindowsSeen& t) {
    t.sim().sandbox().write_file("run.cfg", "DE 15000\n");
    std::vector<std::string> parameters = interface_parameters(CABLE);
    parameters.insert(parameters.end(), {"!", "run.cfg"});
    auto run = t.sandbox().start("vantrel", parameters);
    const unsigned long window = t.session().wait_for_window(VANTREL_CAPTION, WAIT_MS);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(t.session().wait_for_colour(window, NAVY, WAIT_MS)) << "the delay never started";
    const TGeometry g = t.session().geometry(window);
    // A click into the status list, then Esc as the display delivers it: to the window under the
    // pointer, which the toolkit has not been told has the focus (no window manager).
    t.session().click(window, g.width / 2, g.height / 2);
    t.session().run({"xdotool", "key", "Escape"});
    EXPECT_EQ(t.quit_after_error(*run, window), 1);
}

void startup_box_shows_its_texts(WindowsSeen& t) {
    TStartupBoxWatch watch(t.session().display());
    ASSERT_TRUE(watch.connected());
    auto run = t.sandbox().start("vantrel", {});
    const auto deadline = deadline_in(WAIT_MS);
    while (!watch.box_gone() && run->running() && before(deadline)) {
        watch.pump(50);
    }
    const TProgramResult result = run->finish(WAIT_MS);
    t.sandbox().log({}, result);
    EXPECT_EQ(result.exit_code, 32);  // no interface on a test machine
    ASSERT_TRUE(watch.box_named()) << "the start-up box was gone before it was mapped";
    const TScreenshot box = watch.box_picture();
    ASSERT_GT(box.width, 0);
    // The name and the version in black on the toolkit's grey panel.
    EXPECT_GT(box.count(BLACK, 0, 0, box.width, box.height), 100) << "no texts";
    EXPECT_GT(box.count(PANEL_GREY, 0, 0, box.width, box.height), box.width * box.height / 2)
        << "no panel";
}

void status_window_fills_the_resizable_window(WindowsSeen& t) {
    auto run = t.sandbox().start("vantrel", {"?"});
    const unsigned long window = t.session().wait_for_window(VANTREL_CAPTION, WAIT_MS);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(t.session().wait_for_colour(window, MAROON, WAIT_MS));
    EXPECT_TRUE(may_grow(t.session().display(), window)) << "the window cannot be resized";
    TGeometry g = t.session().geometry(window);
    // The status bar's text at the bottom edge, the list and its scroll bar at the right edge.
    auto expect_filled = [&t, &g] {
        const TScreenshot shot = t.session().screenshot();
        EXPECT_GE(lowest_row_of(shot, g, MAROON), g.y + g.height - STATUS_BAR_ROOM)
            << "status bar above the bottom edge of " << g.width << "x" << g.height;
        EXPECT_GE(rightmost_of(shot, g, g.y + g.height / 2, WHITE), g.x + g.width - SCROLLBAR_ROOM)
            << "status list short of the right edge of " << g.width << "x" << g.height;
    };
    expect_filled();
    t.session().run({"xdotool", "windowsize", "--sync", std::to_string(window),
                     std::to_string(g.width - 60), std::to_string(g.height - 60)});
    g = t.session().geometry(window);
    ASSERT_TRUE(t.session().wait_for_colour(window, MAROON, WAIT_MS));
    expect_filled();
    t.session().click(window, BUTTON_CENTRE_X, BUTTON_CENTRE_Y);
    const TProgramResult result = run->finish(WAIT_MS);
    t.sandbox().log({"?"}, result);
    EXPECT_EQ(result.exit_code, 32);
}

void fatal_startup_box_is_an_alert_centred_on_the_screen(WindowsSeen& t) {
    t.sandbox().remove_file("VANTVIDM.DEF");
    t.sandbox().remove_file("vantrel.dsk");
    auto run = t.sandbox().start("vantrel", {});
    const TScreen screen = t.GetParam().screen;
    t.expect_alert_centred("^" + VANTREL_BOX_TITLE + "$", {0, 0, screen.width, screen.height});
    const TProgramResult result = run->finish(WAIT_MS);
    t.sandbox().log({}, result);
    EXPECT_EQ(result.exit_code, 99);
}

void thermdiag_error_box_is_an_alert_centred_over_its_window(WindowsSeen& t) {
    auto run = t.sandbox().start("thermdiag", {});
    const unsigned long window = t.session().wait_for_window(THERMDIAG_TITLE, WAIT_MS);
    ASSERT_NE(window, 0u);
    // Save Log with an empty log: "Log is Empty".
    const unsigned long box = open_thermdiag_menu_item(t.session(), window, "s", "^Save Log File$");
    ASSERT_NE(box, 0u);
    t.expect_alert_centred("^Save Log File$", t.session().geometry(window));
    EXPECT_TRUE(t.session().wait_window_gone("^Save Log File$", WAIT_MS));
    open_thermdiag_menu_item(t.session(), window, "x", "");
    EXPECT_EQ(run->finish(WAIT_MS).exit_code, 0);
}

// Labels of thermdiag's right-hand panel, by their place on the window (menu bar included).
struct TLabelPlace {
    const char* text;
    TGeometry place;
};
constexpr TLabelPlace THERMDIAG_LABELS[] = {
    {"Image Path", {460, 125, 75, 30}},         {"Head Temperature", {570, 165, 118, 30}},
    {"Images to Print", {570, 205, 96, 30}},    {"Images Printed", {720, 205, 96, 30}},
    {"Delay x0.5 sec", {570, 245, 96, 30}},     {"Head Resistance", {570, 310, 118, 30}},
    {"Total Media Cycle", {570, 380, 118, 30}}, {"Step Offset Value", {570, 450, 118, 30}},
};
constexpr int ONE_LINE_ROWS = 16;

bool dark(uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) < 0x50 && ((rgb >> 8) & 0xFF) < 0x50 && (rgb & 0xFF) < 0x50;
}

void thermdiag_labels_fit_on_one_line(WindowsSeen& t) {
    auto run = t.sandbox().start("thermdiag", {});
    const unsigned long window = t.session().wait_for_window(THERMDIAG_TITLE, WAIT_MS);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(wait_for_thermdiag_log_colour(t.session(), WHITE, WAIT_MS));
    const TGeometry g = t.session().geometry(window);
    const TScreenshot shot = t.session().screenshot();
    for (const TLabelPlace& label : THERMDIAG_LABELS) {
        int top = -1;
        int bottom = -1;
        for (int y = label.place.y; y < label.place.y + label.place.height; ++y) {
            for (int x = label.place.x; x < label.place.x + label.place.width; ++x) {
                if (dark(shot.at(g.x + x, g.y + y))) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        }
        EXPECT_GE(top, 0) << label.text << ": not there";
        EXPECT_LT(bottom - top, ONE_LINE_ROWS) << label.text << ": more than one line";
    }
    open_thermdiag_menu_item(t.session(), window, "x", "");
    EXPECT_EQ(run->finish(WAIT_MS).exit_code, 0);
}

// Dark pixels inside a rectangle of the screen.
int dark_pixels(const TScreenshot& shot, int x0, int y0, int width, int height) {
    int count = 0;
    for (int y = y0; y < y0 + height; ++y) {
        for (int x = x0; x < x0 + width; ++x) {
            count += dark(shot.at(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// The image dialog opens on the Image Path's file, a raw strip: it offers no preview (its Preview
// switch would sit under the file list, left of "Show hidden files"), and its right-hand part shows
// no bytes as text.
void thermdiag_image_dialog_shows_no_raw_text(WindowsSeen& t) {
    t.sandbox().write_file("test.raw", std::string(16 * 448, '\x80'));
    auto run = t.sandbox().start("thermdiag", {});
    const unsigned long window = t.session().wait_for_window(THERMDIAG_TITLE, WAIT_MS);
    ASSERT_NE(window, 0u);
    click_thermdiag_button(t.session(), window, 830, 100);  // "..."
    const unsigned long dialog = t.session().wait_for_window("^Open Image File$", WAIT_MS);
    ASSERT_NE(dialog, 0u);
    const TGeometry g = t.session().geometry(dialog);
    ASSERT_TRUE(t.session().wait_for_colour(dialog, WHITE, WAIT_MS));
    const TScreenshot shot = t.session().screenshot();
    EXPECT_EQ(dark_pixels(shot, g.x + 10, g.y + g.height - 104, 80, 18), 0)
        << "the dialog offers a preview";
    EXPECT_EQ(dark_pixels(shot, g.x + g.width * 2 / 3, g.y + 48, g.width / 3 - 20, g.height / 2), 0)
        << "the dialog shows the file's bytes";
    t.session().key(dialog, "Escape");
    EXPECT_TRUE(t.session().wait_window_gone("^Open Image File$", WAIT_MS));
    open_thermdiag_menu_item(t.session(), window, "x", "");
    EXPECT_EQ(run->finish(WAIT_MS).exit_code, 0);
}

const TSeenCase CASES[] = {
    {"EscDuringACommandAbortsIt", false, esc_during_a_command_aborts_it},
    {"StartUpBoxShowsItsTexts", false, startup_box_shows_its_texts},
    {"StatusWindowFillsTheResizableWindow", true, status_window_fills_the_resizable_window},
    {"FatalStartUpBoxIsAnAlertCentred", false, fatal_startup_box_is_an_alert_centred_on_the_screen},
    {"ThermdiagErrorBoxIsAnAlertCentred", false,
     thermdiag_error_box_is_an_alert_centred_over_its_window},
    {"ThermdiagLabelsFitOnOneLine", false, thermdiag_labels_fit_on_one_line},
    {"ThermdiagImageDialogShowsNoRawText", false, thermdiag_image_dialog_shows_no_raw_text},
};

std::vector<TSeenParam> seen_params() {
    std::vector<TSeenParam> params;
    for (const TSeenCase& seen : CASES) {
        for (const TScreen& screen : SCREENS) {
            if (seen.every_screen || &screen == &SCREENS[0]) {
                params.push_back({&seen, screen});
            }
        }
    }
    return params;
}

TEST_P(WindowsSeen, AsAUserSeesThem) {
    GetParam().seen->check(*this);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsSeen, ::testing::ValuesIn(seen_params()),
                         [](const ::testing::TestParamInfo<TSeenParam>& info) {
                             return std::string(info.param.seen->name) + "_" +
                                    std::to_string(info.param.screen.width) + "x" +
                                    std::to_string(info.param.screen.height);
                         });

}  // namespace
