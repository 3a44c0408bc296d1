/*
 * Builds the printer's eight-byte command blocks and passes them through the link's
 * exchange_command or send_frames. Register reads send a read block and take the value from bytes
 * 4 onward of the reply, which overwrites the same block. Group commands send a command block and
 * wait for a reply with a given number of attempts. The NVRAM read, the NVRAM write with its
 * commit and the printer status chain these exchanges. The port reset writes the control register
 * directly, waits, clears the link state and reopens the same port number.
 */
#include "thermlink/commands.h"

#include <cstring>

#include "platform/port_io.h"
#include "thermlink/link.h"
#include "thermlink/thermlink.h"

namespace {

constexpr uint8_t REG_ERROR_WORD = 0;
constexpr uint8_t REG_SYSTEM_STATUS = 2;
constexpr uint8_t REG_SYSTEM_STATE = 4;
constexpr uint8_t REG_FUNCTION_STATUS = 5;
// Unlike the other register addresses here, this one is read from GROUP_PRINT by
// read_head_temperature.
constexpr uint8_t REG_HEAD_TEMPERATURE = 1;

// The addresses follow the field widths: the dword at 0, words two apart from 12 to 18, bytes at
// 20 and 21, then one serial digit per address from 22 to 31 (22 + SERIAL_DIGITS - 1).
constexpr uint8_t NV_MEDIA_CYCLES = 0;
constexpr uint8_t NV_FIRMWARE_VERSION = 12;
constexpr uint8_t NV_HEAD_RESISTANCE = 14;
constexpr uint8_t NV_DUTY_CYCLE = 16;
constexpr uint8_t NV_STROBE_TIME_ON = 18;
constexpr uint8_t NV_STEP_OFFSET = 20;
constexpr uint8_t NV_GREY_LEVEL = 21;
constexpr uint8_t NV_SERIAL_NUMBER = 22;

// Sub-command numbers, sent as the second byte of a group command block.
constexpr uint8_t PRINT_IMAGE_DATA = 0;
constexpr uint8_t PRINT_HEAD_TEMPERATURE = 1;
constexpr uint8_t PRINT_PRINT = 2;
constexpr uint8_t PRINT_END_WARN = 3;
constexpr uint8_t PRINT_END = 4;
constexpr uint8_t NVRAM_LOAD = 0;
constexpr uint8_t NVRAM_COMMIT = 1;
constexpr uint8_t TEST_IMAGE = 0;

// count_lpt_ports probes port numbers 1 to this value.
constexpr int MAX_LPT_PORTS = 4;

// The status reported for each bit of the error word, bit 0 first.
constexpr uint16_t ERROR_BIT_STATUS[16] = {
    STATUS_PRINTER_COMMAND_TIMEOUT,
    STATUS_PRINTER_INTERNAL_ERROR,
    STATUS_OUT_OF_PAPER,
    STATUS_PRINTER_HEAD_UP,
    STATUS_SMART_CARD_NOT_PRESENT,
    STATUS_SMART_CARD_READ_ERROR,
    STATUS_SMART_CARD_INVALID,
    STATUS_SMART_CARD_OUT_OF_MEDIA,
    STATUS_COMMUNICATION_ERROR,
    STATUS_COMMUNICATION_ERROR,
    STATUS_PRINTER_TEMPERATURE_OUT_OF_RANGE,
    STATUS_INTERNAL_PRINTER_ERROR,
    STATUS_PRINTER_CUTTER_NOT_HOME,
    STATUS_PRINTER_CUTTER_NOT_HOME,
    STATUS_PRINTER_INTERNAL_ERROR,
    STATUS_LAST_STRIP_WARNING,
};

// A group command that expects a reply, with the given number of reply attempts.
uint16_t group_command(uint8_t group, uint8_t operation, int attempts) {
    // The address and value bytes stay zero for a plain group command; exchange_command overwrites
    // the block with the reply, which is then dropped.
    uint8_t block[COMMAND_BLOCK_SIZE] = {group, operation, KIND_COMMAND, 0, 0, 0, 0, 0};
    return exchange_command(block, attempts);
}

uint16_t read_register(uint8_t group, uint8_t operation, uint8_t address,
                       uint8_t (&block)[COMMAND_BLOCK_SIZE]) {
    // The request is copied into the caller's block because exchange_command sends it from there
    // and then fills it with the reply, whose value bytes the caller reads.
    const uint8_t request[COMMAND_BLOCK_SIZE] = {group, operation, KIND_READ, address, 0, 0, 0, 0};
    std::memcpy(block, request, COMMAND_BLOCK_SIZE);
    return exchange_command(block);
}

// The control-register address of the port's reset line, by how many LPT ports the system has;
// 0 when the combination is unknown.
uint16_t reset_control_address(int port, int lpt_ports) {
    // With three or more ports, port 1 maps to 0x3BE and the others shift down one address; with
    // fewer, port 1 takes 0x37A. For example, with two ports, port 2 gives 0x27A and port 3 gives
    // 0.
    if (lpt_ports >= 3) {
        switch (port) {
            case 1:
                return 0x3BE;
            case 2:
                return 0x37A;
            case 3:
                return 0x27A;
            default:
                return 0;
        }
    }
    switch (port) {
        case 1:
            return 0x37A;
        case 2:
            return 0x27A;
        default:
            return 0;
    }
}

}  // namespace

