/*
 * Runs a virtual X server and command-line X tools for tests, and turns the server's screen into
 * RGB pixels. TX11Session starts Xvfb and learns its display number through a pipe. run() starts
 * every tool with DISPLAY set to that number, reading its standard output and waiting for it under
 * one deadline. Window search, geometry, clicks and keys go through xdotool; screenshot() runs xwd
 * on the root window, and decode_xwd() turns the image into 0xRRGGBB pixels. A failed start leaves
 * error_ set, and stop() ends the server, at the latest on destruction.
 */
#include "x11_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int START_TIMEOUT_MS = 10'000;
constexpr int STOP_TIMEOUT_MS = 5'000;
constexpr int WINDOW_POLL_MS = 50;
constexpr int TOOL_TIMEOUT_MS = 5'000;

// Clamped at 0 so that a deadline already passed gives poll a zero wait; a negative one would
// block without limit.
int ms_left(TClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for a child to end until the deadline; true with its status when it did.
bool wait_child(pid_t pid, TClock::time_point deadline, int& status) {
    while (true) {
        // With WNOHANG, waitpid returns 0 while the child runs; an error other than EINTR, such as
        // no such child, ends the wait with false.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return done == pid;
        }
        if (ms_left(deadline) == 0) {
            return false;
        }
        // waitpid has no time-out, so the child is polled every 5 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void end_child(pid_t pid, int signal_number, int timeout_ms) {
    kill(pid, signal_number);
    int status = 0;
    // After timeout_ms the child is sent SIGKILL and reaped with a blocking waitpid, so no zombie
    // is left behind.
    if (!wait_child(pid, TClock::now() + std::chrono::milliseconds(timeout_ms), status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// The environment a tool runs in: this process's own, with DISPLAY set when `display` is given.
std::vector<std::string> tool_environment(const std::string& display) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The inherited DISPLAY is dropped only when a new one is added, so the tool sees exactly
        // one; with an empty display the environment passes unchanged.
        if (display.empty() || std::string_view(*entry).substr(0, 8) != "DISPLAY=") {
            env.emplace_back(*entry);
        }
    }
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    // The pointers point into `texts`, which must outlive the list and must not change size; the
    // closing nullptr ends the list as argv and envp require.
    std::vector<char*> list;
    for (auto& text : texts) {
        list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
}

// Starts a tool found on PATH, standard input and error on /dev/null, standard output on `out_fd`
// (/dev/null when negative); `close_fd` is closed in the tool. Returns its pid, -1 when it could
// not start. Spawned, not forked: tests drive the display from a second thread while the program
// runs, and a forked child of a threaded process can hang on a lock another thread held.
pid_t spawn_tool(std::vector<std::string> argv, const std::string& display, int out_fd,
                 int close_fd = -1) {
    std::vector<std::string> env = tool_environment(display);
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child in order: standard input and error go to /dev/null before
    // standard output is set.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    // Lets the caller keep a descriptor out of the tool, as the constructor does with the read end
    // of its pipe.
    if (close_fd >= 0) {
        posix_spawn_file_actions_addclose(&actions, close_fd);
    }
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, and pid is only meaningful
    // when it returns 0.
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed != 0 ? -1 : pid;
}

// Reads what the descriptor delivers until its end (or, with `line`, the first line's end), or
// until the deadline; true when the end was reached.
bool read_until_end(int fd, TClock::time_point deadline, std::string& out, bool line = false) {
    char buffer[65536];
    while (true) {
        pollfd entry{fd, POLLIN, 0};
        // Each poll gets only the time still left, so the whole read shares one deadline however
        // many chunks arrive.
        const int ready = poll(&entry, 1, ms_left(deadline));
        if (ready == 0) {
            return false;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read of 0 is end of file: every writer has closed its end.
        if (got == 0) {
            return true;
        }
        if (got < 0 && errno != EINTR) {
            return false;
        }
        if (got > 0) {
            out.append(buffer, static_cast<size_t>(got));
            // In line mode `out` may hold more than the first line; callers cut it themselves.
            if (line && out.find('\n') != std::string::npos) {
                return true;
            }
        }
    }
}

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Without PATH the search falls back to /usr/bin and /bin.
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // Empty PATH entries are skipped rather than taken as the current folder.
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

uint32_t big_endian_word(const std::string& data, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        // Most significant byte first, e.g. the bytes 00 00 03 20 give 800.
        value = value << 8 | static_cast<uint8_t>(data[offset + i]);
    }
    return value;
}

// One colour channel of a TrueColor pixel, scaled to 8 bits.
uint32_t channel(uint32_t pixel, uint32_t mask) {
    if (mask == 0) {
        return 0;
    }
    // Shifts the masked bits down and rescales them: a 5-bit channel gives 31 × 255 / 31 = 255 for
    // value 31 and 16 × 255 / 31 = 131 for value 16; a channel wider than 8 bits keeps its top 8.
    const uint32_t value = (pixel & mask) >> std::countr_zero(mask);
    const int bits = std::popcount(mask);
    return bits >= 8 ? value >> (bits - 8) : value * 255 / ((1u << bits) - 1);
}

}  // namespace

uint32_t TScreenshot::at(int x, int y) const {
    // A place outside the image reads as 0.
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return 0;
    }
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

int TScreenshot::count(uint32_t rgb, int x, int y, int w, int h) const {
    int found = 0;
    // The area is clipped to the image, so a negative x or y or a size reaching past an edge
    // counts only the part on screen; an area wholly outside gives 0.
    for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
        for (int column = std::max(x, 0); column < std::min(x + w, width); ++column) {
            found += at(column, row) == rgb ? 1 : 0;
        }
    }
    return found;
}

bool TScreenshot::save_ppm(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // Binary PPM: a text header, then three bytes a pixel taken from the 0xRRGGBB value, row by
    // row from the top.
    file << "P6\n" << width << " " << height << "\n255\n";
    for (const uint32_t pixel : pixels) {
        const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8),
                             static_cast<char>(pixel)};
        file.write(rgb, 3);
    }
    // The stream's state reports a failure to open the file as well as a failed write.
    return static_cast<bool>(file);
}

