// The run log: one JSON line per run, appended with a single write. See run_log.h for the contract.
#include "shell/run_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/program_path.h"
#include "platform/regular_file.h"
#include "platform/state_reset.h"

namespace {

struct TRunLogState {
    // Both clocks are read at static initialisation and again by run_log_begin. The steady clock
    // gives a duration that changes to the wall clock cannot distort.
    std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
    std::chrono::steady_clock::time_point start_steady = std::chrono::steady_clock::now();
    // Each field left empty is written as JSON null.
    std::optional<std::string> script;
    std::optional<std::string> interface;
    std::optional<std::string> port;
    std::optional<std::string> module;
    std::optional<std::string> srecord;
    std::optional<uint32_t> srecord_crc;
    std::optional<std::string> serial;
};

TRunLogState state;

// Length of the UTF-8 sequence starting at text[i], or 0 when the bytes there are not one.
size_t utf8_sequence_length(const std::string& text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t min_code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min_code = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min_code = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min_code = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused.
    if (text.size() - i < length) {
        return 0;
    }
    // The lead's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three, 0x07 for four.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (c & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < min_code || code > 0x10FFFF || surrogate ? 0 : length;
}

std::string unicode_escape(unsigned char c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
    return buffer;
}

void append_escaped_byte(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F) {
        out += unicode_escape(c);
    } else {
        out += static_cast<char>(c);
    }
}

std::string optional_string(const std::optional<std::string>& value) {
    return value ? json_string(*value) : "null";
}

std::string crc_text(const std::optional<uint32_t>& crc) {
    if (!crc) {
        return "null";
    }
    char buffer[16];
    // Eight upper-case hex digits in quotes; 0x1A2B gives "00001A2B".
    std::snprintf(buffer, sizeof buffer, "\"%08X\"", *crc);
    return buffer;
}

std::string utc_text(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[40];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
    // strftime's length positions the millisecond suffix, giving for example ".042Z" after the
    // seconds.
    std::snprintf(buffer + n, sizeof buffer - n, ".%03dZ", static_cast<int>(ms.count()));
    return buffer;
}

// Another station's append to the same file is waited for this long at most; past it the line
// goes out unlocked, still as one write.
constexpr auto APPEND_LOCK_WAIT = std::chrono::seconds(2);
constexpr auto APPEND_LOCK_RETRY = std::chrono::milliseconds(2);

// A lock on the log for the time of one append: on a local disk a single O_APPEND write never
// interleaves with another, but a network share gives that promise only under a lock.
void lock_for_append(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + APPEND_LOCK_WAIT;
    // Non-blocking attempts every 2 ms until the deadline. On timeout the loop just ends and the
    // write proceeds unlocked. The lock goes away when append_line closes the descriptor.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(APPEND_LOCK_RETRY);
    }
}

// One write() of the whole line into the regular file `path` names itself (a symbolic link is
// refused, a FIFO never waited for); false with errno set when it did not all go out.
bool append_line(const char* path, const std::string& line) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP. A missing file is created with mode 0644.
    const int fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return false;
    }
    lock_for_append(fd);
    ssize_t written = -1;
    // Only EINTR is retried. A short write is not continued, so a line is never split across two
    // writes.
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // The write's errno is saved because close can overwrite it.
    const int write_errno = errno;
    const bool complete = written == static_cast<ssize_t>(line.size());
    // A failed close counts only after a complete write; after a failed write, the write's own
    // error is reported.
    if (close(fd) != 0 && complete) {
        return false;
    }
    if (!complete) {
        // A short write sets no errno of its own, so ENOSPC is reported for it.
        errno = written < 0 ? write_errno : ENOSPC;
    }
    return complete;
}

// Why the log could not be written, for the one line on stderr.
std::string append_error_text(int error) {
    if (error == ELOOP) {
        return "it is a symbolic link";
    }
    if (error == NOT_REGULAR_FILE_ERRNO) {
        return "it is not a regular file";
    }
    return std::strerror(error);
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 0 : utf8_sequence_length(text, i);
        if (length > 0) {
            out.append(text, i, length);
            i += length;
        } else {
            if (c < 0x80) {
                append_escaped_byte(out, c);
            } else {
                out += unicode_escape(c);
            }
            ++i;
        }
    }
    return out + "\"";
}

void run_log_begin() {
    state.start = std::chrono::system_clock::now();
    state.start_steady = std::chrono::steady_clock::now();
}

void run_log_set_script(const std::string& name) {
    std::error_code error;
    // Made absolute and normalised: with the working directory /w, "a/../b.scr" gives "/w/b.scr".
    // If that fails, the name is kept as given.
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    state.script = error ? name : absolute.lexically_normal().string();
}
void run_log_set_interface(const std::string& name) {
    state.interface = name;
}
void run_log_set_port(const std::string& name) {
    state.port = name;
}
void run_log_set_module(const std::string& name) {
    state.module = name;
}
void run_log_set_srecord(const std::string& name, uint32_t crc) {
    state.srecord = name;
    state.srecord_crc = crc;
}
void run_log_set_serial(const std::string& text) {
    state.serial = text;
}

std::string run_log_line(int32_t exit_code) {
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - state.start_steady);
    // A fixed field order on one line ending in a newline, so append_line writes each run as a
    // single line.
    return "{\"start\":\"" + utc_text(state.start) +
           "\",\"program_folder\":" + json_string(program_dir()) +
           ",\"script\":" + optional_string(state.script) +
           ",\"interface\":" + optional_string(state.interface) +
           ",\"port\":" + optional_string(state.port) +
           ",\"module\":" + optional_string(state.module) +
           ",\"srecord\":" + optional_string(state.srecord) +
           ",\"srecord_crc\":" + crc_text(state.srecord_crc) +
           ",\"serial\":" + optional_string(state.serial) +
           ",\"exit_code\":" + std::to_string(exit_code) +
           ",\"duration_ms\":" + std::to_string(duration.count()) + "}\n";
}

bool run_log_enabled() {
    const char* path = std::getenv(RUN_LOG_VARIABLE);
    // A set but empty variable leaves the log off.
    return path != nullptr && *path != '\0';
}

void run_log_finish(int32_t exit_code) {
    if (!run_log_enabled()) {
        return;
    }
    const char* path = std::getenv(RUN_LOG_VARIABLE);
    // A failure gets a single stderr line. run_log_finish returns nothing, so the run's exit code
    // is not changed by it.
    if (!append_line(path, run_log_line(exit_code))) {
        std::fprintf(stderr, "vantrel: cannot append to the run log %s: %s\n", path,
                     append_error_text(errno).c_str());
    }
}

void run_log_reset() {
    // A fresh state also takes new start times, as its initialisers read the clocks.
    state = TRunLogState{};
}

const TStateReset STATE_RESET(TResetLayer::SHELL, "shell/run_log", run_log_reset);
