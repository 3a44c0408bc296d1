// Test peers for the printer link: a pseudo-terminal standing in for the port device, and a
// scripted printer on it that decodes the host's frames into command blocks and answers each
// through a function of the test (canned replies, no printer model).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A pseudo-terminal in raw mode; the slave side is the device the library opens.
class TPtyPort {
public:
    TPtyPort();
    ~TPtyPort();
    TPtyPort(const TPtyPort&) = delete;
    TPtyPort& operator=(const TPtyPort&) = delete;

    const std::string& path() const { return path_; }
    int master() const { return master_; }
    // Up to count bytes, waiting at most timeout_ms for each next piece.
    std::vector<uint8_t> read_bytes(size_t count, int timeout_ms);
    void write_bytes(const std::vector<uint8_t>& bytes);
    // Waits (up to 2 s) until the host side has at least count bytes to read.
    bool wait_for_host_input(size_t count);
    // The device goes away: later writes by the host fail.
    void hang_up();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

struct TReceivedCommand {
    std::array<uint8_t, 8> block{};
    std::vector<uint8_t> image;  // the bytes following an image-data command
};

struct TReceivedFrame {
    uint16_t length = 0;
    uint8_t flag = 0;
};

// The 12-byte reply to a command: a header, the command's first four bytes and a big-endian
// value in bytes 4..7.
std::vector<uint8_t> reply_to(const TReceivedCommand& command, uint32_t value = 0);

class TScriptedPrinter {
public:
    // Returns the bytes to send back for a command (none for no reply).
    using TResponder = std::function<std::vector<uint8_t>(const TReceivedCommand&)>;

    explicit TScriptedPrinter(TResponder responder);
    ~TScriptedPrinter();

    const std::string& path() const { return port_.path(); }
    std::vector<TReceivedCommand> commands();
    // Waits (up to 2 s) until at least count commands have arrived; commands without a reply
    // may still be on their way when the host's call returns.
    std::vector<TReceivedCommand> wait_for_commands(size_t count);
    std::vector<TReceivedFrame> frames();
    // Sends bytes unasked (a reply the printer finishes late) and waits until the host can read
    // them.
    bool send_late(const std::vector<uint8_t>& bytes);
    // The printer goes away: the host's next read or write fails. Safe to call from the
    // responder.
    void hang_up() { port_.hang_up(); }

private:
    void serve();
    void consume(uint8_t byte);
    void command_complete();

    TPtyPort port_;
    TResponder responder_;
    std::mutex mutex_;
    std::vector<TReceivedCommand> commands_;
    std::vector<TReceivedFrame> frames_;
    std::atomic<bool> running_{true};
    std::thread thread_;
    // Frame decoding: 0 sync, 1 length high, 2 length low, 3 flag, 4 payload.
    int state_ = 0;
    uint16_t length_ = 0;
    uint16_t payload_left_ = 0;
    TReceivedCommand pending_;
    size_t block_fill_ = 0;
    uint32_t image_left_ = 0;
};

// Register values and a record of register writes, answering like a printer that accepts every
// command: group commands are echoed, reads return the stored value, writes are stored.
struct TFakeRegisters {
    std::mutex mutex;
    std::array<uint32_t, 256> status{};  // group 0x80 by address
    uint8_t temperature = 25;
    std::array<uint8_t, 32> nvram{};  // group 0x83 as a byte image, big-endian words
    std::vector<std::array<uint8_t, 8>> writes;

    std::vector<uint8_t> answer(const TReceivedCommand& command);
    void set_nvram_word(uint8_t address, uint16_t value);
    uint16_t nvram_word(uint8_t address);
};