uint16_t write_register_byte(uint8_t group, uint8_t address, uint8_t value) {
    // The byte value goes in block byte 4, after the register address.
    uint8_t block[COMMAND_BLOCK_SIZE] = {group, OP_WRITE_BYTE, KIND_COMMAND, address, value, 0, 0,
                                         0};
    return exchange_command(block);
}

uint16_t write_register_word(uint8_t group, uint8_t address, uint16_t value) {
    // The word goes high byte first: 1100 = 0x044C is sent as 0x04, then 0x4C.
    uint8_t block[COMMAND_BLOCK_SIZE] = {group,
                                         OP_WRITE_WORD,
                                         KIND_COMMAND,
                                         address,
                                         static_cast<uint8_t>(value >> 8),
                                         static_cast<uint8_t>(value & 0xFF),
                                         0,
                                         0};
    return exchange_command(block);
}

uint16_t read_register_byte(uint8_t group, uint8_t address, uint8_t& value) {
    uint8_t block[COMMAND_BLOCK_SIZE];
    const uint16_t status = read_register(group, OP_READ_BYTE, address, block);
    if (status == STATUS_SUCCESS) {
        // On failure the caller's value is left as it was.
        value = block[4];
    }
    return status;
}

uint16_t read_register_word(uint8_t group, uint8_t address, uint16_t& value) {
    uint8_t block[COMMAND_BLOCK_SIZE];
    const uint16_t status = read_register(group, OP_READ_WORD, address, block);
    if (status == STATUS_SUCCESS) {
        // Read high byte first, matching the write: bytes 0x04 and 0x4C give 1100.
        value = static_cast<uint16_t>(block[4] * 256 + block[5]);
    }
    return status;
}

uint16_t read_register_dword(uint8_t group, uint8_t address, uint32_t& value) {
    uint8_t block[COMMAND_BLOCK_SIZE];
    const uint16_t status = read_register(group, OP_READ_DWORD, address, block);
    if (status == STATUS_SUCCESS) {
        // The four bytes are assembled most significant first.
        value = static_cast<uint32_t>(block[4]) << 24 | static_cast<uint32_t>(block[5]) << 16 |
                static_cast<uint32_t>(block[6]) << 8 | block[7];
    }
    return status;
}

uint16_t send_end_of_strip(int32_t flag) {
    // Any nonzero flag selects the warning variant.
    return group_command(GROUP_PRINT, flag != 0 ? PRINT_END_WARN : PRINT_END, REPLY_ATTEMPTS_SHORT);
}

