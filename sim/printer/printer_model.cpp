/*
 * Turns the host's byte stream into printer behaviour: bytes are parsed into frames (sync byte,
 * big-endian two-byte length, block flag, payload), payload bytes fill a fixed-size command block,
 * and each full block is executed and answered through the caller's reply vector. An image-data
 * command diverts the following payload bytes into an image buffer until its announced count has
 * arrived, after which a print command turns that image into a printed strip. NVRAM exists twice:
 * stored_ is the persisted copy and registers_ the working copy, with load copying stored to
 * working and commit copying back and saving. Head heat decays exponentially through cool(), which
 * every temperature read and every strip runs first with the current time.
 */
#include "sim/printer/printer_model.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

// Command groups, matched against block byte 0.
constexpr uint8_t GROUP_STATUS = 0x80;
constexpr uint8_t GROUP_PRINT = 0x81;
constexpr uint8_t GROUP_NVRAM = 0x83;
constexpr uint8_t GROUP_TEST = 0x84;

// Block byte 2; only these two kinds get a full echoed reply, any other kind gets at most a
// busy-time reply with no bytes.
constexpr uint8_t KIND_COMMAND = 3;
constexpr uint8_t KIND_READ = 0x81;

// Operation codes in block byte 1; width_of maps them to 1, 2 or 4 value bytes.
constexpr uint8_t OP_WRITE_BYTE = 0x80;
constexpr uint8_t OP_READ_BYTE = 0x81;
constexpr uint8_t OP_WRITE_WORD = 0x82;
constexpr uint8_t OP_READ_WORD = 0x83;
constexpr uint8_t OP_READ_DWORD = 0x85;

// Operations inside the print group; a byte read (0x81) is also accepted there for the
// temperature.
constexpr uint8_t PRINT_IMAGE_DATA = 0;
constexpr uint8_t PRINT_MEASURE_TEMPERATURE = 1;
constexpr uint8_t PRINT_PRINT = 2;
constexpr uint8_t PRINT_END_WITH_WARNING = 3;
constexpr uint8_t PRINT_END_WITHOUT_WARNING = 4;
constexpr uint8_t NVRAM_LOAD = 0;
constexpr uint8_t NVRAM_COMMIT = 1;

// NVRAM fields the host may change; the counters, firmware version and serial are the printer's.
constexpr uint8_t NVRAM_WRITABLE_FIRST = 14;
// Inclusive range, so the writable bytes are 14 to 21, the head settings laid out by
// printer_default_nvram.
constexpr uint8_t NVRAM_WRITABLE_LAST = 21;

constexpr uint32_t TEMPERATURE_MEASURE_US = 2000;
constexpr uint32_t TEST_IMAGE_LINES = 64;
// Cap on buffered image bytes; bytes beyond it are counted but discarded and the image is refused.
constexpr size_t MAX_IMAGE_BYTES = size_t{PRINTER_MAX_STRIP_LINES} * PRINTER_STRIP_WIDTH;

// Returns 0 for any other code; callers pass only read or write ops, so that case is not reached
// from them.
unsigned width_of(uint8_t op) {
    switch (op) {
        case OP_READ_BYTE:
        case OP_WRITE_BYTE:
            return 1;
        case OP_READ_WORD:
        case OP_WRITE_WORD:
            return 2;
        case OP_READ_DWORD:
            return 4;
        default:
            return 0;
    }
}

// Reads width bytes most significant first, e.g. bytes 0x04 0x4C at offset 14 give 0x044C = 1100.
uint32_t get_be(const TPrinterNvramImage& image, size_t at, unsigned width) {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = (value << 8) | image[at + i];
    }
    return value;
}

