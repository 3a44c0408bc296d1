/*
 * Turns the library's status codes into log texts and error flags, and keeps the log's lines. Each
 * line gets a time stamp from the replaceable time source and goes in where the newest
 * call-and-status pair stays on top, then the listener runs. save() writes the kept lines to a
 * file it opens without blocking.
 */
#include "thermdiag/diag_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

// Highest code with its own text; STATUS_TEXTS is indexed by the code itself, so it holds
// MAX_STATUS_CODE + 1 entries.
constexpr size_t MAX_STATUS_CODE = 21;

const std::array<std::string, MAX_STATUS_CODE + 1> STATUS_TEXTS{
    "     Function status SUCCESS",
    "     Function status INTERNAL PRINTER ERROR",
    "     Function status OUT OF PAPER",
    "     Function status COMMUNICATION ERROR",
    "     Function status PRINTER IS NOT READY",
    "     Function status INCORRECT PARAMETER",
    "     Function status PORT NOT OPEN",
    "     Function status CANNOT OPEN PORT",
    "     Function status DEVICE ALREADY OPEN",
    "     Function status DEVICE NOT CONNECTED",
    "     Function status PRINTER COMMAND TIMEOUT",
    "     Function status PRINTER INTERNAL ERROR",
    "     Function status PRINTER HEAD UP",
    "     Function status PRINTER TEMPERATURE OUT OF RANGE",
    "     Function status LAST STRIP WARNING",
    "     Function status PRINTER NOT CALIBRATED",
    "     Function status HEAD RESISTANCE IS OUT OF RANGE",
    "     Function status SMART CARD NOT PRESENT",
    "     Function status SMART CARD READ ERROR",
    "     Function status SMART CARD INVALID",
    "     Function status SMART CARD OUT OF MEDIA",
    "     Function status PRINTER CUTTER NOT HOME",
};
const std::string UNKNOWN_STATUS_TEXT = "     Function status UNKNOWN ERROR";

constexpr int SUCCESS = 0;
// Index 14 of STATUS_TEXTS is the LAST STRIP WARNING line; is_error_status() treats it, like
// SUCCESS, as no error.
constexpr int LAST_STRIP_WARNING = 14;

// The code as the 16-bit signed value the library's status is.
int as_status(int code) {
    // Keeps the low 16 bits and reads them as signed: 0x10003 gives 3, and 0xFFFF gives -1, which
    // status_text() answers with the unknown text.
    return static_cast<int16_t>(static_cast<uint16_t>(code));
}

std::tm local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts;
}

std::string time_stamp(const std::tm& time) {
    char text[16];
    // The % 100 keeps each field to two digits, so "hh:mm:ss  " and its NUL (11 bytes) always fit
    // the 16-byte buffer.
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d  ", time.tm_hour % 100, time.tm_min % 100,
                  time.tm_sec % 100);
    return text;
}

bool write_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write counts as failure, so the loop cannot spin forever; only a write cut
        // short by a signal is retried.
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

const std::string& status_text(int code) {
    const int status = as_status(code);
    if (status < 0 || status > static_cast<int>(MAX_STATUS_CODE)) {
        return UNKNOWN_STATUS_TEXT;
    }
    return STATUS_TEXTS[static_cast<size_t>(status)];
}

bool is_error_status(int code) {
    const int status = as_status(code);
    return status != SUCCESS && status != LAST_STRIP_WARNING;
}

TDiagLog::TDiagLog() : time_source_(local_time_now) {}

void TDiagLog::add_log_line(const std::string& text) {
    std::string line = time_stamp(time_source_()) + text;
    if (lines_.size() < 2) {
        lines_.push_back(std::move(line));
    } else {
        // With A and its status As logged, [A, As] becomes [B, A, As] (count 2, even, top) and
        // then [B, Bs, A, As] (count 3, odd, second).
        const size_t position = lines_.size() % 2 == 0 ? 0 : 1;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(position), std::move(line));
    }
    if (listener_) {
        listener_(*this);
    }
}

void TDiagLog::log_status(int code) {
    // The flag is set before the insertion because the listener runs inside add_log_line() and
    // reads it while repainting; it is cleared right after, so later plain lines are not painted
    // red.
    error_line_pending_ = is_error_status(code);
    add_log_line(status_text(code));
    error_line_pending_ = false;
}

void TDiagLog::clear() {
    lines_.clear();
    if (listener_) {
        listener_(*this);
    }
}

TSaveLogResult TDiagLog::save(const std::string& path) const {
    // Non-blocking open: a named pipe without a reader is refused instead of waiting for one.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return TSaveLogResult::CANNOT_OPEN;
    }
    for (const std::string& line : lines_) {
        if (!write_all(fd, line + "\r\n")) {
            close(fd);
            return TSaveLogResult::WRITE_ERROR;
        }
    }
    // close() is checked too, since a write error can first show when the file is closed; a failed
    // line write closes the file and leaves what was written so far.
    return close(fd) == 0 ? TSaveLogResult::SAVED : TSaveLogResult::WRITE_ERROR;
}
