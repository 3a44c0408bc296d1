/*
 * Serves the printer model on a pseudo-terminal. start() creates the master/slave pair, makes the
 * slave raw, opens a wake pipe and runs serve() on one thread. serve() polls the master and the
 * pipe and reads host bytes. take_input() trims them to the disconnect limit, and handle_input()
 * runs the model under the mutex, then writes each reply after its busy time. stop() ends the
 * thread through running_ and a pipe byte, then closes every descriptor. disconnect() only raises
 * a flag; the serving thread itself closes the terminal.
 */
#include "sim/printer/printer_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Poll timeout, which bounds how late the thread sees running_, stalled_ or disconnect_requested_
// change; it is also the idle sleep while the terminal is closed.
constexpr int POLL_INTERVAL_MS = 20;
constexpr size_t READ_CHUNK = 65536;

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool make_raw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return false;
    }
    // Raw mode turns off echo, line editing and CR/LF translation, so frame bytes such as 0x0D or
    // 0xA5 reach the master unchanged. VMIN 1 with VTIME 0 makes slave reads block until a byte is
    // there.
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

TPrinterSim::TPrinterSim(TPrinterSimConfig config) : model_(std::move(config)) {}

TPrinterSim::~TPrinterSim() {
    stop();
}

double TPrinterSim::now_seconds() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

bool TPrinterSim::start(std::string& error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        stop();
        return false;
    }
    device_path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The pipe's read end is polled beside the master, so stop() can end a poll before its
    // timeout.
    if (slave_ < 0 || !make_raw(slave_) || pipe2(wake_, O_CLOEXEC) != 0) {
        error = std::string("cannot set up ") + name + ": " + std::strerror(errno);
        stop();
        return false;
    }
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void TPrinterSim::stop() {
    // exchange() lets only the first stop() send the wake byte. A second call, from the
    // destructor, only finds nothing to join and descriptors already at -1.
    if (running_.exchange(false) && wake_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] ssize_t ignored = ::write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    close_fd(master_);
    close_fd(slave_);
    close_fd(wake_[0]);
    close_fd(wake_[1]);
}

void TPrinterSim::disconnect() {
    disconnect_requested_ = true;
    // Returns once serve() has closed the terminal and cleared the flag, or at once when the
    // thread is not running or the master is already closed.
    while (running_ && master_ >= 0 && disconnect_requested_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TPrinterSim::serve() {
    std::vector<uint8_t> buffer(READ_CHUNK);
    while (running_) {
        if (disconnect_requested_) {
            close_fd(slave_);
            close_fd(master_);
            disconnect_requested_ = false;
        }
        if (master_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
            continue;
        }
        // While stalled the master is polled for no events, so nothing is read; host writes fill
        // the terminal's buffer and then block.
        pollfd fds[2] = {{master_, stalled_ ? short{0} : short{POLLIN}, 0}, {wake_[0], POLLIN, 0}};
        // The wake byte is never drained; after it running_ is false and the loop ends.
        if (::poll(fds, 2, POLL_INTERVAL_MS) <= 0 || (fds[1].revents & POLLIN) != 0) {
            continue;
        }
        // Events without POLLIN, such as a hang-up, would make poll return at once; the sleep
        // keeps that from spinning.
        if ((fds[0].revents & POLLIN) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
            continue;
        }
        const ssize_t got = ::read(master_, buffer.data(), buffer.size());
        if (got > 0) {
            take_input(buffer.data(), static_cast<size_t>(got));
        }
    }
}

void TPrinterSim::take_input(const uint8_t* data, size_t size) {
    size_t taken = size;
    // Example: a limit of 100, 90 bytes already read and 20 arriving give taken = 10. The other 10
    // are dropped and the next loop closes the terminal.
    if (disconnect_after_ != 0 && bytes_read_ + size > disconnect_after_) {
        taken = static_cast<size_t>(disconnect_after_ - std::min(bytes_read_, disconnect_after_));
        disconnect_requested_ = true;
    }
    bytes_read_ += taken;
    if (taken > 0) {
        handle_input(data, taken);
    }
}

void TPrinterSim::handle_input(const uint8_t* data, size_t size) {
    std::vector<TPrinterReply> replies;
    {
        // Only the model call holds the lock, so with_model() is not blocked during the busy
        // sleeps and writes.
        std::lock_guard<std::mutex> lock(mutex_);
        model_.receive(data, size, now_seconds(), replies);
    }
    for (const TPrinterReply& reply : replies) {
        // Replies go out in order, and each sleep delays every later reply.
        if (reply.busy_us != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(reply.busy_us));
        }
        write_all(reply.bytes.data(), reply.bytes.size());
    }
}

void TPrinterSim::write_all(const uint8_t* data, size_t size) {
    // Partial writes advance the pointer and EINTR retries. Any other error, a zero write or
    // stopping gives up on the rest of the reply.
    while (size > 0 && running_) {
        const ssize_t put = ::write(master_, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
}