// Writes the lowest byte last, e.g. put_be(image, 12, 2, 234) stores 0x00 at 12 and 0xEA at 13.
void put_be(TPrinterNvramImage& image, size_t at, unsigned width, uint32_t value) {
    for (unsigned i = 0; i < width; ++i) {
        image[at + width - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Every line carries the same ramp of levels from 0 up to 63 across the strip width.
std::vector<uint8_t> test_pattern() {
    std::vector<uint8_t> levels(size_t{TEST_IMAGE_LINES} * PRINTER_STRIP_WIDTH);
    for (size_t i = 0; i < levels.size(); ++i) {
        levels[i] = static_cast<uint8_t>((i % PRINTER_STRIP_WIDTH) * 64 / PRINTER_STRIP_WIDTH);
    }
    return levels;
}

}  // namespace

// Bytes 0 to 3 hold the print counter that print_strip increments, 12 and 13 the firmware version,
// 14 to 21 the host-writable settings, and 22 to 31 the serial.
TPrinterNvramImage printer_default_nvram() {
    TPrinterNvramImage image{};
    put_be(image, 12, 2, 234);   // firmware 2.34
    put_be(image, 14, 2, 1100);  // head resistance
    put_be(image, 16, 2, 4);     // duty cycle
    put_be(image, 18, 2, 952);   // strobe time on
    image[20] = 60;              // step offset
    image[21] = 32;              // grey level
    const uint8_t serial[10] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
    std::copy(std::begin(serial), std::end(serial), image.begin() + 22);
    return image;
}

TPrinterModel::TPrinterModel(TPrinterSimConfig config)
    : config_(std::move(config)), strips_left_(config_.strips_in_roll) {
    load_stored_nvram();
    registers_ = stored_;
}

// Uses the file only when it holds exactly one image; a missing, short or over-long file is
// replaced by the defaults, which are written back at once.
void TPrinterModel::load_stored_nvram() {
    stored_ = printer_default_nvram();
    if (config_.nvram_path.empty()) {
        return;
    }
    std::ifstream in(config_.nvram_path, std::ios::binary);
    TPrinterNvramImage image{};
    if (in.read(reinterpret_cast<char*>(image.data()), image.size()) && in.peek() == EOF) {
        stored_ = image;
    } else {
        save_stored_nvram();
    }
}

// Writes to a side file and renames it over the real one, so a failed write returns before the
// rename and leaves the previous file in place; the inner scope closes the stream before the
// rename.
void TPrinterModel::save_stored_nvram() const {
    if (config_.nvram_path.empty()) {
        return;
    }
    const std::string temporary = config_.nvram_path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stored_.data()), stored_.size());
        if (!out) {
            return;
        }
    }
    std::rename(temporary.c_str(), config_.nvram_path.c_str());
}

// All parser state lives in the model, so frames and blocks may be split across any number of
// calls.
void TPrinterModel::receive(const uint8_t* data, size_t size, double now_seconds,
                            std::vector<TPrinterReply>& replies) {
    for (size_t i = 0; i < size; ++i) {
        consume_frame_byte(data[i], now_seconds, replies);
    }
}

void TPrinterModel::consume_frame_byte(uint8_t byte, double now,
                                       std::vector<TPrinterReply>& replies) {
    switch (frame_state_) {
        case TFrameState::SYNC:
            if (byte == PRINTER_FRAME_SYNC) {
                frame_state_ = TFrameState::LENGTH_HIGH;
            } else {
                ++skipped_;
            }
            return;
        case TFrameState::LENGTH_HIGH:
            frame_length_ = static_cast<uint16_t>(byte << 8);
            frame_state_ = TFrameState::LENGTH_LOW;
            return;
        case TFrameState::LENGTH_LOW:
            frame_length_ |= byte;
            frame_state_ = TFrameState::FLAG;
            // A zero or oversized length raises a communication error and drops back to hunting
            // for the sync byte.
            if (frame_length_ == 0 || frame_length_ > PRINTER_MAX_FRAME_LENGTH) {
                raised_errors_ |= PRINTER_ERR_COMMUNICATION;
                frame_state_ = TFrameState::SYNC;
            }
            return;
        case TFrameState::FLAG:
            if (byte != PRINTER_BLOCK_LAST && byte != PRINTER_BLOCK_MORE) {
                raised_errors_ |= PRINTER_ERR_COMMUNICATION;
                frame_state_ = TFrameState::SYNC;
                return;
            }
            ++frames_;
            frames_last_ += byte == PRINTER_BLOCK_LAST ? 1 : 0;
            // The length counts the flag byte, so length 9 leaves 8 payload bytes and length 1
            // leaves none.
            frame_left_ = static_cast<uint16_t>(frame_length_ - 1);
            frame_state_ = frame_left_ == 0 ? TFrameState::SYNC : TFrameState::PAYLOAD;
            return;
        case TFrameState::PAYLOAD:
            consume_payload_byte(byte, now, replies);
            if (--frame_left_ == 0) {
                frame_state_ = TFrameState::SYNC;
            }
            return;
    }
}