bool decode_xwd(const std::string& data, TScreenshot& shot, std::string& error) {
    constexpr size_t HEADER_WORDS = 25;
    constexpr size_t COLOR_ENTRY_BYTES = 12;
    constexpr uint32_t MAX_SIDE = 16384;
    // The header is 25 big-endian 32-bit words, and each value read below sits at a fixed word in
    // it.
    if (data.size() < HEADER_WORDS * 4) {
        error = "xwd: file shorter than its header";
        return false;
    }
    const auto word = [&](size_t index) { return big_endian_word(data, index * 4); };
    const uint32_t header_size = word(0), version = word(1), format = word(2);
    const uint32_t width = word(4), height = word(5), byte_order = word(7);
    const uint32_t bits_per_pixel = word(11), bytes_per_line = word(12), visual = word(13);
    const uint32_t red = word(14), green = word(15), blue = word(16), colors = word(19);
    // Only version 7 files with the layout and depths the error text names are decoded.
    if (version != 7 || format != 2 || (visual != 4 && visual != 5) ||
        (bits_per_pixel != 24 && bits_per_pixel != 32)) {
        error = "xwd: not a TrueColor ZPixmap of 24 or 32 bits a pixel";
        return false;
    }
    const uint64_t bytes_per_pixel = bits_per_pixel / 8;
    // The colour map follows the header at 12 bytes an entry, and the pixels follow the map; the
    // 64-bit sums cannot wrap on large header values.
    const uint64_t image_start = uint64_t{header_size} + uint64_t{colors} * COLOR_ENTRY_BYTES;
    // Every row must fit, e.g. 800 × 600 at 32 bits needs bytes_per_line of at least 3200 and
    // image_start + 3200 × 600 within the file; MAX_SIDE caps each side so that the pixel count
    // stays small.
    if (header_size < HEADER_WORDS * 4 || width == 0 || height == 0 || width > MAX_SIDE ||
        height > MAX_SIDE || bytes_per_line < width * bytes_per_pixel ||
        image_start + uint64_t{bytes_per_line} * height > data.size()) {
        error = "xwd: sizes inconsistent with the file";
        return false;
    }
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    shot.pixels.assign(size_t{width} * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = image_start + uint64_t{y} * bytes_per_line + x * bytes_per_pixel;
            uint32_t pixel = 0;
            for (uint64_t i = 0; i < bytes_per_pixel; ++i) {
                const uint32_t byte = static_cast<uint8_t>(data[at + i]);
                // byte_order 0 puts the least significant byte first; any other value puts the
                // most significant byte first.
                pixel |=
                    byte_order == 0 ? byte << (8 * i) : byte << (8 * (bytes_per_pixel - 1 - i));
            }
            // The header's channel masks rebuild each pixel as 0xRRGGBB, whatever order the server
            // stores its channels in.
            shot.pixels[size_t{y} * width + x] =
                channel(pixel, red) << 16 | channel(pixel, green) << 8 | channel(pixel, blue);
        }
    }
    return true;
}

