/*
 * Provides number parsing and hexadecimal formatting, text padding and trimming, script-line word
 * splitting, file-name handling and timing helpers over one file-level state. That state holds the
 * default source path (the program's folder until set), the switch for drive and path checks, and
 * the words of the last line given to split_words, which the accessors return until the next
 * split. str_to_long rewrites an "H" suffix or "0x" prefix into "$" before convert_long parses it;
 * the word and parse_ variants wrap it. File names take ":", "\" and "/" as separators, and
 * native_path turns backslashes into slashes before stat.
 */
#include "shell/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/program_path.h"
#include "platform/state_reset.h"

namespace {

struct TTextState {
    std::string default_source_path;
    bool default_source_path_set = false;
    bool drive_checks = true;
    std::string split_word[SPLIT_WORD_MAX + 1];  // index 0 unused, so words are 1-based
    int split_word_total = 0;
    std::string split_raw_line;
    std::string split_padded_line;
};

TTextState state;

// split_word returns a reference, so out-of-range numbers need an empty string that lives as long
// as the program.
const std::string EMPTY;

// Every byte up to 32 counts as blank, control characters included; the unsigned cast keeps bytes
// of 128 and above, negative as signed char, from counting.
bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool is_delimiter(char c) {
    return c == ':' || c == '\\' || c == '/';
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Expects a character already checked as a digit: 'c' is upper-cased to 'C' and gives 'C' - 'A' +
// 10 = 12.
uint32_t digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint32_t>(c - '0');
    }
    return static_cast<uint32_t>(upcase_char(c) - 'A' + 10);
}

// Signed decimal, or hexadecimal after "$", with an optional sign and leading blanks. Returns the
// 1-based position of the first character that cannot be converted, 0 on success.
int convert_long(const std::string& s, int32_t& value) {
    // Zeroed first, so every failing return leaves the value 0.
    value = 0;
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const bool hex = i < s.size() && s[i] == '$';
    if (hex) {
        ++i;
    }
    // Nothing left after the sign or "$": the position one past the end is reported, so "-" gives
    // 2.
    if (i >= s.size()) {
        return static_cast<int>(i) + 1;
    }
    // Hex accepts all 32 bits, so "$FFFFFFFF" yields -1; decimal allows 2147483648 only after "-",
    // giving the lowest int32_t.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t result = 0;
    for (; i < s.size(); ++i) {
        const bool digit = hex ? is_hex_digit(s[i]) : (s[i] >= '0' && s[i] <= '9');
        if (!digit) {
            return static_cast<int>(i) + 1;
        }
        result = result * (hex ? 16 : 10) + digit_value(s[i]);
        // Checked after each digit, so result stays below limit * 16 + 16 and the 64-bit sum never
        // overflows.
        if (result > limit) {
            return static_cast<int>(i) + 1;
        }
    }
    const uint32_t bits = static_cast<uint32_t>(result);
    // Negation is done on the unsigned bits: "-2147483648" becomes 0x80000000 without signed
    // overflow, and "-$1" becomes 0xFFFFFFFF, that is -1.
    value = static_cast<int32_t>(negative ? 0u - bits : bits);
    return 0;
}

std::string program_file_dir() {
    return just_pathname(program_path());
}

}  // namespace

// --- Numbers ---

void str_to_long(const std::string& text, int32_t& value, int& code) {
    // Trailing blanks go so the suffix test sees the last real character; leading blanks stay, and
    // convert_long skips them. Empty or all-blank text gives code 1.
    std::string s = trim_trailing(text);
    value = 0;
    if (s.empty()) {
        code = 1;
        return;
    }
    std::size_t p = 0;
    while (is_blank(s[p])) {
        ++p;
    }
    const std::size_t last = s.size() - 1;
    bool inserted = false;
    if (s[last] == 'H' || s[last] == 'h') {
        // An "H" with no digits before it fails at its own position: "  h" gives code 3.
        if (p == last) {
            code = static_cast<int>(s.size());
            return;
        }
        // "  1Fh" becomes "  $1F" (the suffix dropped, "$" put at the first non-blank) and parses
        // to 31.
        s = s.substr(0, p) + "$" + s.substr(p, last - p);
        inserted = true;
    } else if (p < last && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
        // "0x1F" becomes " $1F", the same length, so error positions already match the caller's
        // text.
        s[p] = ' ';
        s[p + 1] = '$';
    }
    code = convert_long(s, value);
    // The inserted "$" moved later characters right by one: "1Gh" becomes "$1G", fails at 3, and
    // is reported as 2, the position of 'G' in the text given.
    if (code != 0 && inserted) {
        --code;
    }
}