void TPrinterModel::consume_payload_byte(uint8_t byte, double now,
                                         std::vector<TPrinterReply>& replies) {
    // Image bytes arrive through the normal frame parser, so an image may span many frames; each
    // one counts down image_expected_ even once the buffer is full.
    if (receiving_image_) {
        if (image_.size() < MAX_IMAGE_BYTES) {
            image_.push_back(byte);
        } else {
            image_overflow_ = true;
        }
        if (--image_expected_ == 0) {
            receiving_image_ = false;
            image_ready_ = !image_overflow_;
            raised_errors_ |= image_overflow_ ? PRINTER_ERR_COMMUNICATION : 0;
            // The image transfer is acknowledged only after its last byte, with no busy time.
            reply(0, 0, false, replies);
        }
        return;
    }
    // The fill index persists across frames, so a block may be split over several frames.
    block_[block_fill_++] = byte;
    if (block_fill_ == block_.size()) {
        block_fill_ = 0;
        execute(now, replies);
    }
}

void TPrinterModel::execute(double now, std::vector<TPrinterReply>& replies) {
    const uint8_t group = block_[0];
    const uint8_t op = block_[1];
    uint32_t busy_us = 0;
    uint32_t value = 0;
    bool known = false;
    // The image length is little-endian in bytes 4 to 7, e.g. 00 10 00 00 gives 4096; a count of
    // zero buffers nothing and is answered at once.
    if (group == GROUP_PRINT && op == PRINT_IMAGE_DATA) {
        image_expected_ = static_cast<uint32_t>(block_[4] | block_[5] << 8 | block_[6] << 16 |
                                                static_cast<uint32_t>(block_[7]) << 24);
        image_.clear();
        image_ready_ = false;
        image_overflow_ = false;
        receiving_image_ = image_expected_ != 0;
        if (receiving_image_) {
            return;
        }
        known = true;
    } else if (group == GROUP_STATUS) {
        known = execute_status(value, now);
    } else if (group == GROUP_PRINT) {
        known = execute_print(busy_us, value, now);
    } else if (group == GROUP_NVRAM) {
        known = execute_nvram(busy_us, value);
    } else if (group == GROUP_TEST && op == 0) {
        busy_us = print_strip(test_pattern(), true, now);
        known = true;
    }
    // An unknown command still gets its normal reply; only the internal error bit records it.
    if (!known) {
        raised_errors_ |= PRINTER_ERR_INTERNAL;
    }
    const uint8_t kind = block_[2];
    if (kind == KIND_COMMAND || kind == KIND_READ) {
        const bool is_read = op == OP_READ_BYTE || op == OP_READ_WORD || op == OP_READ_DWORD;
        reply(busy_us, value, is_read, replies);
    } else if (busy_us != 0) {
        replies.push_back(TPrinterReply{busy_us, {}});
    }
}

