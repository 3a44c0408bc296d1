// The USB pod's firmware as the host reaches it through the USB bridge: packets in, acknowledge
// and reply bytes out, with the development port of the simulated chip behind it.
//
// Packets and commands are those of interfaces/pod_protocol.h, shared with the host: 0xAA, 0x55,
// payload length (high, low), payload. Bytes before a 0xAA 0x55 are skipped. The pod answers
// each packet it serves with 0xEE and then the reply bytes; a packet it does not know, or one
// whose parts do not fit together, gets 0xEF (not acknowledged) and no reply, and changes nothing.
//
// Commands (payload bytes; the host's last byte is the final one here):
//   07 00                     status lines: reply 00, then the cable's status register byte as
//                             a parallel port shows it (raw: bit 7 set while the port is ready,
//                             bit 6 the reset-detected latch, bit 5 the loop-back input)
//   07 01 b                   data lines := b (the cable's data-register bits: DSDI, DSCK, clear
//                             the reset latch, HRESET, loop-back out)
//   07 03 h b3 b2 b1 b0       one 32-bit frame, control bit = h bit 0 (h bit 2 must be set);
//                             reply: status byte (bits 1-0 status, bit 2 not-ready), the 32 data
//                             bits shifted out (most significant first), then 00
//   07 04 03 c                one command frame, command = c bits 6-0, control bit = c bit 7;
//                             reply word: bit 9 not-ready, bits 8-7 status, bits 6-0 the top 7
//                             bits shifted out (flags in bits 6 and 5 with a status other than 0)
//   07 05 nh nl entries 00    a queued batch: nh nl counts the entry bytes only; entries
//                             03 c (command, reply as 07 04) and 84|control b3 b2 b1 b0 (data,
//                             reply as 07 03 without its final 00); the whole batch is checked
//                             before any frame is sent
//   07 0A d                   send delay := d (DSCK = 1 MHz / (d + 1)); no reply
//   07 95                     reply one byte: the checksum the pod computes over its update block
//   07 90                     start the application firmware when the update block holds one
//                             (its first word not FFFF) and its checksum byte matches; no reply
//   07 8F                     back to the boot firmware; no reply
//   04 a1 a0 n                read n bytes (n even, 2..254) of the pod's memory at a1a0 (the
//                             address wraps at 64 KiB)
// While the boot firmware runs, or with no target behind the pod, the status lines read 1F (only
// the pulled-up lines: not ready, no reset seen) and every frame answers not-ready with all ones.
//
// Memory (64 KiB address space): the update block (application firmware) at 0x4000-0x7FFF, the
// boot firmware's area at 0xC000-0xFFFF. Each holds its identification at offset 0x58: the type
// code + 0x30, '.', and the version's two last digits; the update block ends with the key byte
// (0x7FFE) and the checksum byte (0x7FFF). The checksum is a CRC-8 (polynomial 0x07, initial 0)
// over the block's bytes from 0x7FFE down to 0x4000. Erased areas read FF.
//
// Firmware-update commands (pod_update.cpp), each answered with a reply word, 0 for success:
//   07 8E                     reply two words: the running firmware's identification (type code
//                             + 0x30, '.', the two version digits)
//   07 8B p_hi p_lo           erase page p (0x40-0x5F, 512 bytes each of the update block)
//   07 8C 00 40 00 0F 80 00   erase check: 0 when the whole update block reads FF
//   07 8A 00 00 n a2 a1 a0 d0 .. d(n-1)    program n bytes (1..64) at the target address a2a1a0
//                             (0x0F8000-0x0FBFFF, the update block at 0x4000 in pod memory); flash
//                             bits only go from 1 to 0, and a block that does not read back as
//                             sent is answered non-zero
// Update faults ([pod] update_fault) strike from the (update_fault_at + 1)-th erase or program
// on: erases fail, blocks are rejected unprogrammed, or the pod is unplugged at that command.
// With a state file the update block is read from it when the pod starts and written back
// (atomically: a temporary file renamed over it) after each erase or program.
//
// Faults (TPodFault), from the (fault_after + 1)-th packet on: no acknowledge at all, a wrong
// acknowledge byte, acknowledge without the reply, only the first reply byte, or unplugged (that
// packet is lost and unplugged() answers true from then on; the D2XX layer fails every call).
//
// Contract: the chip is not owned and must outlive the pod; nullptr means no target. Not
// thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "interfaces/pod_protocol.h"
#include "sim/cable/cable.h"
#include "sim/config/sim_config.h"

