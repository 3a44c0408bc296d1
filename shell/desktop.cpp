/*
 * Keeps one cached TIniFile per resolved path, so repeated reads and writes of a file share its
 * in-memory copy, and writes stay there until a flush. Every public read and write goes through
 * open_ini. It resolves bare names against the program folder and loads a file on first use. On a
 * flush-first request it writes pending changes and then reloads. ensure_desktop_file runs apart
 * from the cache at start-up. It picks a default desktop file from the index for the screen given
 * to set_desktop_screen, and rebuilds the desktop file unless it is current, dropping any cached
 * copy.
 */
#include "shell/desktop.h"

#include <map>
#include <optional>

#include "platform/ini.h"
#include "platform/program_path.h"
#include "platform/state_reset.h"
#include "shell/output.h"
#include "shell/product.h"
#include "shell/text.h"

namespace {

constexpr const char* INI_ERROR_MESSAGE = "Error reading from INI File";
constexpr const char* MISSING_INDEX_MESSAGE =
    "vantrel Programmer Error - Can't find default desktop files. Halting.";
constexpr const char* MISSING_DEFAULT_MESSAGE = "Can't find default desktop files. Halting.";
constexpr const char* BAD_DESKTOP_MESSAGE = "Error in desktop files. Halting.";
// Each start-up failure shows its message and hands its code back through ensure_desktop_file.
constexpr int EXIT_MISSING_INDEX = 99;
constexpr int EXIT_MISSING_DEFAULT = 98;
constexpr int EXIT_BAD_DESKTOP = 97;

struct TDesktopState {
    // Files read so far, by path, with the writes not yet flushed.
    std::map<std::string, TIniFile> files;
    // Chooses the section and key looked up in the index file; width 0 and 96 pixels per inch
    // until set_desktop_screen.
    TScreenMetrics screen;
};

TDesktopState state;

std::string program_folder() {
    return just_pathname(program_path());
}

// A name without a directory part means the file of that name in the program's folder.
std::string resolve(const std::string& file) {
    // Only a name whose directory part is blank gets the program folder and a backslash prepended,
    // e.g. "vantrel.dsk"; a name with a directory is kept as given before native_path converts it.
    const std::string name =
        trim(just_pathname(file)).empty() ? add_backslash(program_folder()) + file : file;
    return native_path(name);
}

// Every flush failure goes through here, so each one prints the same INI error message.
bool flush_file(TIniFile& ini) {
    if (ini.flush()) {
        return true;
    }
    print_line(INI_ERROR_MESSAGE);
    return false;
}

// The cached file, loaded on first use; with `reload` pending writes go to disk and the file is
// read again. nullptr (after the error message) when it cannot be read.
TIniFile* open_ini(const std::string& file, bool reload) {
    const std::string path = resolve(file);
    auto it = state.files.find(path);
    // Without reload a cached file is returned at once, pending writes included.
    if (it != state.files.end() && !reload) {
        return &it->second;
    }
    if (it != state.files.end() && !flush_file(it->second)) {
        return &it->second;  // keep the unsaved changes rather than lose them
    }
    if (it == state.files.end()) {
        // A new entry is made only when none is cached; on reload the existing entry is loaded
        // again once its flush succeeded.
        it = state.files.emplace(path, TIniFile(path)).first;
    }
    // A failed load drops the entry, so the next call tries to load again instead of returning an
    // empty copy.
    if (!it->second.load()) {
        state.files.erase(it);
        print_line(INI_ERROR_MESSAGE);
        return nullptr;
    }
    return &it->second;
}

// Any non-zero code from str_to_long makes the whole text count as not a number.
std::optional<int32_t> to_integer(const std::string& text) {
    int32_t value = 0;
    int code = 0;
    str_to_long(text, value, code);
    return code == 0 ? std::optional<int32_t>(value) : std::nullopt;
}

int32_t read_integer(const TIniFile& ini, const std::string& section, const std::string& key,
                     int32_t def) {
    const auto text = ini.read(section, key);
    // A missing key and a non-numeric value both give def.
    return text ? to_integer(*text).value_or(def) : def;
}

// ini is nullptr when open_ini failed; the current value then stays as it is.
int32_t read_window_value(TIniFile* ini, const std::string& section, const std::string& key,
                          int32_t current) {
    return ini != nullptr ? read_integer(*ini, section, key, current) : current;
}

int fail_start(const char* message, int code) {
    message_box(APPLICATION_TITLE, message);
    return code;
}

// The default desktop file named by the index for this screen; empty when it names none.
std::string default_file_name(const TIniFile& index) {
    const std::string width = long_to_str(state.screen.width);
    const std::string ppi = long_to_str(state.screen.pixels_per_inch);
    // Tries three section/key pairs from most to least specific; e.g. width 1024 at 96 ppi reads
    // section "1024" key "96", then "1024"/"DEFAULT", then "DEFAULT"/"DEFAULT". The first
    // non-empty name wins.
    for (const auto& [section, key] :
         {std::pair{width, ppi}, std::pair{width, std::string("DEFAULT")},
          std::pair{std::string("DEFAULT"), std::string("DEFAULT")}}) {
        const std::string name = index.read(section, key).value_or("");
        if (!name.empty()) {
            return name;
        }
    }
    return {};
}

// True when an existing desktop file was built from the same default file and is not older.
bool desktop_is_current(const TIniFile& desktop, const TIniFile& defaults,
                        const std::string& default_path) {
    // Both names are trimmed and upper-cased, and FILENAME is compared with only the file-name
    // part of default_path, so directory and case differences never force a rebuild.
    const std::string built_from =
        upper_case(trim(desktop.read("SCREENTYPE", "FILENAME").value_or("")));
    if (built_from != upper_case(trim(just_filename(default_path)))) {
        return false;
    }
    const int32_t version = read_integer(desktop, "SETTINGS", "INIFILEVERSION", 0);
    const int32_t default_version = read_integer(defaults, "SETTINGS", "INIFILEVERSION", 0);
    // A default file whose INIFILEVERSION is missing or not a number reads as 0 and accepts any
    // desktop version.
    return version >= default_version || default_version == 0;
}

// Copies every key of every section of the default file over the desktop file.
bool rebuild_desktop(TIniFile& desktop, const TIniFile& defaults) {
    desktop.write_all(defaults);
    return desktop.flush();
}

// Keeps the desktop file when it is current for the default file, else rebuilds it from that.
int update_desktop(std::string desktop_path, const std::string& default_path) {
    TIniFile defaults(native_path(default_path));
    TIniFile desktop(native_path(desktop_path));
    // A desktop file that did not exist beforehand is never current, so it is rebuilt once both
    // loads succeed.
    const bool exists = locate_file(desktop_path, MAX_TEXT);
    if (!defaults.load() || !desktop.load()) {
        return fail_start(BAD_DESKTOP_MESSAGE, EXIT_BAD_DESKTOP);
    }
    if (exists && desktop_is_current(desktop, defaults, default_path)) {
        return 0;
    }
    state.files.erase(desktop.path());  // later reads see the rebuilt file
    if (!rebuild_desktop(desktop, defaults)) {
        return fail_start(BAD_DESKTOP_MESSAGE, EXIT_BAD_DESKTOP);
    }
    return 0;
}

}  // namespace