bool x11_tools_installed() {
    // All three programs must be executable from PATH.
    return on_path("Xvfb") && on_path("xdotool") && on_path("xwd");
}

TX11Session::TX11Session(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "pipe failed";
        return;
    }
    // -displayfd makes Xvfb pick a free display and write its number as one line to fds[1]; the
    // read end, fds[0], is closed in the server.
    server_ = spawn_tool({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                          std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                          "tcp", "-br", "-noreset"},
                         "", -1, fds[0]);
    ::close(fds[1]);
    std::string number;
    const auto deadline = TClock::now() + std::chrono::milliseconds(START_TIMEOUT_MS);
    // The parent's copy of the write end is already closed, so a server that dies ends the read at
    // once instead of after the 10 s deadline.
    const bool ended = server_ > 0 && read_until_end(fds[0], deadline, number, true);
    ::close(fds[0]);
    // Only the leading digits count, e.g. "1\n" gives display ":1"; text that does not start with
    // a digit fails.
    const size_t digits = number.find_first_not_of("0123456789");
    if (server_ < 0 || number.empty() || digits == 0) {
        error_ = server_ < 0 ? "Xvfb could not start"
                             : (ended ? "Xvfb ended without a display" : "Xvfb did not answer");
        // stop() also ends a server that started but gave no number.
        stop();
        return;
    }
    display_ = ":" + number.substr(0, digits);
}

TX11Session::~TX11Session() {
    stop();
}

void TX11Session::stop() {
    // server_ is then -1, so a second call, such as the destructor's after a failed start, does
    // nothing.
    if (server_ > 0) {
        end_child(server_, SIGTERM, STOP_TIMEOUT_MS);
    }
    server_ = -1;
}

