// The printer link: the port device, frames out, fixed-size replies in, and the 8-byte command
// exchange every printer command is built on.
//
// Contract:
// - One link per process (port_open, port_handle, port_number). Every exchange checks port_open
//   first (STATUS_PORT_NOT_OPEN) and then the handle (STATUS_CANNOT_OPEN_PORT).
// - Port n is the device file named by THERMLINK_LPT<n>, else /dev/lp<n-1>; it must exist. The
//   variable is ignored in a process running with privileges its caller lacks (secure_getenv).
//   A terminal device (the simulator's pseudo-terminal) is switched to raw mode on open.
// - Time-outs are those of the port (TPortTimeouts, the printer port's values unless a test sets
//   shorter ones): a read of n bytes ends after 200 ms per byte + 100 ms in all, or 100 ms after
//   the last byte received; a write of n bytes after 30 ms per byte + 10 ms. They are waits for
//   the device, measured on the real clock. The pauses between reply attempts (300 ms) and
//   busy_wait_ms go through platform/clock.
// - Every transfer starts by dropping what the printer has sent since the last reply was read (a
//   reply that came after its time-out), so that it is not taken for the next command's reply.
// - Frames: 0xA5, length high, length low, flag (BLOCK_LAST or BLOCK_MORE), payload; at most
//   MAX_BLOCK_PAYLOAD payload bytes each, one write request per frame; a failed or short write
//   ends the transfer with STATUS_COMMUNICATION_ERROR.
// - Replies: REPLY_SIZE bytes (a 4-byte header that is not interpreted, then the reply block),
//   read with one read request per attempt; a read of any other size counts as no reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint8_t FRAME_SYNC = 0xA5;
constexpr uint8_t BLOCK_LAST = 0x50;
constexpr uint8_t BLOCK_MORE = 0x60;
constexpr size_t MAX_BLOCK_PAYLOAD = 649;
constexpr size_t REPLY_SIZE = 12;
constexpr size_t REPLY_HEADER_SIZE = 4;
constexpr size_t COMMAND_BLOCK_SIZE = 8;
constexpr int REPLY_ATTEMPTS_SHORT = 2;
constexpr int REPLY_ATTEMPTS_LONG = 20;
constexpr uint32_t REPLY_RETRY_MS = 300;

// The port's time-outs in milliseconds.
struct TPortTimeouts {
    int read_interval_ms = 100;
    int read_total_multiplier_ms = 200;
    int read_total_constant_ms = 100;
    int write_total_multiplier_ms = 30;
    int write_total_constant_ms = 10;
};

// Time-outs of every later read and write; TPortTimeouts{} restores the port's own.
void set_port_timeouts(const TPortTimeouts& timeouts);

// The device file of port n.
std::string printer_port_device(int number);
bool printer_port_exists(int number);

uint16_t open_printer_port(int8_t number);
uint16_t close_printer_port();
// Closes the port and passes `status` on: how a failed step of the initialisation ends.
uint16_t fail_closing_port(uint16_t status);
bool printer_port_is_open();
int8_t printer_port_number();

void busy_wait_ms(uint32_t ms);

uint16_t send_frames(const uint8_t* data, size_t length);
// count 1..8 reply bytes (those after the header) go to destination on success.
uint16_t receive_reply(uint8_t* destination, size_t count, int attempts);
// Sends the block and reads the reply into it, with `attempts` reply attempts.
uint16_t exchange_command(uint8_t (&block)[COMMAND_BLOCK_SIZE],
                          int attempts = REPLY_ATTEMPTS_SHORT);

// Closes the port without the open check, for tests and the reset.
void link_reset();
