// The printer's commands over the link: register reads and writes, the group commands, the
// NVRAM read and write, the decoded printer status and the hardware reset of the port.
//
// Contract:
// - Every function returns a status; a read stores its value only when the exchange succeeded.
// - Composite operations stop at the first failing exchange and return its status.
// - The reset writes the port's control register through platform/port_io and waits 5 s on
//   platform/clock before it reopens the port.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t GROUP_STATUS = 0x80;
constexpr uint8_t GROUP_PRINT = 0x81;
constexpr uint8_t GROUP_NVRAM = 0x83;
constexpr uint8_t GROUP_TEST = 0x84;

constexpr uint8_t KIND_COMMAND = 3;
constexpr uint8_t KIND_READ = 0x81;
constexpr uint8_t KIND_NO_REPLY = 2;

constexpr uint8_t OP_WRITE_BYTE = 0x80;
constexpr uint8_t OP_READ_BYTE = 0x81;
constexpr uint8_t OP_WRITE_WORD = 0x82;
constexpr uint8_t OP_READ_WORD = 0x83;
constexpr uint8_t OP_READ_DWORD = 0x85;

constexpr size_t SERIAL_DIGITS = 10;
constexpr uint16_t NOMINAL_HEAD_RESISTANCE = 1100;
constexpr uint32_t NVRAM_COMMIT_WAIT_MS = 5000;
constexpr uint32_t RESET_WAIT_MS = 5000;
constexpr uint16_t RESET_CONTROL_VALUE = 0x000D;

struct TNvramRecord {
    uint32_t total_media_cycles = 0;
    uint16_t firmware_version = 0;  // version times 100
    uint16_t head_resistance = 0;
    uint16_t duty_cycle = 0;
    uint16_t strobe_time_on = 0;
    uint8_t step_offset = 0;
    uint8_t grey_level = 0;
    uint8_t serial_number[SERIAL_DIGITS] = {};
};

uint16_t write_register_byte(uint8_t group, uint8_t address, uint8_t value);
uint16_t write_register_word(uint8_t group, uint8_t address, uint16_t value);
uint16_t read_register_byte(uint8_t group, uint8_t address, uint8_t& value);
uint16_t read_register_word(uint8_t group, uint8_t address, uint16_t& value);
uint16_t read_register_dword(uint8_t group, uint8_t address, uint32_t& value);

// End of strip: print-group sub-command 3 (with the last-strip warning) or 4.
uint16_t send_end_of_strip(int32_t flag);
// The image-data command with its bytes. `data` holds COMMAND_BLOCK_SIZE free bytes for the
// command followed by `count` image bytes, so block and image go out in one transfer.
uint16_t send_image_data(uint8_t* data, uint32_t count);
uint16_t send_print();
uint16_t read_head_temperature(uint8_t& temperature);
uint16_t send_test_image();
uint16_t nvram_load();
uint16_t nvram_commit();

uint16_t read_nvram(TNvramRecord& record);
// Writes the five calibration values and commits them; the commit's send status.
uint16_t write_nvram(uint16_t head_resistance, uint16_t duty_cycle, uint16_t strobe_time_on,
                     uint8_t step_offset, uint8_t grey_level);
// write_nvram followed by the printer status: what WriteNVRAM returns. A failed write is
// reported as it is; otherwise the status, so that a pending printer error also shows after a
// successful write. (ORed bit by bit, two failures would read as a third code: 3 | 12 = 15, "not
// calibrated", or 3 | 20 = 23, no status at all.)
uint16_t write_nvram_and_check(uint16_t head_resistance, uint16_t duty_cycle,
                               uint16_t strobe_time_on, uint8_t step_offset, uint8_t grey_level);
// The error word decoded: 0, or the status of its lowest set bit.
uint16_t decode_error_word(uint16_t error_word);
uint16_t printer_status();
// The number of ports named "LPT..." the system lists (those whose device exists).
int count_lpt_ports();
uint16_t port_reset();
