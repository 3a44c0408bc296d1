// A private virtual display for tests of the window programs: Xvfb on a free display number, with
// the few things a test does on it as a user would (find a window, click, press a key, take a
// screenshot). Every wait is bounded; nothing here sleeps for a fixed time.
//
// Contract:
// - The constructor starts Xvfb (-displayfd picks a free display, -nolisten tcp, a black root)
//   and returns once the server accepts clients, or after 10 s with started() false and error()
//   saying why. The destructor stops the server (SIGTERM, then SIGKILL after 5 s).
// - Programs started by a test see the display only when the test passes display() to them
//   (DISPLAY=display(), e.g. through TSandbox::set_env).
// - The helper commands (xdotool, xwd) run with DISPLAY set to this display; a command that does
//   not end within its time-out is killed.
// - x11_tools_installed() tells whether Xvfb, xdotool and xwd are on this machine; tests skip
//   themselves only when they are not (scripts/bootstrap installs them).
// - Not thread-safe; one session per test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A decoded screenshot: pixels as 0xRRGGBB, row-major.
struct TScreenshot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    // The pixel at (x, y); 0 outside the picture.
    uint32_t at(int x, int y) const;
    // How many pixels inside the rectangle are exactly `rgb` (the rectangle is clipped).
    int count(uint32_t rgb, int x, int y, int width, int height) const;
    // Writes a binary PPM (P6), for looking at the picture or converting it for the docs.
    bool save_ppm(const std::string& path) const;
};

// Decodes the output of `xwd` (TrueColor, 24 or 32 bits a pixel, either byte order). False, with
// `error` set, on anything else or on a truncated or inconsistent file.
bool decode_xwd(const std::string& data, TScreenshot& shot, std::string& error);

bool x11_tools_installed();

class TX11Session;
// One 800x600 display for the whole test program, started on first use: the toolkit keeps its
// first display connection for the life of the process.
TX11Session& display_session();

class TX11Session {
public:
    struct TGeometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    explicit TX11Session(int width = 1024, int height = 768);
    ~TX11Session();
    TX11Session(const TX11Session&) = delete;
    TX11Session& operator=(const TX11Session&) = delete;

    bool started() const { return !display_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }

    // Runs argv (argv[0] looked up in PATH) with DISPLAY set to this display. Returns its exit
    // code, or -1 when it was killed after timeout_ms or could not be started; its standard output
    // goes to *out when given.
    int run(const std::vector<std::string>& argv, std::string* out = nullptr,
            int timeout_ms = 10'000) const;

    // The first visible window whose title matches the regular expression, waiting up to
    // timeout_ms for one to appear; 0 when none did.
    unsigned long wait_for_window(const std::string& title_regex, int timeout_ms = 10'000) const;
    // Waits until no visible window's title matches; false when one still does after timeout_ms.
    bool wait_window_gone(const std::string& title_regex, int timeout_ms = 10'000) const;
    // Position on the screen and size of a window; all 0 when it cannot be read.
    TGeometry geometry(unsigned long window) const;
    // Button 1 at a point given relative to the window's top-left corner.
    void click(unsigned long window, int x, int y) const;
    // Gives the window the input focus, then presses a key (an X keysym name: "Escape", "q",
    // "Return") or types text.
    void key(unsigned long window, const std::string& keysym) const;
    void type(unsigned long window, const std::string& text) const;
    // The whole screen; width 0 when it cannot be taken.
    TScreenshot screenshot() const;
    // Waits until the window's area of the screen shows a pixel of colour `rgb`; false when none
    // did within timeout_ms.
    bool wait_for_colour(unsigned long window, uint32_t rgb, int timeout_ms = 10'000) const;

private:
    void stop();

    pid_t server_ = -1;
    std::string display_;
    std::string error_;
};