uint16_t send_image_data(uint8_t* data, uint32_t count) {
    // Unlike register values, the byte count goes least significant byte first: 0x00012345 is sent
    // as 0x45, 0x23, 0x01, 0x00.
    const uint8_t block[COMMAND_BLOCK_SIZE] = {GROUP_PRINT,
                                               PRINT_IMAGE_DATA,
                                               KIND_COMMAND,
                                               0,
                                               static_cast<uint8_t>(count & 0xFF),
                                               static_cast<uint8_t>(count >> 8 & 0xFF),
                                               static_cast<uint8_t>(count >> 16 & 0xFF),
                                               static_cast<uint8_t>(count >> 24)};
    // The block fills the bytes the caller reserved at the front of data, so block and image leave
    // in a single send_frames call.
    std::memcpy(data, block, COMMAND_BLOCK_SIZE);
    const uint16_t status = send_frames(data, COMMAND_BLOCK_SIZE + size_t{count});
    if (status != STATUS_SUCCESS) {
        return status;
    }
    uint8_t reply[COMMAND_BLOCK_SIZE];
    // Only the arrival of a reply of the right size matters; its content is not examined.
    return receive_reply(reply, COMMAND_BLOCK_SIZE, REPLY_ATTEMPTS_SHORT);
}

uint16_t send_print() {
    return group_command(GROUP_PRINT, PRINT_PRINT, REPLY_ATTEMPTS_LONG);
}

uint16_t read_head_temperature(uint8_t& temperature) {
    // The temperature command must succeed before the register holding the value is read; on
    // failure the output is left untouched.
    const uint16_t status = group_command(GROUP_PRINT, PRINT_HEAD_TEMPERATURE, REPLY_ATTEMPTS_LONG);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return read_register_byte(GROUP_PRINT, REG_HEAD_TEMPERATURE, temperature);
}

uint16_t send_test_image() {
    return group_command(GROUP_TEST, TEST_IMAGE, REPLY_ATTEMPTS_LONG);
}

uint16_t nvram_load() {
    return group_command(GROUP_NVRAM, NVRAM_LOAD, REPLY_ATTEMPTS_SHORT);
}

// The commit sends no reply; the printer needs the wait to store the block.
uint16_t nvram_commit() {
    // KIND_NO_REPLY tells the printer no reply follows, so no receive_reply is attempted. The wait
    // runs only after a successful send.
    const uint8_t block[COMMAND_BLOCK_SIZE] = {
        GROUP_NVRAM, NVRAM_COMMIT, KIND_NO_REPLY, 0, 0, 0, 0, 0};
    const uint16_t status = send_frames(block, COMMAND_BLOCK_SIZE);
    if (status == STATUS_SUCCESS) {
        busy_wait_ms(NVRAM_COMMIT_WAIT_MS);
    }
    return status;
}

uint16_t read_nvram(TNvramRecord& record) {
    uint16_t status = nvram_load();
    // step stores each result so that status ends as the first failure. The && chain stops at the
    // first false, so later reads are skipped. Fields read before a failure keep their new values.
    const auto step = [&status](uint16_t result) {
        status = result;
        return result == STATUS_SUCCESS;
    };
    const bool done =
        status == STATUS_SUCCESS &&
        step(read_register_dword(GROUP_NVRAM, NV_MEDIA_CYCLES, record.total_media_cycles)) &&
        step(read_register_word(GROUP_NVRAM, NV_FIRMWARE_VERSION, record.firmware_version)) &&
        step(read_register_word(GROUP_NVRAM, NV_HEAD_RESISTANCE, record.head_resistance)) &&
        step(read_register_word(GROUP_NVRAM, NV_DUTY_CYCLE, record.duty_cycle)) &&
        step(read_register_word(GROUP_NVRAM, NV_STROBE_TIME_ON, record.strobe_time_on)) &&
        step(read_register_byte(GROUP_NVRAM, NV_STEP_OFFSET, record.step_offset)) &&
        step(read_register_byte(GROUP_NVRAM, NV_GREY_LEVEL, record.grey_level));
    // The loop is not entered when an earlier read failed, and break keeps the failing status.
    for (size_t i = 0; done && i < SERIAL_DIGITS; ++i) {
        const uint8_t address = static_cast<uint8_t>(NV_SERIAL_NUMBER + i);
        if (!step(read_register_byte(GROUP_NVRAM, address, record.serial_number[i]))) {
            break;
        }
    }
    return status;
}

