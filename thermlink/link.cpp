#include "thermlink/link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/state_reset.h"
#include "thermlink/thermlink.h"

namespace {

constexpr int INVALID_HANDLE = -1;
constexpr uint64_t DEVICE_RETRY_PAUSE_US = 1000;
// A device that keeps talking is not read for ever before a transfer.
constexpr size_t STALE_INPUT_LIMIT = 65536;

struct TLinkState {
    bool port_open = false;
    int port_handle = INVALID_HANDLE;
    int8_t port_number = 0;
    TPortTimeouts timeouts;
};

TLinkState& link() {
    static TLinkState instance;
    return instance;
}

// Device time-outs run on the real clock: they bound a wait for the device itself, which a
// virtual clock cannot speed up.
class TDeadline {
public:
    explicit TDeadline(int total_ms)
        : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms)) {}
    int remaining_ms() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// A device without poll support (the parallel printer driver) always reports itself ready; a short
// pause after "try again" keeps such a wait from spinning.
void pause_for_device() {
    clock_sleep_us(DEVICE_RETRY_PAUSE_US);
}

// Waits up to timeout_ms for the handle to become readable (POLLIN) or writable (POLLOUT).
bool wait_ready(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int result = poll(&entry, 1, timeout_ms);
        if (result >= 0 || errno != EINTR) {
            return result > 0;
        }
    }
}

// One read request with the port's time-outs; the number of bytes read, or -1 on an error.
ssize_t read_request(int fd, uint8_t* buffer, size_t size) {
    const TPortTimeouts& t = link().timeouts;
    const TDeadline total(t.read_total_multiplier_ms * static_cast<int>(size) +
                          t.read_total_constant_ms);
    size_t got = 0;
    while (got < size) {
        const int left = total.remaining_ms();
        const int wait = got == 0 ? left : std::min(left, t.read_interval_ms);
        if (left == 0 || !wait_ready(fd, POLLIN, wait)) {
            break;
        }
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return got > 0 ? static_cast<ssize_t>(got) : -1;
        } else {
            pause_for_device();
        }
    }
    return static_cast<ssize_t>(got);
}

// Drops the bytes the device has already sent without waiting for more: a late reply to an
// earlier command, or the rest of one cut short by its time-out.
void discard_stale_input(int fd) {
    uint8_t buffer[256];
    size_t dropped = 0;
    while (dropped < STALE_INPUT_LIMIT) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            dropped += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

// One write request with the port's time-outs; true when every byte went out.
bool write_request(int fd, const uint8_t* data, size_t size) {
    const TPortTimeouts& t = link().timeouts;
    const TDeadline total(t.write_total_multiplier_ms * static_cast<int>(size) +
                          t.write_total_constant_ms);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = write(fd, data + sent, size - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pause_for_device();
        const int left = total.remaining_ms();
        if (left == 0 || !wait_ready(fd, POLLOUT, left)) {
            return false;
        }
    }
    return true;
}

// The port's time-outs are kept by read_request and write_request; what the device itself needs
// is raw mode when it is a terminal (the simulator's pseudo-terminal), so that bytes pass through
// untouched. Like the time-outs, its outcome is not checked.
void prepare_port(int fd) {
    termios mode{};
    if (isatty(fd) && tcgetattr(fd, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(fd, TCSANOW, &mode);
    }
}

uint16_t check_link() {
    if (!link().port_open) {
        return STATUS_PORT_NOT_OPEN;
    }
    if (link().port_handle == INVALID_HANDLE) {
        return STATUS_CANNOT_OPEN_PORT;
    }
    return STATUS_SUCCESS;
}

}  // namespace

void set_port_timeouts(const TPortTimeouts& timeouts) {
    link().timeouts = timeouts;
}

std::string printer_port_device(int number) {
    const std::string variable = "THERMLINK_LPT" + std::to_string(number);
    const char* named = ::secure_getenv(variable.c_str());
    if (named != nullptr && *named != '\0') {
        return named;
    }
    return "/dev/lp" + std::to_string(number - 1);
}

bool printer_port_exists(int number) {
    struct stat info {};
    return stat(printer_port_device(number).c_str(), &info) == 0;
}

uint16_t open_printer_port(int8_t number) {
    TLinkState& s = link();
    if (s.port_open) {
        return STATUS_DEVICE_ALREADY_OPEN;
    }
    const std::string device = printer_port_device(number);
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return STATUS_CANNOT_OPEN_PORT;
    }
    prepare_port(fd);
    s.port_handle = fd;
    s.port_number = number;
    s.port_open = true;
    return STATUS_SUCCESS;
}