bool parse_long(const std::string& text, int32_t& value) {
    int code = 0;
    str_to_long(text, value, code);
    if (code == 0) {
        return true;
    }
    // On failure the value carries the error position instead of a number; a code that is not
    // positive falls back to one past the text's end.
    value = code > 0 ? code : static_cast<int32_t>(text.size()) + 1;
    return false;
}

void str_to_word(const std::string& text, uint16_t& value, int& code) {
    int32_t wide = 0;
    str_to_long(text, wide, code);
    value = 0;
    if (code != 0) {
        return;
    }
    // The range is checked after the 32-bit parse: "$FFFF" gives 65535, while "-1" or "$10000"
    // fail with the text's length as position.
    if (wide < 0 || wide > 0xFFFF) {
        code = static_cast<int>(text.size());
        return;
    }
    value = static_cast<uint16_t>(wide);
}

bool parse_word(const std::string& text, uint16_t& value) {
    int code = 0;
    str_to_word(text, value, code);
    if (code == 0) {
        return true;
    }
    const int position = code > 0 ? code : static_cast<int>(text.size()) + 1;
    value = static_cast<uint16_t>(position);
    return false;
}

std::string long_to_str(int32_t value) {
    return std::to_string(value);
}

std::string hex_byte(uint8_t value) {
    char out[3];
    // Two upper-case digits with leading zero; the buffer holds them and the terminator.
    std::snprintf(out, sizeof out, "%02X", static_cast<unsigned>(value));
    return out;
}

std::string hex_word(uint16_t value) {
    return hex_byte(static_cast<uint8_t>(value >> 8)) + hex_byte(static_cast<uint8_t>(value));
}

// Always eight digits: 0x1234ABCD gives "1234ABCD".
std::string hex_long(uint32_t value) {
    return hex_word(static_cast<uint16_t>(value >> 16)) + hex_word(static_cast<uint16_t>(value));
}

// --- Texts ---

std::string cut_text(const std::string& text) {
    // Many results here pass through this cut, so none grows past MAX_TEXT characters.
    return text.size() > MAX_TEXT ? text.substr(0, MAX_TEXT) : text;
}

// ASCII letters only; every other byte is returned unchanged.
char upcase_char(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper_case(const std::string& text) {
    std::string out = cut_text(text);
    for (char& c : out) {
        c = upcase_char(c);
    }
    return out;
}

std::string pad_right(const std::string& text, int width, char fill) {
    // The width is clamped to 0..MAX_TEXT; text already that long is returned whole, never cut.
    const std::size_t w =
        static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(MAX_TEXT)));
    return text.size() < w ? text + std::string(w - text.size(), fill) : text;
}

std::string pad_left(const std::string& text, int width, char fill) {
    const std::size_t w =
        static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(MAX_TEXT)));
    return text.size() < w ? std::string(w - text.size(), fill) + text : text;
}

std::string trim_trailing(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && is_blank(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

std::string trim(const std::string& text) {
    const std::string right = trim_trailing(text);
    std::size_t begin = 0;
    while (begin < right.size() && is_blank(right[begin])) {
        ++begin;
    }
    return right.substr(begin);
}

int word_count(const std::string& text, const std::string& delimiters) {
    int count = 0;
    bool in_word = false;
    for (char c : text) {
        // Counts the moves from a delimiter into a word: "a,,b," with "," gives 2.
        const bool delimiter = delimiters.find(c) != std::string::npos;
        if (!delimiter && !in_word) {
            ++count;
        }
        in_word = !delimiter;
    }
    return count;
}

// n is 1-based; runs of delimiters are skipped as in word_count, and n below 1 or past the last
// word gives an empty string.
std::string extract_word(int n, const std::string& text, const std::string& delimiters) {
    int count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = text.find_first_not_of(delimiters, i);
        if (start == std::string::npos) {
            break;
        }
        std::size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (++count == n) {
            return text.substr(start, end - start);
        }
        i = end;
    }
    return {};
}

// --- Script words ---

namespace {

bool is_word_char(char c) {
    const char u = upcase_char(c);
    if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
        return true;
    }
    // Characters outside this set, such as blanks, ",", "=", "<", "#" and quotes, separate words.
    return std::string("!$%&()*+-./:>?@[\\]^_~").find(u) != std::string::npos;
}

// The part of a line words are taken from: a ";" after the first character starts a comment (one
// in the first position stays); cut and padded with blanks to 80 characters.
std::string words_area(const std::string& line) {
    // The search starts at the second character, so a ";" in the first position stays; with no ";"
    // the whole line is kept.
    std::string text = line.substr(0, line.find(';', 1));
    text.resize(SPLIT_LINE_WIDTH, ' ');
    return text;
}

// Fills the words from the 80-character area; returns the word total.
int collect_words(const std::string& text, std::string (&words)[SPLIT_WORD_MAX + 1]) {
    // total is the slot of the word being built; a separator after a non-empty word moves to the
    // next slot.
    int total = 1;
    // The area holds 80 characters, so the 40th word ends at the 80th at the earliest: a 41st word
    // never starts and none is ever dropped here (the cut to 80 characters drops what follows).
    for (std::size_t pos = 0; pos < SPLIT_LINE_WIDTH && total <= SPLIT_WORD_MAX; ++pos) {
        const char c = text[pos];
        if (is_word_char(c)) {
            if (words[total].size() < SPLIT_LINE_WIDTH) {
                words[total] += c;
            }
        } else if (!words[total].empty()) {
            ++total;
        }
    }
    // The padded area ends in blanks, so the last step usually opens an empty slot: "LOAD  A"
    // fills "LOAD" and "A", stops with total 3 on an empty slot, and returns 2.
    return (total > SPLIT_WORD_MAX || words[total].empty()) ? total - 1 : total;
}

}  // namespace

