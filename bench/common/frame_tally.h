// Counts development-port frames as they reach the hardware below the path links (chip/
// bdm_link.h), decoded from what each path hands its device:
// - cable: the data-register bytes written; a clock is a rising DSCK while the loop-back line is
//   low, a frame starts with a start bit and lasts 10 (command) or 35 (data) clocks;
// - card: the region-1 commands; a command frame is one 10-clock command, a data frame the
//   16-clock command that follows its 19-clock half;
// - pod: whole packet payloads; a single-frame packet (0x07 0x03 or 0x07 0x04) is one frame, a
//   queued batch (0x07 0x05) one per entry. Every payload counts as a packet.
// Frame and packet formats are those of chip/cable_link.h, transports/parallel_port.h and
// interfaces/pod_protocol.h. Command frames are counted apart: they carry no data, and the engine's
// probes of a running core are command frames. Not thread-safe.
#pragma once

#include <cstdint>
#include <span>

class TFrameTally {
public:
    void cable_lines(uint8_t lines);
    void card_command(uint32_t command);
    void pod_payload(std::span<const uint8_t> payload);

    uint64_t frames = 0;
    uint64_t command_frames = 0;  // of them, the 7-bit command frames (no-operations among them)
    uint64_t clocks = 0;          // cable only
    uint64_t packets = 0;         // pod only

private:
    uint8_t lines_ = 0x0E;
    unsigned in_frame_ = 0;
    unsigned frame_length_ = 35;
};
