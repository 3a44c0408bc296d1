// The USB pod's packet protocol: every byte value the host and the pod exchange. The host's pod
// link (interfaces/pod_link.h), the frame link over it (chip/pod_frame_link.h), the firmware
// update (interfaces/firmware_update_run.h), the simulated pod (sim/pod/pod.h) and the tools that
// decode packets (bench/common/frame_tally.h, the fuzz targets) all read them from here, so the
// two sides cannot drift apart. Header only: constants, no state.
//
// Packet (host to pod): POD_FRAME_START_1, POD_FRAME_START_2, payload length (high, low),
// payload. The pod answers a packet it serves with POD_ACKNOWLEDGE and then the reply bytes, a
// packet it cannot serve with POD_REFUSED and nothing more.
//
// Payloads (the last byte in brackets, as the host sends it):
//   GROUP_PORT [PORT_STATUS]         reply one word: high byte 0, low byte the cable's status
//                                    register as a parallel port shows it (raw: bit 7 set while
//                                    the development port is ready, bit 6 the reset-detected
//                                    latch, bit 5 the loop-back input).
//   GROUP_PORT PORT_LINES [b]        the data lines := b (the cable's data-register bits).
//   GROUP_PORT PORT_WORD_FRAME h b3 b2 b1 [b0]
//                                    one 32-bit frame, h = WORD_FRAME_MARK | control bit; reply
//                                    the status byte (bits 1-0 status, STATUS_NOT_READY), the 32
//                                    data bits received, most significant first, then 0.
//   GROUP_PORT PORT_COMMAND_FRAME COMMAND_ENTRY [c]
//                                    one command frame, c = command | COMMAND_CONTROL; reply one
//                                    word: bit 9 not-ready, bits 8-7 status, bits 6-0 the 7 data
//                                    bits received.
//   GROUP_PORT PORT_BATCH nh nl entries [0]
//                                    queued frames; nh nl counts the entry bytes only (2 per
//                                    command entry, 5 per data entry). Entries: COMMAND_ENTRY c,
//                                    or DATA_ENTRY | control bit and four value bytes. Reply in
//                                    entry order: a command entry's word, a data entry's status
//                                    byte and four data bytes.
//   GROUP_PORT PORT_SEND_DELAY [d]   the send delay (DSCK = 1 MHz / (d + 1)); no reply.
//   GROUP_PORT [PORT_CHECKSUM]       reply one byte: the CRC-8 of the update block.
//   GROUP_PORT [PORT_START_APPLICATION]  start the application firmware; no reply.
//   GROUP_PORT [PORT_START_BOOT]     back to the boot firmware; no reply.
//   GROUP_PORT [PORT_VERSION]        reply two words: the running firmware's identification.
//   GROUP_PORT PORT_ERASE_PAGE p_hi [p_lo]   erase one page of the update block; reply a word.
//   GROUP_PORT PORT_ERASE_CHECK 00 40 00 0F 80 [00]   reply a word, 0 when the block is erased.
//   GROUP_PORT PORT_PROGRAM 00 00 n a2 a1 a0 d0 .. [d(n-1)]   program n bytes; reply a word.
//   GROUP_MEMORY a1 a0 [n]           read n bytes (n even) of the pod's memory at a1a0.
#pragma once

#include <cstdint>

constexpr uint8_t POD_FRAME_START_1 = 0xAA;
constexpr uint8_t POD_FRAME_START_2 = 0x55;
constexpr uint8_t POD_ACKNOWLEDGE = 0xEE;
constexpr uint8_t POD_REFUSED = 0xEF;
constexpr uint32_t POD_MAX_PAYLOAD = 0xFFFF;

// First payload byte.
constexpr uint8_t POD_GROUP_PORT = 0x07;
constexpr uint8_t POD_GROUP_MEMORY = 0x04;

// Second payload byte of the port group.
constexpr uint8_t POD_PORT_STATUS = 0x00;
constexpr uint8_t POD_PORT_LINES = 0x01;
constexpr uint8_t POD_PORT_WORD_FRAME = 0x03;
constexpr uint8_t POD_PORT_COMMAND_FRAME = 0x04;
constexpr uint8_t POD_PORT_BATCH = 0x05;
constexpr uint8_t POD_PORT_SEND_DELAY = 0x0A;
constexpr uint8_t POD_PORT_CHECKSUM = 0x95;
constexpr uint8_t POD_PORT_START_APPLICATION = 0x90;
constexpr uint8_t POD_PORT_START_BOOT = 0x8F;
constexpr uint8_t POD_PORT_VERSION = 0x8E;
constexpr uint8_t POD_PORT_ERASE_PAGE = 0x8B;
constexpr uint8_t POD_PORT_ERASE_CHECK = 0x8C;
constexpr uint8_t POD_PORT_PROGRAM = 0x8A;

// The erase check's fixed arguments (the update block's range), before its closing 0.
constexpr uint8_t POD_ERASE_CHECK_RANGE[] = {0x00, 0x40, 0x00, 0x0F, 0x80};

// Frames: the word frame's header mark, the command entry, the data entry's mark, the control
// bit of a command byte, and the batch's closing byte.
constexpr uint8_t POD_WORD_FRAME_MARK = 0x04;
constexpr uint8_t POD_COMMAND_ENTRY = 0x03;
constexpr uint8_t POD_DATA_ENTRY = 0x84;
constexpr uint8_t POD_COMMAND_CONTROL = 0x80;
constexpr uint8_t POD_BATCH_END = 0x00;
// Bytes before the first entry of a batch (group, code, count high, count low).
constexpr unsigned POD_BATCH_HEADER = 4;
constexpr unsigned POD_COMMAND_ENTRY_SIZE = 2;
constexpr unsigned POD_DATA_ENTRY_SIZE = 5;

// Replies: a command frame's word, a data frame's status byte.
constexpr uint16_t POD_COMMAND_NOT_READY = 0x200;
constexpr unsigned POD_COMMAND_STATUS_SHIFT = 7;
constexpr uint16_t POD_COMMAND_DATA = 0x7F;
constexpr uint8_t POD_DATA_NOT_READY = 0x04;
constexpr uint8_t POD_DATA_STATUS = 0x03;
