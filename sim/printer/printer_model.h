// The MX-7310 thermal strip printer as the host sees it on its parallel port: a pure state
// machine with no I/O and no clock of its own. Bytes from the host go in through receive(); what
// the printer sends back comes out as a list of replies, each with the time the printer is busy
// before sending it. The caller (TPrinterSim, or a test) supplies the current time in seconds.
//
// Wire format understood here:
// - Frames: 0xA5, length high, length low, flag (0x50 last, 0x60 more), length-1 payload bytes;
//   length counts the flag plus the payload and is 2..650. Bytes outside a frame are skipped until
//   the next 0xA5. The payloads of consecutive frames form one stream of 8-byte command blocks;
//   the image-data command is followed in that stream by its image bytes. The frame flags are
//   recorded but not needed to find the end of a command, since the blocks have a fixed size and
//   the image command carries its byte count.
// - Command block: group, operation, kind (3 reply expected, 0x81 register read, 2 no reply),
//   register address, 4 data bytes. Replies are 12 bytes: a 4-byte header (0xA5, 0x00, 0x09,
//   0x50, shaped like a frame header) and the 8-byte block: the command's first four bytes and the
//   data (for reads: the value, big-endian, from byte 4).
//
// Registers: group 0x80 error word (0), system status (2), system state (4), function status (5);
// group 0x81 head temperature (1); group 0x83 the 32-byte NVRAM image (media cycles at 0, firmware
// version at 12, head resistance 14, duty cycle 16, strobe time on 18, step offset 20, grey level
// 21, serial digits 22..31). NVRAM registers are a working copy: "load" (0x83/0) refreshes it from
// the stored NVRAM, "commit" (0x83/1) stores it.
//
// Error word bits: 0 command timeout, 1 internal error, 2 out of paper, 3 head up, 4..7 smart card,
// 8 communication error, 9 communication error, 10 temperature out of range, 11 internal printer
// error, 12/13 cutter not home, 14 internal error, 15 last strip warning. Injected bits stay until
// cleared; bits the printer raises itself (communication, unknown command) are cleared by reading
// the error word; bits 2, 10 and 15 follow the printer's state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t PRINTER_FRAME_SYNC = 0xA5;
constexpr uint8_t PRINTER_BLOCK_LAST = 0x50;
constexpr uint8_t PRINTER_BLOCK_MORE = 0x60;
constexpr uint16_t PRINTER_MAX_FRAME_LENGTH = 650;
constexpr uint32_t PRINTER_STRIP_WIDTH = 448;
constexpr uint32_t PRINTER_MAX_STRIP_LINES = 1792;
constexpr size_t PRINTER_NVRAM_SIZE = 32;

// Error word bits the printer raises by itself.
constexpr uint16_t PRINTER_ERR_INTERNAL = 1u << 1;
constexpr uint16_t PRINTER_ERR_OUT_OF_PAPER = 1u << 2;
constexpr uint16_t PRINTER_ERR_COMMUNICATION = 1u << 8;
constexpr uint16_t PRINTER_ERR_TEMPERATURE = 1u << 10;
constexpr uint16_t PRINTER_ERR_LAST_STRIP = 1u << 15;

using TPrinterNvramImage = std::array<uint8_t, PRINTER_NVRAM_SIZE>;

struct TPrinterSimConfig {
    std::string nvram_path;           // stored NVRAM; empty keeps it in memory only
    double ambient_celsius = 25.0;    // head temperature at rest
    double max_celsius = 70.0;        // above this the printer reports bit 10 and refuses to print
    double cooling_seconds = 20.0;    // time constant of the head's cooling towards ambient
    double celsius_per_level = 3e-7;  // heating per unit of printed level (a full black strip: ~15)
    uint32_t strips_in_roll = 10000;  // strips left before out of paper
    uint32_t print_us_per_line = 50;  // printing time
    uint32_t commit_ms = 100;         // time to store the NVRAM
};