std::string ini_read_string(const std::string& file, const std::string& section,
                            const std::string& key, const std::string& def, bool flush_first) {
    const TIniFile* ini = open_ini(file, flush_first);
    if (ini == nullptr) {
        return def;
    }
    // The found value and def alike are cut to MAX_TEXT characters.
    const auto value = ini->read(upper_case(section), upper_case(key));
    return (value ? *value : def).substr(0, MAX_TEXT);
}

void ini_write_string(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value, bool flush_after) {
    // Writes never reload, so they add to the cached copy along with earlier pending writes.
    TIniFile* ini = open_ini(file, false);
    if (ini == nullptr) {
        return;
    }
    ini->write(upper_case(section), upper_case(key), value);
    // Without flush_after the value stays in memory until ini_flush, ini_flush_all or a
    // flush-first read of the same file.
    if (flush_after) {
        flush_file(*ini);
    }
}

int32_t ini_read_integer(const std::string& file, const std::string& section,
                         const std::string& key, int32_t def, bool flush_first) {
    const TIniFile* ini = open_ini(file, flush_first);
    return ini != nullptr ? read_integer(*ini, upper_case(section), upper_case(key), def) : def;
}

void ini_write_integer(const std::string& file, const std::string& section, const std::string& key,
                       int32_t value, bool flush_after) {
    ini_write_string(file, section, key, long_to_str(value), flush_after);
}

