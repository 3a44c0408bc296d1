// The desktop file "vantrel.dsk" and the generic INI access routines over it.
//
// Contract:
// - A file name without a directory part means the file of that name in the program's folder.
// - ini_read_string/ini_read_integer/ini_write_string/ini_write_integer convert section and key
//   to upper case; texts read are cut to 255 characters; integers are written in decimal, and a
//   value that is not a number reads as the default.
// - Writes are kept in memory until flushed: flush_after, ini_flush or ini_flush_all put them on
//   disk (atomically: a crash never leaves half a file). flush_first makes a read write pending
//   changes and re-read the file before reading.
// - An I/O failure prints "Error reading from INI File" and leaves the value at its default;
//   nothing is raised.
// - ensure_desktop_file checks, at start-up, that the desktop file exists and fits the screen,
//   building it from the default desktop file chosen through "VANTVIDM.DEF" when needed. It
//   returns 0 when the program may go on; otherwise it has shown the error box and returns the
//   exit code the program must end with (99, 98 or 97).
#pragma once

#include <cstdint>
#include <string>

constexpr const char* DESKTOP_FILE = "vantrel.dsk";
constexpr const char* DESKTOP_INDEX_FILE = "VANTVIDM.DEF";

std::string ini_read_string(const std::string& file, const std::string& section,
                            const std::string& key, const std::string& def, bool flush_first);
void ini_write_string(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value, bool flush_after);
int32_t ini_read_integer(const std::string& file, const std::string& section,
                         const std::string& key, int32_t def, bool flush_first);
void ini_write_integer(const std::string& file, const std::string& section, const std::string& key,
                       int32_t value, bool flush_after);
void ini_flush(const std::string& file);
void ini_flush_all();

// Window placement of window N (section N, keys N_LEFT, N_WIDTH, N_TOP, N_HEIGHT, N_STATE,
// N_VISIBLE, N_DATA1..3). Each value is read with its current value as the default.
struct TWindowPlacement {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t state = 0;  // 0 normal, 1 minimised, 2 maximised
    bool visible = true;
    int32_t data1 = 0;
    int32_t data2 = 0;
    int32_t data3 = 0;
};
void ini_read_window(const std::string& file, const std::string& name, TWindowPlacement& placement,
                     bool flush_first);

// The screen the default desktop file is chosen for: without a display width 0 and 96 pixels per
// inch; a window front-end sets the real values before ensure_desktop_file runs.
struct TScreenMetrics {
    int width = 0;
    int pixels_per_inch = 96;
};
void set_desktop_screen(const TScreenMetrics& screen);

int ensure_desktop_file(const std::string& desktop_name);

// Forgets cached files and restores the default screen (tests).
void desktop_reset();
