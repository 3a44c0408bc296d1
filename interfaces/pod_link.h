// The packet link to the USB pod (TInterfaceKind::USB_POD) over the D2XX transport
// (transports/ftdi.h).
//
// Wire format (host to pod): 0xAA, 0x55, payload length (high, low), payload. The pod answers
// every packet with one acknowledge byte 0xEE and then the packet's reply bytes, if any.
//
// Contract:
// - usb_put() appends one payload byte; usb_send() appends the last byte, frames and writes the
//   packet, then waits for the acknowledge: up to 1 s for the first byte, and the packet counts as
//   lost once more than timeout_ms + 50 ms have passed without one. Bytes waiting from an earlier
//   exchange are discarded before the packet goes out. The payload is empty afterwards.
// - Both do nothing unless the interface kind is the USB pod and link_ok() holds. A payload longer
// than the
//   16-bit length field can carry (65535 bytes) is not sent: the link is lost instead. A payload
//   larger than the transport's buffer goes out in several writes of one packet.
// - usb_read_word() / usb_read_byte() take the next reply bytes (a word is high byte first),
//   waiting up to 1 s for them; they answer 0 without waiting once the link is lost.
// - Any failure (no acknowledge, a byte other than 0xEE, a reply that does not come, a failed
//   D2XX call) clears link_ok(). Only open_interface() (interfaces/interface.h) sets it again.
// - link_check() answers true while the link is usable; otherwise it ends the script with error
//   45 (ERROR_INTERFACE_CONTACT) through halt_script and does not return.
// - usb_read_memory_word() reads one word of the pod's own memory (pod command 4), repeating the
//   exchange until link_check() passes (so a lost link ends the script); the stand-alone programmer
//   answers 0.
// - All time goes through platform/clock, so tests run the time-outs on a virtual clock.
//
// The packet bytes and every pod command with its reply are those of interfaces/pod_protocol.h.
#pragma once

#include <cstdint>

#include "interfaces/pod_protocol.h"

constexpr uint32_t USB_SEND_TIMEOUT_MS = 3000;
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