// Block byte 3 selects the status item. Reading item 0 returns the error word and clears the
// raised errors; fault bits and the paper and temperature bits are recomputed on every read.
bool TPrinterModel::execute_status(uint32_t& value, double now) {
    const uint8_t op = block_[1];
    if (op != OP_READ_BYTE && op != OP_READ_WORD) {
        return false;
    }
    switch (block_[3]) {
        case 0:
            value = error_word(now);
            raised_errors_ = 0;
            break;
        case 2:
            value = 0x0001;  // ready
            break;
        case 4:
            value = 1;  // idle
            break;
        case 5:
            value = 0;
            break;
        default:
            return false;
    }
    // Left-aligns the value in 32 bits, e.g. status 2 read as a byte gives 0x01000000 and as a
    // word 0x00010000, matching the most-significant-first reply bytes.
    value <<= 8 * (4 - width_of(op));
    return true;
}

bool TPrinterModel::execute_print(uint32_t& busy_us, uint32_t& value, double now) {
    switch (block_[1]) {
        case PRINT_MEASURE_TEMPERATURE:
            busy_us = TEMPERATURE_MEASURE_US;
            return true;
        case PRINT_PRINT:
            // A print with no complete image prints nothing and reports no busy time, yet still
            // counts as a known command.
            if (image_ready_) {
                busy_us = print_strip(std::move(image_), false, now);
                image_.clear();
                image_ready_ = false;
            }
            return true;
        case PRINT_END_WITH_WARNING:
        case PRINT_END_WITHOUT_WARNING:
            warn_last_strip_ = block_[1] == PRINT_END_WITH_WARNING;
            return true;
        case OP_READ_BYTE:
            if (block_[3] != 1) {
                return false;
            }
            // The temperature is rounded and held to 0 to 255 in the top byte, e.g. 25.4 degrees
            // gives 0x19000000.
            value = static_cast<uint32_t>(std::clamp(std::lround(temperature(now)), 0L, 255L))
                    << 24;
            return true;
        default:
            return false;
    }
}

bool TPrinterModel::execute_nvram(uint32_t& busy_us, uint32_t& value) {
    const uint8_t op = block_[1];
    const uint8_t address = block_[3];
    switch (op) {
        case NVRAM_LOAD:
            // Discards any register writes that were not committed.
            registers_ = stored_;
            return true;
        case NVRAM_COMMIT:
            stored_ = registers_;
            save_stored_nvram();
            busy_us = config_.commit_ms * 1000;
            return true;
        case OP_READ_BYTE:
        case OP_READ_WORD:
        case OP_READ_DWORD:
            return read_nvram_register(op, address, value);
        case OP_WRITE_BYTE:
        case OP_WRITE_WORD:
            return write_nvram_register(op, address);
        default:
            return false;
    }
}

bool TPrinterModel::read_nvram_register(uint8_t op, uint8_t address, uint32_t& value) const {
    const unsigned width = width_of(op);
    // Rejects reads running past the end, e.g. a dword read at address PRINTER_NVRAM_SIZE - 2.
    if (size_t{address} + width > PRINTER_NVRAM_SIZE) {
        return false;
    }
    value = get_be(registers_, address, width) << 8 * (4 - width);
    return true;
}

bool TPrinterModel::write_nvram_register(uint8_t op, uint8_t address) {
    const unsigned width = width_of(op);
    // The whole value must lie in 14 to 21, so a word write at 21 (ending at 22) is refused.
    if (address < NVRAM_WRITABLE_FIRST || address + width - 1 > NVRAM_WRITABLE_LAST) {
        return false;
    }
    const uint32_t value =
        width == 1 ? block_[4] : static_cast<uint32_t>(block_[4] << 8 | block_[5]);
    put_be(registers_, address, width, value);
    return true;
}