int TX11Session::run(const std::vector<std::string>& argv, std::string* out, int timeout_ms) const {
    int fds[2];
    // O_CLOEXEC keeps this pipe out of tools spawned meanwhile from another thread; dup2 onto
    // standard output clears the flag on the tool's copy.
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = spawn_tool(argv, display_, fds[1]);
    ::close(fds[1]);
    std::string text;
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeout_ms);
    // Output is read to its end before the wait, so a tool that writes more than the pipe holds is
    // not stalled on a full pipe; both steps share the deadline.
    const bool complete = pid > 0 && read_until_end(fds[0], deadline, text);
    ::close(fds[0]);
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    // A tool still running at the deadline is killed and reaped, and the call reports -1, as a
    // failed start does.
    if (!complete || !wait_child(pid, deadline, status)) {
        end_child(pid, SIGKILL, STOP_TIMEOUT_MS);
        return -1;
    }
    if (out != nullptr) {
        *out = std::move(text);
    }
    // A tool ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned long TX11Session::wait_for_window(const std::string& title_regex, int timeout_ms) const {
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        std::string out;
        // xdotool search exits 0 and prints the matching ids one per line; strtoul takes the first
        // of them.
        if (run({"xdotool", "search", "--onlyvisible", "--name", title_regex}, &out,
                TOOL_TIMEOUT_MS) == 0) {
            const unsigned long window = std::strtoul(out.c_str(), nullptr, 10);
            if (window != 0) {
                return window;
            }
        }
        // The body runs at least once, so even a timeout of 0 searches once.
        std::this_thread::sleep_for(std::chrono::milliseconds(WINDOW_POLL_MS));
    } while (ms_left(deadline) > 0);
    return 0;
}

bool TX11Session::wait_window_gone(const std::string& title_regex, int timeout_ms) const {
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        std::string out;
        const int code = run({"xdotool", "search", "--onlyvisible", "--name", title_regex}, &out,
                             TOOL_TIMEOUT_MS);
        // xdotool exits 1 with no output when nothing matches; any other result, a failed tool run
        // included, counts as the window still being there.
        if (code == 1 && out.empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(WINDOW_POLL_MS));
    } while (ms_left(deadline) > 0);
    return false;
}

TX11Session& display_session() {
    // Built on first use and shared by every caller; the static's destructor stops the server when
    // the process exits.
    static TX11Session session(800, 600);
    return session;
}

bool TX11Session::wait_for_colour(unsigned long window, uint32_t rgb, int timeout_ms) const {
    // The geometry is read once, so a window that moves afterwards is still searched in its old
    // area.
    const TGeometry g = geometry(window);
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        // There is no pause between tries, since each try already costs an xwd run and a full
        // decode.
        if (screenshot().count(rgb, g.x, g.y, g.width, g.height) > 0) {
            return true;
        }
    } while (ms_left(deadline) > 0);
    return false;
}

TX11Session::TGeometry TX11Session::geometry(unsigned long window) const {
    std::string out;
    TGeometry geometry;
    if (run({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)}, &out,
            TOOL_TIMEOUT_MS) != 0) {
        return geometry;
    }
    std::istringstream lines(out);
    std::string line;
    // Parses the KEY=value lines of --shell output; keys other than these four are ignored.
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (name == "X") {
            geometry.x = value;
        } else if (name == "Y") {
            geometry.y = value;
        } else if (name == "WIDTH") {
            geometry.width = value;
        } else if (name == "HEIGHT") {
            geometry.height = value;
        }
    }
    return geometry;
}

void TX11Session::click(unsigned long window, int x, int y) const {
    // x and y are relative to the window, and the tool's result is not checked.
    run({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
         std::to_string(y), "click", "1"},
        nullptr, TOOL_TIMEOUT_MS);
}

void TX11Session::key(unsigned long window, const std::string& keysym) const {
    run({"xdotool", "windowfocus", std::to_string(window), "key", keysym}, nullptr,
        TOOL_TIMEOUT_MS);
}

void TX11Session::type(unsigned long window, const std::string& text) const {
    run({"xdotool", "windowfocus", std::to_string(window), "type", text}, nullptr, TOOL_TIMEOUT_MS);
}

TScreenshot TX11Session::screenshot() const {
    std::string data;
    TScreenshot shot;
    std::string error;
    if (run({"xwd", "-root", "-silent"}, &data, TOOL_TIMEOUT_MS) != 0 ||
        !decode_xwd(data, shot, error)) {
        // Any failure gives a default TScreenshot, and the decode error is dropped.
        return TScreenshot{};
    }
    return shot;
}