void split_words(const std::string& line) {
    state.split_raw_line = line;
    state.split_padded_line = words_area(line);
    // collect_words appends to each slot, so every slot is cleared first.
    for (auto& word : state.split_word) {
        word.clear();
    }
    state.split_word_total = collect_words(state.split_padded_line, state.split_word);
    // Only the first word, the command, is upper-cased; the others keep their case.
    state.split_word[1] = upper_case(state.split_word[1]);
    for (auto& word : state.split_word) {
        word = trim(word);
    }
}

const std::string& split_word(int n) {
    return (n >= 1 && n <= SPLIT_WORD_MAX) ? state.split_word[n] : EMPTY;
}

int split_word_total() {
    return state.split_word_total;
}
const std::string& split_raw_line() {
    return state.split_raw_line;
}
const std::string& split_padded_line() {
    return state.split_padded_line;
}

// --- File names ---

std::string just_filename(const std::string& path) {
    std::size_t i = path.size();
    // Scans back to the last ":", "\" or "/": "C:\a\b.txt" gives "b.txt", a name with none is
    // returned whole.
    while (i > 0 && !is_delimiter(path[i - 1])) {
        --i;
    }
    return path.substr(i);
}

// No separator gives "", one at the start keeps that root ("/a" gives "/"), a ":" stays ("C:\x"
// gives "C:\", "C:x" gives "C:"), and otherwise the separator is dropped ("/a/b" gives "/a").
std::string just_pathname(const std::string& path) {
    std::size_t i = path.size();
    while (i > 0 && !is_delimiter(path[i - 1])) {
        --i;
    }
    if (i == 0) {
        return {};
    }
    const std::size_t d = i - 1;  // index of the last delimiter
    if (d == 0) {
        return path.substr(0, 1);
    }
    if (path[d] == ':' || path[d - 1] == ':') {
        return path.substr(0, d + 1);
    }
    return path.substr(0, d);
}

std::string add_backslash(const std::string& dir) {
    if (dir.empty() || dir.back() == '\\' || dir.back() == '/') {
        return cut_text(dir);
    }
    // Uses "\" when the folder holds ":" or "\", otherwise "/".
    const bool windows_style = dir.find_first_of(":\\") != std::string::npos;
    const bool rooted = dir.front() == '\\' || dir.front() == '/';
    // One- or two-character names not ending in ":" and not rooted get no separator: "ab" stays
    // "ab", "C:" becomes "C:\".
    if (dir.size() <= 2 && dir.back() != ':' && !rooted) {
        return dir;
    }
    return cut_text(dir + (windows_style ? "\\" : "/"));
}

// dot_pos is the 1-based position of the last dot, 0 without one; a dot followed by a separator
// belongs to a folder, so "dir.v/file" returns false with dot_pos 4.
bool has_extension(const std::string& name, int& dot_pos) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        dot_pos = 0;
        return false;
    }
    dot_pos = static_cast<int>(dot) + 1;
    return name.find_first_of("\\/", dot) == std::string::npos;
}

// Keeps the text up to and including the dot: "prog.exe" with "RUN" gives "prog.RUN", "a.b/prog"
// gives "a.b/prog.RUN".
std::string force_extension(const std::string& name, const std::string& extension) {
    if (name.empty()) {
        return name;
    }
    int dot_pos = 0;
    if (has_extension(name, dot_pos)) {
        return cut_text(name.substr(0, static_cast<std::size_t>(dot_pos)) + extension);
    }
    return cut_text(name + "." + extension);
}

