/*
 * Plays the printer side of the link tests on a pseudo-terminal: TPtyPort owns its master and
 * slave ends, and TScriptedPrinter reads the master on its own thread, decodes the host's frames
 * into 8-byte command blocks plus any announced image bytes, and writes back whatever its
 * responder returns. Decoded frames and commands sit under a mutex, so the test thread can copy
 * them while the printer thread appends. TFakeRegisters is one such responder, keeping register
 * values and recorded writes behind its own mutex.
 */
#include "tests/thermlink/scripted_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

TPtyPort::TPtyPort() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    // Raw mode keeps the terminal from echoing or rewriting the binary frames passing between the
    // ends.
    tcgetattr(slave_, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave_, TCSANOW, &mode);
}

TPtyPort::~TPtyPort() {
    hang_up();
}

std::vector<uint8_t> TPtyPort::read_bytes(size_t count, int timeout_ms) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    while (bytes.size() < count) {
        pollfd entry{master_, POLLIN, 0};
        if (poll(&entry, 1, timeout_ms) <= 0) {
            break;
        }
        // Each read is capped at the bytes still wanted, so nothing beyond count is taken off the
        // pty; a time-out, error or end of input ends the loop early with fewer bytes.
        const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

void TPtyPort::write_bytes(const std::vector<uint8_t>& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("pseudo-terminal write failed");
    }
}