// Defaults of a calibrated nominal head.
TPrinterNvramImage printer_default_nvram();

struct TPrinterReply {
    uint32_t busy_us = 0;  // the printer works this long before the reply goes out
    std::vector<uint8_t> bytes;
};

struct TPrintedStrip {
    std::vector<uint8_t> levels;  // as received: lines x 448 heat levels
    bool test_image = false;
};

// Faults a test can inject; counts apply to the next replies, -1 means always.
struct TPrinterFaults {
    uint16_t error_bits = 0;  // injected into the error word until cleared
    int drop_replies = 0;     // replies not sent at all
    int short_replies = 0;    // replies cut to 11 bytes
};

class TPrinterModel {
public:
    explicit TPrinterModel(TPrinterSimConfig config = {});

    // Feeds host bytes; appends the printer's replies in the order they go out.
    void receive(const uint8_t* data, size_t size, double now_seconds,
                 std::vector<TPrinterReply>& replies);
    // The reset pulse on the port's control register.
    void hardware_reset();

    TPrinterFaults& faults() { return faults_; }
    const std::vector<TPrintedStrip>& printed() const { return printed_; }
    const TPrinterNvramImage& nvram_registers() const { return registers_; }
    const TPrinterNvramImage& stored_nvram() const { return stored_; }
    double temperature(double now_seconds);
    void set_ambient(double celsius, double now_seconds);
    uint16_t error_word(double now_seconds);
    bool last_strip_warning_enabled() const { return warn_last_strip_; }
    uint32_t strips_left() const { return strips_left_; }
    uint32_t frames_received() const { return frames_; }
    uint32_t frames_flagged_last() const { return frames_last_; }
    uint32_t bytes_skipped() const { return skipped_; }
    uint32_t resets() const { return resets_; }

private:
    void consume_frame_byte(uint8_t byte, double now, std::vector<TPrinterReply>& replies);
    void consume_payload_byte(uint8_t byte, double now, std::vector<TPrinterReply>& replies);
    void execute(double now, std::vector<TPrinterReply>& replies);
    bool execute_status(uint32_t& value, double now);
    bool execute_print(uint32_t& busy_us, uint32_t& value, double now);
    bool execute_nvram(uint32_t& busy_us, uint32_t& value);
    bool read_nvram_register(uint8_t op, uint8_t address, uint32_t& value) const;
    bool write_nvram_register(uint8_t op, uint8_t address);
    uint32_t print_strip(std::vector<uint8_t> levels, bool test_image, double now);
    void reply(uint32_t busy_us, uint32_t value, bool has_value,
               std::vector<TPrinterReply>& replies);
    void load_stored_nvram();
    void save_stored_nvram() const;
    void cool(double now);

    TPrinterSimConfig config_;
    TPrinterFaults faults_;
    TPrinterNvramImage stored_{};
    TPrinterNvramImage registers_{};
    uint16_t raised_errors_ = 0;
    bool warn_last_strip_ = false;
    uint32_t strips_left_;
    double excess_celsius_ = 0.0;
    double last_time_ = 0.0;

    // Frame reassembly.
    enum class TFrameState { SYNC, LENGTH_HIGH, LENGTH_LOW, FLAG, PAYLOAD };
    TFrameState frame_state_ = TFrameState::SYNC;
    uint16_t frame_length_ = 0;
    uint16_t frame_left_ = 0;
    // Command stream.
    std::array<uint8_t, 8> block_{};
    size_t block_fill_ = 0;
    uint32_t image_expected_ = 0;
    bool receiving_image_ = false;
    bool image_overflow_ = false;
    std::vector<uint8_t> image_;
    bool image_ready_ = false;

    std::vector<TPrintedStrip> printed_;
    uint32_t frames_ = 0;
    uint32_t frames_last_ = 0;
    uint32_t skipped_ = 0;
    uint32_t resets_ = 0;
};