uint16_t write_nvram(uint16_t head_resistance, uint16_t duty_cycle, uint16_t strobe_time_on,
                     uint8_t step_offset, uint8_t grey_level) {
    // A failure at any step skips the remaining writes and the commit, so nvram_commit is sent
    // only after all five writes succeeded.
    uint16_t status = write_register_word(GROUP_NVRAM, NV_HEAD_RESISTANCE, head_resistance);
    if (status == STATUS_SUCCESS) {
        status = write_register_word(GROUP_NVRAM, NV_DUTY_CYCLE, duty_cycle);
    }
    if (status == STATUS_SUCCESS) {
        status = write_register_word(GROUP_NVRAM, NV_STROBE_TIME_ON, strobe_time_on);
    }
    if (status == STATUS_SUCCESS) {
        status = write_register_byte(GROUP_NVRAM, NV_STEP_OFFSET, step_offset);
    }
    if (status == STATUS_SUCCESS) {
        status = write_register_byte(GROUP_NVRAM, NV_GREY_LEVEL, grey_level);
    }
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return nvram_commit();
}

uint16_t write_nvram_and_check(uint16_t head_resistance, uint16_t duty_cycle,
                               uint16_t strobe_time_on, uint8_t step_offset, uint8_t grey_level) {
    const uint16_t written =
        write_nvram(head_resistance, duty_cycle, strobe_time_on, step_offset, grey_level);
    // The status is read even after a failed write, but a write failure takes precedence over it.
    const uint16_t status = printer_status();
    return written != STATUS_SUCCESS ? written : status;
}

uint16_t decode_error_word(uint16_t error_word) {
    for (int bit = 0; bit < 16; ++bit) {
        if (error_word & (1u << bit)) {
            return ERROR_BIT_STATUS[bit];
        }
    }
    return STATUS_SUCCESS;
}

uint16_t printer_status() {
    // The printer expects these reads before the error word; their values are not used.
    uint8_t system_state = 0;
    uint16_t system_status = 0;
    uint8_t function_status = 0;
    read_register_byte(GROUP_STATUS, REG_SYSTEM_STATE, system_state);
    read_register_word(GROUP_STATUS, REG_SYSTEM_STATUS, system_status);
    read_register_byte(GROUP_STATUS, REG_FUNCTION_STATUS, function_status);
    uint16_t error_word = 0;
    // Only the error word's read status counts; failures of the three earlier reads are ignored.
    const uint16_t status = read_register_word(GROUP_STATUS, REG_ERROR_WORD, error_word);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return decode_error_word(error_word);
}

int count_lpt_ports() {
    int count = 0;
    // Gaps count as absent: with devices for ports 1 and 3 the result is 2, and
    // reset_control_address then maps port 3 to 0.
    for (int port = 1; port <= MAX_LPT_PORTS; ++port) {
        count += printer_port_exists(port) ? 1 : 0;
    }
    return count;
}

uint16_t port_reset() {
    if (!printer_port_is_open()) {
        return STATUS_PORT_NOT_OPEN;
    }
    const int8_t port = printer_port_number();
    const uint16_t address = reset_control_address(port, count_lpt_ports());
    if (address == 0) {
        // An unknown port and count combination is reported as not open, although the port stays
        // open.
        return STATUS_PORT_NOT_OPEN;
    }
    // Without a way to the control register the printer was not reset: a communication error,
    // with the port left open as it was.
    if (!port_write_word(address, RESET_CONTROL_VALUE)) {
        return STATUS_COMMUNICATION_ERROR;
    }
    busy_wait_ms(RESET_WAIT_MS);
    // The link state must be cleared first, because open_printer_port refuses with
    // STATUS_DEVICE_ALREADY_OPEN while the port is marked open. The saved local port number is
    // reused for the reopen.
    link_reset();
    const uint16_t status = open_printer_port(port);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // Once the port is reopened, the strip is ended with the warning flag, as InitializePrinter
    // does.
    return send_end_of_strip(1);
}