bool TPtyPort::wait_for_host_input(size_t count) {
    for (int i = 0; i < 200; ++i) {
        int waiting = 0;
        // FIONREAD on the slave counts the bytes the host can read; 200 tries 10 ms apart give
        // about 2 s.
        if (ioctl(slave_, FIONREAD, &waiting) == 0 && static_cast<size_t>(waiting) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void TPtyPort::hang_up() {
    if (master_ >= 0) {
        close(master_);
    }
    if (slave_ >= 0) {
        close(slave_);
    }
    // Both descriptors go to -1, so a second call, as the destructor makes after an explicit
    // hang-up, closes nothing twice.
    master_ = slave_ = -1;
}

std::vector<uint8_t> reply_to(const TReceivedCommand& command, uint32_t value) {
    const auto& b = command.block;
    return {0xA5,
            0x00,
            0x09,
            0x50,
            b[0],
            b[1],
            b[2],
            b[3],
            static_cast<uint8_t>(value >> 24),
            static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

// thread_ is declared after port_, responder_, mutex_ and the two records, so those exist before
// serve() starts.
TScriptedPrinter::TScriptedPrinter(TResponder responder)
    : responder_(std::move(responder)), thread_([this] { serve(); }) {}

TScriptedPrinter::~TScriptedPrinter() {
    running_ = false;
    thread_.join();
}

std::vector<TReceivedCommand> TScriptedPrinter::commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<TReceivedCommand> TScriptedPrinter::wait_for_commands(size_t count) {
    for (int i = 0; i < 200 && commands().size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return commands();
}

std::vector<TReceivedFrame> TScriptedPrinter::frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

bool TScriptedPrinter::send_late(const std::vector<uint8_t>& bytes) {
    port_.write_bytes(bytes);
    return port_.wait_for_host_input(bytes.size());
}

void TScriptedPrinter::serve() {
    uint8_t buffer[4096];
    while (running_) {
        pollfd entry{port_.master(), POLLIN, 0};
        // Once hang_up has closed the master, the loop only idles until the destructor clears
        // running_.
        if (port_.master() < 0 || poll(&entry, 1, 10) <= 0 || !(entry.revents & POLLIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const ssize_t n = read(port_.master(), buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            consume(buffer[i]);
        }
    }
}

// Example: A5 00 09 50 followed by eight bytes records a frame with L = 9 and flag 0x50, then
// counts down the eight payload bytes back to the sync state.
void TScriptedPrinter::consume(uint8_t byte) {
    switch (state_) {
        case 0:
            state_ = byte == 0xA5 ? 1 : 0;
            return;
        case 1:
            length_ = static_cast<uint16_t>(byte << 8);
            state_ = 2;
            return;
        case 2:
            length_ = static_cast<uint16_t>(length_ | byte);
            state_ = 3;
            return;
        case 3: {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back({length_, byte});
            // L counts the flag byte, so L = 1 carries no payload and decoding returns to looking
            // for sync.
            payload_left_ = static_cast<uint16_t>(length_ - 1);
            state_ = payload_left_ > 0 ? 4 : 0;
            return;
        }
        default:
            break;
    }
    if (--payload_left_ == 0) {
        state_ = 0;
    }
    // Payload bytes fill the pending block across frame boundaries; once an image command's block
    // is complete, the following bytes go to its image until the announced count is reached.
    if (image_left_ > 0) {
        pending_.image.push_back(byte);
        if (--image_left_ == 0) {
            command_complete();
        }
        return;
    }
    pending_.block[block_fill_++] = byte;
    if (block_fill_ < pending_.block.size()) {
        return;
    }
    block_fill_ = 0;
    const auto& b = pending_.block;
    const bool image_command = b[0] == 0x81 && b[1] == 0 && b[2] == 3;
    // The image length is little-endian in bytes 4..7: 00 10 00 00 announces 4096 image bytes.
    image_left_ = image_command ? uint32_t{b[4]} | uint32_t{b[5]} << 8 | uint32_t{b[6]} << 16 |
                                      uint32_t{b[7]} << 24
                                : 0;
    if (image_left_ == 0) {
        command_complete();
    }
}

void TScriptedPrinter::command_complete() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(pending_);
    }
    // The responder runs outside the lock, so it may call commands() or hang_up(); an empty reply
    // or a closed master sends nothing.
    const std::vector<uint8_t> reply = responder_(pending_);
    if (!reply.empty() && port_.master() >= 0) {
        port_.write_bytes(reply);
    }
    pending_ = {};
}

std::vector<uint8_t> TFakeRegisters::answer(const TReceivedCommand& command) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto& b = command.block;
    const uint8_t group = b[0];
    const uint8_t op = b[1];
    const uint8_t kind = b[2];
    const uint8_t address = b[3];
    // Commands with byte 2 equal to 2 get no reply; other non-read commands get an echo with value
    // 0, and with byte 1 of 0x80 or 0x82 they are also recorded, group 0x83 storing byte 4, and
    // byte 5 for 0x82, in nvram.
    if (kind == 2) {
        return {};
    }
    if (kind != 0x81) {
        if (op == 0x80 || op == 0x82) {
            writes.push_back(b);
            if (group == 0x83 && address < nvram.size()) {
                nvram[address] = b[4];
                if (op == 0x82 && address + 1u < nvram.size()) {
                    nvram[address + 1] = b[5];
                }
            }
        }
        return reply_to(command);
    }
    uint32_t value = 0;
    if (group == 0x80) {
        value = status[address];
    } else if (group == 0x81) {
        value = temperature;
    } else if (group == 0x83) {
        // Example: op 0x83 at address 4 with nvram bytes 12 34 reads 0x1234, and the shift below
        // places it as 12 34 00 00 in reply bytes 8..11.
        const int width = op == 0x81 ? 1 : op == 0x83 ? 2 : 4;
        for (int i = 0; i < width && address + i < 32; ++i) {
            value = value << 8 | nvram[address + i];
        }
    }
    // The value sits left-aligned in bytes 4..7, as the library reads it from byte 4 on.
    const int width = op == 0x81 ? 1 : op == 0x83 ? 2 : 4;
    return reply_to(command, value << (8 * (4 - width)));
}

void TFakeRegisters::set_nvram_word(uint8_t address, uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    // High byte at address and low byte at address + 1, matching the big-endian reads in answer.
    nvram[address] = static_cast<uint8_t>(value >> 8);
    nvram[address + 1] = static_cast<uint8_t>(value);
}

uint16_t TFakeRegisters::nvram_word(uint8_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<uint16_t>(nvram[address] << 8 | nvram[address + 1]);
}