uint16_t close_printer_port() {
    if (!link().port_open) {
        return STATUS_PORT_NOT_OPEN;
    }
    link_reset();
    return STATUS_SUCCESS;
}

uint16_t fail_closing_port(uint16_t status) {
    close_printer_port();
    return status;
}

bool printer_port_is_open() {
    return link().port_open;
}

int8_t printer_port_number() {
    return link().port_number;
}

void busy_wait_ms(uint32_t ms) {
    clock_busy_wait_us(static_cast<uint64_t>(ms) * 1000);
}

uint16_t send_frames(const uint8_t* data, size_t length) {
    if (!link().port_open) {
        return STATUS_PORT_NOT_OPEN;
    }
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (link().port_handle == INVALID_HANDLE) {
        return STATUS_CANNOT_OPEN_PORT;
    }
    discard_stale_input(link().port_handle);
    // The flag turns to BLOCK_LAST only once fewer than a full payload remain, so a remainder of
    // exactly one full payload still goes out flagged BLOCK_MORE.
    size_t block_length = length <= MAX_BLOCK_PAYLOAD ? length + 1 : MAX_BLOCK_PAYLOAD + 1;
    uint8_t flag = length <= MAX_BLOCK_PAYLOAD ? BLOCK_LAST : BLOCK_MORE;
    uint8_t frame[MAX_BLOCK_PAYLOAD + 4];
    size_t sent = 0;
    while (sent < length) {
        const size_t payload = block_length - 1;
        frame[0] = FRAME_SYNC;
        frame[1] = static_cast<uint8_t>(block_length >> 8);
        frame[2] = static_cast<uint8_t>(block_length & 0xFF);
        frame[3] = flag;
        std::memcpy(frame + 4, data + sent, payload);
        if (!write_request(link().port_handle, frame, block_length + 3)) {
            return STATUS_COMMUNICATION_ERROR;
        }
        sent += payload;
        const size_t remaining = length - sent;
        if (remaining < payload) {
            block_length = remaining + 1;
            flag = BLOCK_LAST;
        }
    }
    return STATUS_SUCCESS;
}

uint16_t receive_reply(uint8_t* destination, size_t count, int attempts) {
    const uint16_t status = check_link();
    if (status != STATUS_SUCCESS) {
        return status;
    }
    uint8_t reply[REPLY_SIZE];
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const ssize_t got = read_request(link().port_handle, reply, REPLY_SIZE);
        if (got >= 0 && static_cast<size_t>(got) == count + REPLY_HEADER_SIZE) {
            std::memcpy(destination, reply + REPLY_HEADER_SIZE, count);
            return STATUS_SUCCESS;
        }
        if (attempt < attempts) {
            busy_wait_ms(REPLY_RETRY_MS);
        }
    }
    return STATUS_COMMUNICATION_ERROR;
}

uint16_t exchange_command(uint8_t (&block)[COMMAND_BLOCK_SIZE], int attempts) {
    const uint16_t status = send_frames(block, COMMAND_BLOCK_SIZE);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return receive_reply(block, COMMAND_BLOCK_SIZE, attempts);
}

void link_reset() {
    TLinkState& s = link();
    if (s.port_handle != INVALID_HANDLE) {
        close(s.port_handle);
    }
    s.port_handle = INVALID_HANDLE;
    s.port_open = false;
}

const TStateReset STATE_RESET(TResetLayer::THERMLINK, "thermlink/link", link_reset);
