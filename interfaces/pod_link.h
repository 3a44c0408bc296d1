// The packet link to the USB pod (interface kind 1) over the D2XX transport (transports/ftdi.h).
//
// Wire format (host to pod): 0xAA, 0x55, payload length (high, low), payload. The pod answers
// every packet with one acknowledge byte 0xEE and then the packet's reply bytes, if any.
//
// Contract:
// - usb_put() appends one payload byte; usb_send() appends the last byte, frames and writes the
//   packet, then waits for the acknowledge: up to 1 s for the first byte, and the packet counts as
//   lost once more than timeout_ms + 50 ms have passed without one. Bytes waiting from an earlier
//   exchange are discarded before the packet goes out. The payload is empty afterwards.
// - Both do nothing unless the interface kind is 1 and link_ok() holds. A payload longer than the
//   16-bit length field can carry (65535 bytes) is not sent: the link is lost instead. A payload
//   larger than the transport's buffer goes out in several writes of one packet.
// - usb_read_word() / usb_read_byte() take the next reply bytes (a word is high byte first),
//   waiting up to 1 s for them; they answer 0 without waiting once the link is lost.
// - Any failure (no acknowledge, a byte other than 0xEE, a reply that does not come, a failed
//   D2XX call) clears link_ok(). Only open_interface() (interfaces/interface.h) sets it again.
// - link_check() answers true while the link is usable; otherwise it ends the script with error
//   45 (ERROR_INTERFACE_CONTACT) through halt_script and does not return.
// - usb_read_memory_word() reads one word of the pod's own memory (pod command 4), repeating the
//   exchange until link_check() passes (so a lost link ends the script); interface kind 2
//   answers 0.
// - All time goes through platform/clock, so tests run the time-outs on a virtual clock.
//
// Pod commands and their replies, as the host reads them. The payload bytes before the last byte
// are given, the last byte in brackets; every reply is read with usb_read_word/usb_read_byte.
//   0x07 [0x00]                  remote status lines; reply one word: high byte 0, low byte the
//                                status register as a parallel port shows it (raw, before the
//                                frame engine's XOR 0x90: bit 7 set while the development port
//                                is ready, bit 6 the reset-detected latch).
//   0x07 0x01 [b]                set the remote data lines (the cable's data-register bits).
//   0x07 0x03 h b3 b2 b1 [b0]    one 32-bit frame, h = 0x04 | control bit; reply 6 bytes:
//                                byte 1 status (bits 1-0 status, bit 2 not-ready), bytes 2-5
//                                the 32 data bits received, most significant first, byte 6 is 0
//                                (so the reply reads as three words).
//   0x07 0x04 0x03 [c]           one command frame, c = command | 0x80 with the control bit;
//                                reply one word: bit 9 not-ready, bits 8-7 status, bits 6-0 the
//                                7 data bits received (with a status other than 0, bit 6 is the
//                                freeze flag and bit 5 the second flag).
//   0x07 0x05 nh nl entries [0x00] queued frames; nh nl = the byte count of the entries alone
//                                (2 per command entry, 5 per data entry; neither the four
//                                leading bytes nor the closing 0x00 count). Entries: command:
//                                0x03, c; data: 0x84 | control bit, four value bytes. Reply, in
//                                entry order: a command entry's word as above, a data entry's 5
//                                bytes (the status byte, then the four data bytes).
//   0x07 0x0A [d]                set the pod's send delay (DSCK = 1 MHz / (d + 1)); no reply.
//   0x07 [0x95]                  reply one byte: the checksum the pod computes over its update
//                                block (compared with the low byte of the word at 0x7FFE).
//   0x07 [0x90]                  start the pod's application firmware; no reply.
//   0x04 a1 a0 [n]               read n bytes (n even) of the pod's memory at a1a0; n/2 words.
// The frame-level formats are the ones the development-port engine (chip/) decodes.
#pragma once

#include <cstdint>

constexpr uint32_t USB_SEND_TIMEOUT_MS = 3000;
constexpr uint8_t POD_FRAME_START_1 = 0xAA;
constexpr uint8_t POD_FRAME_START_2 = 0x55;
constexpr uint8_t POD_ACKNOWLEDGE = 0xEE;
constexpr uint32_t POD_MAX_PAYLOAD = 0xFFFF;
// Waits for the first byte of an acknowledge or a reply.
constexpr uint64_t POD_REPLY_WAIT_US = 1'000'000;

void usb_put(uint8_t byte);
void usb_send(uint8_t last, uint32_t timeout_ms = USB_SEND_TIMEOUT_MS);
uint16_t usb_read_word();
uint8_t usb_read_byte();
uint16_t usb_read_memory_word(uint16_t address);
bool link_check();

bool link_ok();
void set_link_ok(bool ok);
// Packets sent since the last reset (for measurements).
uint64_t usb_packets_sent();

void pod_link_reset();