std::string native_path(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

bool file_exists_plain(const std::string& name) {
    // Names holding "*" or "?" never match, and only regular files count, so a folder gives false.
    if (name.empty() || name.find_first_of("*?") != std::string::npos) {
        return false;
    }
    struct stat st {};
    return ::stat(native_path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TPathCheck check_drive(const std::string& path) {
    // This system has no drive letters: a name such as "C:\..." names a drive that is never ready.
    if (!state.drive_checks || path.size() < 2 || path[1] != ':') {
        return TPathCheck::VALID;
    }
    return TPathCheck::DRIVE_NOT_READY;
}

// Only the folder part is checked: no folder is valid, a non-folder or a missing component is an
// invalid path, any other stat error is unreadable. errno is read right after stat.
TPathCheck check_path(const std::string& path) {
    if (!state.drive_checks) {
        return TPathCheck::VALID;
    }
    const std::string dir = just_pathname(path);
    if (dir.empty()) {
        return TPathCheck::VALID;
    }
    struct stat st {};
    if (::stat(native_path(dir).c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? TPathCheck::VALID : TPathCheck::INVALID_PATH;
    }
    return errno == ENOENT || errno == ENOTDIR ? TPathCheck::INVALID_PATH
                                               : TPathCheck::UNREADABLE_PATH;
}

std::string path_check_message(TPathCheck check, const std::string& path) {
    switch (check) {
        case TPathCheck::DRIVE_NOT_READY:
            return "Error : Invalid or Not Ready Drive.";
        case TPathCheck::INVALID_PATH:
            return cut_text("Error : Invalid Path.(" + path + ")");
        case TPathCheck::UNREADABLE_PATH:
            return cut_text("Error - Exception occured while reading path.(" + path + ").");
        case TPathCheck::VALID:
            break;
    }
    return {};
}

bool drive_ready(const std::string& path) {
    return check_drive(path) == TPathCheck::VALID;
}

bool path_valid(const std::string& path) {
    return check_path(path) == TPathCheck::VALID;
}

// The probe file name is only checked, never opened: an unusable default source path is reset to
// the program's folder first. A bare name is searched there, then in the program's folder, and
// replaced by the found path cut to max_length; any other name is tested as given.
bool locate_file(std::string& name, int max_length) {
    const std::string probe = add_backslash(default_source_path()) + "test.tst";
    if (!drive_ready(probe) || !path_valid(probe)) {
        set_default_source_path(program_file_dir());
    }
    if (trim(just_pathname(name)).empty()) {
        const std::string file = just_filename(name);
        for (const std::string& dir : {default_source_path(), program_file_dir()}) {
            const std::string candidate = add_backslash(dir) + file;
            if (file_exists_plain(candidate)) {
                name = candidate.substr(0, static_cast<std::size_t>(std::max(max_length, 0)));
                return true;
            }
        }
    }
    return file_exists_plain(name);
}

const std::string& default_source_path() {
    // Read before any set, the default source path is the program's folder.
    if (!state.default_source_path_set) {
        state.default_source_path = program_file_dir();
        state.default_source_path_set = true;
    }
    return state.default_source_path;
}

void set_default_source_path(const std::string& path) {
    state.default_source_path = cut_text(path);
    state.default_source_path_set = true;
}

void set_drive_checks_enabled(bool enabled) {
    state.drive_checks = enabled;
}
bool drive_checks_enabled() {
    return state.drive_checks;
}

void text_init() {
    const std::string self = program_path();
    // Checks are on only when the program's own path passes them, so a program stored under a name
    // such as "X:..." turns them off instead of failing every file.
    state.drive_checks = path_valid(self) && drive_ready(self);
    set_default_source_path(program_file_dir());
}

// --- Timing ---

uint64_t timer_us64() {
    return clock_now_us();
}

uint32_t timer_us() {
    // The low 32 bits wrap about every 71.6 minutes (2^32 microseconds).
    return static_cast<uint32_t>(clock_now_us());
}

void delay_us(int32_t n) {
    if (n > 0) {
        // One microsecond more so at least n full microseconds pass; n of zero or less returns at
        // once.
        clock_busy_wait_us(static_cast<uint64_t>(n) + 1);
    }
}

void delay_ms(int32_t n) {
    if (n > 0) {
        // Widened before multiplying, so a large n cannot overflow 32 bits.
        clock_busy_wait_us(static_cast<uint64_t>(n) * 1000 + 1);
    }
}

void text_reset() {
    state = TTextState{};
}

const TStateReset STATE_RESET(TResetLayer::SHELL, "shell/text", text_reset);