constexpr uint16_t POD_UPDATE_BLOCK = 0x4000;
constexpr uint16_t POD_BOOT_AREA = 0xC000;
constexpr uint16_t POD_AREA_SIZE = 0x4000;
constexpr uint16_t POD_IDENTIFICATION_OFFSET = 0x58;
constexpr uint8_t POD_KEY_BYTE = 0x5A;

// CRC-8 (polynomial 0x07, initial 0) of the update block, read from 0x7FFE down to 0x4000.
uint8_t pod_block_checksum(const std::array<uint8_t, 0x10000>& memory);

class TSimPod {
public:
    TSimPod(const TPodConfig& config, TMpc5xxChip* chip);

    // Host to pod (the bridge's transmit side) and pod to host (its receive queue).
    void write(const uint8_t* data, std::size_t count);
    std::size_t available() const { return out_.size(); }
    std::size_t read(uint8_t* data, std::size_t count);
    void purge_input();
    void purge_output() { out_.clear(); }

    bool unplugged() const { return unplugged_; }

    // Inspection for tests and measurements.
    uint64_t packets() const { return packets_; }
    uint8_t send_delay() const { return send_delay_; }
    bool application_running() const { return application_running_; }
    uint8_t memory(uint16_t address) const { return memory_[address]; }

private:
    using THandler = void (TSimPod::*)(const std::vector<uint8_t>&);
    struct TCommand {
        uint8_t group;
        int code;          // -1: any
        std::size_t size;  // payload size; 0: checked by the handler
        THandler handler;
    };
    static const TCommand COMMANDS[];

    void feed(uint8_t byte);
    void serve(const std::vector<uint8_t>& payload);
    void answer(bool acknowledged);
    bool target_ready() const;

    void read_status(const std::vector<uint8_t>& payload);
    void write_lines(const std::vector<uint8_t>& payload);
    void single_frame(const std::vector<uint8_t>& payload);
    void command_frame(const std::vector<uint8_t>& payload);
    void queued_frames(const std::vector<uint8_t>& payload);
    void set_send_delay(const std::vector<uint8_t>& payload);
    void report_checksum(const std::vector<uint8_t>& payload);
    void start_application(const std::vector<uint8_t>& payload);
    void start_boot(const std::vector<uint8_t>& payload);
    void read_memory(const std::vector<uint8_t>& payload);
    void report_version(const std::vector<uint8_t>& payload);
    void erase_page(const std::vector<uint8_t>& payload);
    void erase_check(const std::vector<uint8_t>& payload);
    void program_bytes(const std::vector<uint8_t>& payload);
    bool update_fault_strikes(TPodUpdateFault fault);
    void put_word(uint16_t word);
    void load_state();
    void save_state() const;

    void put_data_reply(bool control, uint32_t value);
    void put_command_reply(bool control, uint8_t command);
    void put(uint8_t byte) { reply_.push_back(byte); }
    void fill_identification(uint16_t area, int type_code, const std::string& firmware);
    void fill_firmware();

    TPodConfig config_;
    TMpc5xxChip* chip_;
    std::unique_ptr<TParallelCable> lines_;
    std::array<uint8_t, 0x10000> memory_{};
    bool application_running_ = false;
    uint8_t send_delay_ = 0;
    uint64_t packets_ = 0;
    bool refused_ = false;  // the packet being served is malformed
    bool unplugged_ = false;
    uint32_t update_commands_ = 0;

    // Packet assembly.
    enum class TStage { START_1, START_2, LENGTH_HIGH, LENGTH_LOW, PAYLOAD };
    TStage stage_ = TStage::START_1;
    std::size_t expected_ = 0;
    std::vector<uint8_t> payload_;
    std::vector<uint8_t> reply_;
    std::deque<uint8_t> out_;
};