// Any error bit other than last-strip and communication blocks the strip silently; a strip that is
// empty or not whole lines raises a communication error instead.
uint32_t TPrinterModel::print_strip(std::vector<uint8_t> levels, bool test_image, double now) {
    const uint16_t errors = error_word(now);
    const bool blocked = (errors & ~(PRINTER_ERR_LAST_STRIP | PRINTER_ERR_COMMUNICATION)) != 0;
    const bool whole_lines = !levels.empty() && levels.size() % PRINTER_STRIP_WIDTH == 0;
    if (blocked || !whole_lines) {
        raised_errors_ |= whole_lines ? 0 : PRINTER_ERR_COMMUNICATION;
        return 0;
    }
    // The summed grey levels decide how much the head heats, after the heat already present has
    // cooled to now.
    uint64_t energy = 0;
    for (uint8_t level : levels) {
        energy += level;
    }
    cool(now);
    excess_celsius_ += config_.celsius_per_level * static_cast<double>(energy);
    const uint32_t lines = static_cast<uint32_t>(levels.size() / PRINTER_STRIP_WIDTH);
    printed_.push_back(TPrintedStrip{std::move(levels), test_image});
    --strips_left_;
    // The print counter goes up in both NVRAM copies and is saved at once, so it survives without
    // a commit.
    const uint32_t cycles = get_be(stored_, 0, 4) + 1;
    put_be(stored_, 0, 4, cycles);
    put_be(registers_, 0, 4, cycles);
    save_stored_nvram();
    // Busy time scales with line count, e.g. the 64-line test pattern takes 64 times
    // print_us_per_line.
    return lines * config_.print_us_per_line;
}

void TPrinterModel::reply(uint32_t busy_us, uint32_t value, bool has_value,
                          std::vector<TPrinterReply>& replies) {
    // A positive fault count is used up one reply at a time; a negative count is never
    // decremented, so it applies to every later reply.
    if (faults_.drop_replies != 0) {
        faults_.drop_replies -= faults_.drop_replies > 0 ? 1 : 0;
        replies.push_back(TPrinterReply{busy_us, {}});
        return;
    }
    // The reply echoes the command block; a read's value overwrites the bytes from index 8 on, the
    // block's bytes 4 to 7.
    std::vector<uint8_t> bytes = {PRINTER_FRAME_SYNC, 0x00, 0x09, PRINTER_BLOCK_LAST};
    bytes.insert(bytes.end(), block_.begin(), block_.end());
    if (has_value) {
        for (size_t i = 0; i < 4; ++i) {
            bytes[8 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
        }
    }
    if (faults_.short_replies != 0) {
        faults_.short_replies -= faults_.short_replies > 0 ? 1 : 0;
        bytes.pop_back();
    }
    replies.push_back(TPrinterReply{busy_us, std::move(bytes)});
}

// Clears parsing, image, error and warning state and reloads the working registers, but keeps the
// counters, printed strips, strips left, head heat and injected faults.
void TPrinterModel::hardware_reset() {
    ++resets_;
    raised_errors_ = 0;
    frame_state_ = TFrameState::SYNC;
    block_fill_ = 0;
    receiving_image_ = false;
    image_ready_ = false;
    image_.clear();
    registers_ = stored_;
    warn_last_strip_ = false;
}

// Only a forward step in time cools and moves the clock, so an earlier now is ignored; after one
// cooling_seconds the excess falls to about 37 percent.
void TPrinterModel::cool(double now) {
    const double elapsed = now - last_time_;
    if (elapsed > 0) {
        excess_celsius_ *= std::exp(-elapsed / config_.cooling_seconds);
        last_time_ = now;
    }
}

double TPrinterModel::temperature(double now_seconds) {
    cool(now_seconds);
    return config_.ambient_celsius + excess_celsius_;
}

void TPrinterModel::set_ambient(double celsius, double now_seconds) {
    cool(now_seconds);
    config_.ambient_celsius = celsius;
}

// Out of paper takes the place of the last-strip warning, which needs an end-with-warning command
// and exactly one strip left.
uint16_t TPrinterModel::error_word(double now_seconds) {
    uint16_t word = faults_.error_bits | raised_errors_;
    if (strips_left_ == 0) {
        word |= PRINTER_ERR_OUT_OF_PAPER;
    } else if (warn_last_strip_ && strips_left_ == 1) {
        word |= PRINTER_ERR_LAST_STRIP;
    }
    if (temperature(now_seconds) > config_.max_celsius) {
        word |= PRINTER_ERR_TEMPERATURE;
    }
    return word;
}
