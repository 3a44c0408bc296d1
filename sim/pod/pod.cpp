/*
 * Simulates the pod firmware. Bytes go one at a time through a framing state machine, and each
 * complete packet is matched against a table of member-function handlers. A handler appends its
 * reply bytes to reply_ and may set refused_. serve then applies the configured faults, and answer
 * queues the acknowledge and the reply on out_, which read drains. The 64 KiB memory image starts
 * all FF and gets generated firmware unless it is configured erased; load_state then runs last.
 * Frames reach the chip only while a target exists and the application is running.
 */
#include "sim/pod/pod.h"

#include <algorithm>

namespace {

// Lets the memory group match any second byte, since there that byte is the high address.
constexpr int ANY_CODE = -1;
// Status lines with no development port behind them: the pulled-up lines only, the port not
// ready and no reset seen.
constexpr uint8_t LINES_IDLE = 0x1F;
constexpr uint16_t KEY_ADDRESS = 0x7FFE;
// The checksum byte sits just above the key byte; the checksum covers the key byte but not itself.
constexpr uint16_t CHECKSUM_ADDRESS = 0x7FFF;

// Most-significant-bit-first CRC-8 step. For example, step(0, 0x01) shifts the bit up to 0x80
// after seven rounds, and the eighth round gives 0x100 ^ 0x07, truncated to 0x07.
uint8_t crc8_step(uint8_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Big-endian; callers have already checked that at + 3 is inside the payload.
uint32_t be32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
           (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

}  // namespace

uint8_t pod_block_checksum(const std::array<uint8_t, 0x10000>& memory) {
    uint8_t crc = 0;
    // The address is 32-bit, so the loop stops at 0x3FFF without wrapping. It covers the 0x3FFF
    // bytes from 0x7FFE down.
    for (uint32_t address = KEY_ADDRESS; address >= POD_UPDATE_BLOCK; --address) {
        crc = crc8_step(crc, memory[address]);
    }
    return crc;
}

// group, code (ANY_CODE: any), payload size (0: the handler checks it), handler.
const TSimPod::TCommand TSimPod::COMMANDS[] = {
    {POD_GROUP_PORT, POD_PORT_STATUS, 2, &TSimPod::read_status},
    {POD_GROUP_PORT, POD_PORT_LINES, 3, &TSimPod::write_lines},
    {POD_GROUP_PORT, POD_PORT_WORD_FRAME, 7, &TSimPod::single_frame},
    {POD_GROUP_PORT, POD_PORT_COMMAND_FRAME, 4, &TSimPod::command_frame},
    {POD_GROUP_PORT, POD_PORT_BATCH, 0, &TSimPod::queued_frames},
    {POD_GROUP_PORT, POD_PORT_SEND_DELAY, 3, &TSimPod::set_send_delay},
    {POD_GROUP_PORT, POD_PORT_CHECKSUM, 2, &TSimPod::report_checksum},
    {POD_GROUP_PORT, POD_PORT_START_APPLICATION, 2, &TSimPod::start_application},
    {POD_GROUP_PORT, POD_PORT_START_BOOT, 2, &TSimPod::start_boot},
    {POD_GROUP_PORT, POD_PORT_VERSION, 2, &TSimPod::report_version},
    {POD_GROUP_PORT, POD_PORT_ERASE_PAGE, 4, &TSimPod::erase_page},
    {POD_GROUP_PORT, POD_PORT_ERASE_CHECK, 8, &TSimPod::erase_check},
    {POD_GROUP_PORT, POD_PORT_PROGRAM, 0, &TSimPod::program_bytes},
    {POD_GROUP_MEMORY, ANY_CODE, 4, &TSimPod::read_memory},
};

TSimPod::TSimPod(const TPodConfig& config, TMpc5xxChip* chip) : config_(config), chip_(chip) {
    if (chip_ != nullptr) {
        lines_ = std::make_unique<TParallelCable>(*chip_);
    }
    // Filled first, so an erased configuration leaves every byte FF; load_state comes last so
    // saved contents take precedence.
    memory_.fill(0xFF);
    if (!config_.erased) {
        fill_firmware();
    }
    load_state();
}

void TSimPod::fill_firmware() {
    // A negative type code falls back to the first firmware character as a digit. For "315", the
    // type is 3, and the identification bytes become 0x33, '.', '1', '5'.
    const int type_code = config_.type_code >= 0 ? config_.type_code : config_.firmware[0] - '0';
    for (uint32_t i = 0; i < POD_AREA_SIZE; ++i) {
        // Stand-in firmware code: any bytes other than an erased area's.
        memory_[POD_UPDATE_BLOCK + i] = static_cast<uint8_t>(i * 7 + 3);
        memory_[POD_BOOT_AREA + i] = static_cast<uint8_t>(i * 5 + 1);
    }
    fill_identification(POD_UPDATE_BLOCK, type_code, config_.firmware);
    fill_identification(POD_BOOT_AREA, type_code, config_.firmware);
    memory_[KEY_ADDRESS] = POD_KEY_BYTE;
    // Computed after the key byte is stored, because the CRC includes it.
    memory_[CHECKSUM_ADDRESS] = pod_block_checksum(memory_);
}

void TSimPod::fill_identification(uint16_t area, int type_code, const std::string& firmware) {
    const uint16_t at = area + POD_IDENTIFICATION_OFFSET;
    memory_[at] = static_cast<uint8_t>(0x30 + type_code);
    memory_[at + 1] = '.';
    memory_[at + 2] = static_cast<uint8_t>(firmware[1]);
    memory_[at + 3] = static_cast<uint8_t>(firmware[2]);
}

void TSimPod::write(const uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        feed(data[i]);
    }
}

std::size_t TSimPod::read(uint8_t* data, std::size_t count) {
    // Takes at most count bytes from the front of out_; returns 0 when nothing is queued.
    const std::size_t n = std::min(count, out_.size());
    std::copy_n(out_.begin(), n, data);
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void TSimPod::purge_input() {
    // Drops only a partly received packet; replies already queued stay in out_.
    stage_ = TStage::START_1;
    payload_.clear();
}

void TSimPod::feed(uint8_t byte) {
    switch (stage_) {
        case TStage::START_1:
            stage_ = byte == POD_FRAME_START_1 ? TStage::START_2 : TStage::START_1;
            break;
        case TStage::START_2:
            stage_ = byte == POD_FRAME_START_2
                         ? TStage::LENGTH_HIGH
                         : (byte == POD_FRAME_START_1 ? TStage::START_2 : TStage::START_1);
            break;
        case TStage::LENGTH_HIGH:
            expected_ = std::size_t{byte} << 8;
            stage_ = TStage::LENGTH_LOW;
            break;
        case TStage::LENGTH_LOW:
            expected_ |= byte;
            payload_.clear();
            stage_ = TStage::PAYLOAD;
            if (expected_ == 0) {
                stage_ = TStage::START_1;
                // An empty payload is served at once, but every table entry needs at least two
                // bytes, so it is refused.
                serve(payload_);
            }
            break;
        case TStage::PAYLOAD:
            payload_.push_back(byte);
            if (payload_.size() == expected_) {
                stage_ = TStage::START_1;
                serve(payload_);
            }
            break;
    }
}

void TSimPod::serve(const std::vector<uint8_t>& payload) {
    ++packets_;
    // Every completed packet counts, faulted ones too. With fault_after = 3, the fourth packet is
    // the first faulted one.
    const bool faulted = config_.fault != TPodFault::NONE && packets_ > config_.fault_after;
    if (faulted && config_.fault == TPodFault::UNPLUGGED) {
        // unplugged_ never clears, so this packet and all later ones get nothing.
        unplugged_ = true;
    }
    if (unplugged_ || (faulted && config_.fault == TPodFault::NO_ACK)) {
        return;
    }
    if (faulted && config_.fault == TPodFault::WRONG_ACK) {
        // Sends a single 0x00 in place of the acknowledge; the handler does not run.
        out_.push_back(0x00);
        return;
    }
    reply_.clear();
    // Starts refused so that a payload matching no entry is answered 0xEF. The first matching
    // entry wins.
    refused_ = true;
    for (const TCommand& command : COMMANDS) {
        if (payload.size() >= 2 && payload[0] == command.group &&
            (command.code == ANY_CODE || payload[1] == command.code) &&
            (command.size == 0 || payload.size() == command.size)) {
            refused_ = false;
            (this->*command.handler)(payload);
            break;
        }
    }
    // Checked again because a handler can unplug the pod during its own command.
    if (unplugged_) {
        return;
    }
    // These faults act after the handler, so the command's effects on the chip and memory still
    // happen.
    if (faulted && config_.fault == TPodFault::REPLY_TIMEOUT) {
        reply_.clear();
    } else if (faulted && config_.fault == TPodFault::SHORT_REPLY && reply_.size() > 1) {
        reply_.resize(1);
    }
    answer(!refused_);
}

void TSimPod::answer(bool acknowledged) {
    // A refusal sends only 0xEF; reply_ is dropped at the next serve.
    out_.push_back(acknowledged ? POD_ACKNOWLEDGE : POD_REFUSED);
    if (acknowledged) {
        out_.insert(out_.end(), reply_.begin(), reply_.end());
    }
}

bool TSimPod::target_ready() const {
    return lines_ != nullptr && application_running_;
}

void TSimPod::read_status(const std::vector<uint8_t>&) {
    put(0x00);
    put(target_ready() ? lines_->read(CABLE_STATUS) : LINES_IDLE);
}

void TSimPod::write_lines(const std::vector<uint8_t>& payload) {
    if (target_ready()) {
        lines_->write(CABLE_DATA, payload[2]);
    }
}

void TSimPod::put_data_reply(bool control, uint32_t value) {
    // Without a ready target, the answer is PORT_NULL with all data bits set and not-ready.
    // not_ready is sampled before the transfer.
    TPortReply reply{PORT_NULL, 0xFFFF'FFFF};
    bool not_ready = true;
    if (target_ready()) {
        not_ready = !chip_->port_ready();
        reply = chip_->port_transfer({false, control, value});
    }
    // For example, status 2 while not ready gives the byte 0x06.
    put(static_cast<uint8_t>((reply.status & 3) | (not_ready ? 4 : 0)));
    for (int shift = 24; shift >= 0; shift -= 8) {
        put(static_cast<uint8_t>(reply.data >> shift));
    }
}

void TSimPod::put_command_reply(bool control, uint8_t command) {
    TPortReply reply{PORT_NULL, 0xFFFF'FFFF};
    bool not_ready = true;
    if (target_ready()) {
        not_ready = !chip_->port_ready();
        reply = chip_->port_transfer({true, control, command});
    }
    // For example, ready, status 1 and data 0xFE000000 give 0x80 | 0x7F = 0x00FF.
    const uint16_t word = static_cast<uint16_t>((not_ready ? 0x200 : 0) |
                                                ((reply.status & 3) << 7) | (reply.data >> 25));
    put(static_cast<uint8_t>(word >> 8));
    put(static_cast<uint8_t>(word));
}

void TSimPod::single_frame(const std::vector<uint8_t>& payload) {
    // Bit 0 of the mark byte carries the control bit, so it is masked off before the compare.
    if ((payload[2] & ~1u) != POD_WORD_FRAME_MARK) {
        refused_ = true;
        return;
    }
    put_data_reply((payload[2] & 1) != 0, be32(payload, 3));
    put(0x00);
}

void TSimPod::command_frame(const std::vector<uint8_t>& payload) {
    if (payload[2] != POD_COMMAND_ENTRY) {
        refused_ = true;
        return;
    }
    put_command_reply((payload[3] & POD_COMMAND_CONTROL) != 0, payload[3] & 0x7F);
}

void TSimPod::queued_frames(const std::vector<uint8_t>& payload) {
    const std::size_t count = payload.size() >= 5 ? (std::size_t{payload[2]} << 8) | payload[3] : 0;
    // The payload is the four header bytes, the entries, and the end byte. For example, one
    // command entry gives count 2 and a payload size of 7.
    if (payload.size() < 5 || count != payload.size() - 5 || payload.back() != POD_BATCH_END) {
        refused_ = true;
        return;
    }
    const std::size_t end = 4 + count;
    for (std::size_t at = 4; at < end;) {  // check the whole batch before sending any frame
        const std::size_t size = payload[at] == POD_COMMAND_ENTRY        ? POD_COMMAND_ENTRY_SIZE
                                 : (payload[at] & ~1u) == POD_DATA_ENTRY ? POD_DATA_ENTRY_SIZE
                                                                         : 0;
        if (size == 0 || at + size > end) {
            refused_ = true;
            return;
        }
        at += size;
    }
    // Replies are appended in entry order with no separators.
    for (std::size_t at = 4; at < end;) {
        if (payload[at] == POD_COMMAND_ENTRY) {
            put_command_reply((payload[at + 1] & POD_COMMAND_CONTROL) != 0, payload[at + 1] & 0x7F);
            at += POD_COMMAND_ENTRY_SIZE;
        } else {
            put_data_reply((payload[at] & 1) != 0, be32(payload, at + 1));
            at += POD_DATA_ENTRY_SIZE;
        }
    }
}

void TSimPod::set_send_delay(const std::vector<uint8_t>& payload) {
    send_delay_ = payload[2];
}

void TSimPod::report_checksum(const std::vector<uint8_t>&) {
    put(pod_block_checksum(memory_));
}

void TSimPod::start_application(const std::vector<uint8_t>&) {
    const bool present = memory_[POD_UPDATE_BLOCK] != 0xFF || memory_[POD_UPDATE_BLOCK + 1] != 0xFF;
    // With a checksum mismatch, the pod stays in the boot firmware.
    application_running_ = present && memory_[CHECKSUM_ADDRESS] == pod_block_checksum(memory_);
}

void TSimPod::start_boot(const std::vector<uint8_t>&) {
    application_running_ = false;
}

void TSimPod::read_memory(const std::vector<uint8_t>& payload) {
    const uint8_t count = payload[3];
    // The count is a byte, so an even count is at most 254.
    if (count == 0 || count % 2 != 0) {
        refused_ = true;
        return;
    }
    const uint16_t address = static_cast<uint16_t>((payload[1] << 8) | payload[2]);
    for (uint16_t i = 0; i < count; ++i) {
        // The 16-bit cast wraps the address, so 0xFFFE with n = 4 reads FFFE, FFFF, 0000 and 0001.
        put(memory_[static_cast<uint16_t>(address + i)]);
    }
}