void ini_flush(const std::string& file) {
    // Only a cached file can hold pending writes; a name that was never opened does nothing.
    const auto it = state.files.find(resolve(file));
    if (it != state.files.end()) {
        flush_file(it->second);
    }
}

void ini_flush_all() {
    // Goes on after a failed flush, printing the message once per failing file.
    for (auto& [path, ini] : state.files) {
        flush_file(ini);
    }
}

void ini_read_window(const std::string& file, const std::string& name, TWindowPlacement& placement,
                     bool flush_first) {
    // Opened once for all nine keys; the trimmed name serves as section and key prefix, and,
    // unlike the public read routines, nothing is upper-cased here.
    TIniFile* ini = open_ini(file, flush_first);
    const std::string n = trim(name);
    placement.left = read_window_value(ini, n, n + "_LEFT", placement.left);
    placement.width = read_window_value(ini, n, n + "_WIDTH", placement.width);
    placement.top = read_window_value(ini, n, n + "_TOP", placement.top);
    placement.height = read_window_value(ini, n, n + "_HEIGHT", placement.height);
    placement.state = read_window_value(ini, n, n + "_STATE", placement.state);
    // visible goes in as 1 or 0; any non-zero value read counts as visible.
    placement.visible = read_window_value(ini, n, n + "_VISIBLE", placement.visible ? 1 : 0) != 0;
    placement.data1 = read_window_value(ini, n, n + "_DATA1", placement.data1);
    placement.data2 = read_window_value(ini, n, n + "_DATA2", placement.data2);
    placement.data3 = read_window_value(ini, n, n + "_DATA3", placement.data3);
}

void set_desktop_screen(const TScreenMetrics& screen) {
    state.screen = screen;
}

int ensure_desktop_file(const std::string& desktop_name) {
    // Resolved like resolve() but without native_path, which update_desktop applies itself.
    std::string desktop_path = desktop_name;
    if (trim(just_pathname(desktop_path)).empty()) {
        desktop_path = add_backslash(program_folder()) + desktop_path;
    }
    // The index is looked for only in the program folder; without it the exit code is 99.
    std::string index_path = add_backslash(program_folder()) + DESKTOP_INDEX_FILE;
    if (!locate_file(index_path, MAX_TEXT)) {
        return fail_start(MISSING_INDEX_MESSAGE, EXIT_MISSING_INDEX);
    }
    TIniFile index(native_path(index_path));
    if (!index.load()) {
        return fail_start(BAD_DESKTOP_MESSAGE, EXIT_BAD_DESKTOP);
    }
    std::string default_path = default_file_name(index);
    // default_path is used as the index gives it, not resolved against the program folder.
    if (!locate_file(default_path, MAX_TEXT)) {
        return fail_start(MISSING_DEFAULT_MESSAGE, EXIT_MISSING_DEFAULT);
    }
    return update_desktop(desktop_path, default_path);
}

void desktop_reset() {
    state = TDesktopState{};
}

const TStateReset STATE_RESET(TResetLayer::SHELL, "shell/desktop", desktop_reset);
