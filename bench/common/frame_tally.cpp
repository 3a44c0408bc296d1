/*
 * Turns each device's traffic into counts of frames, command frames, cable clocks and pod packets.
 * The cable decoder keeps the last line levels and its place inside a frame across calls; the card
 * and pod decoders judge each command or payload alone.
 */
#include "bench/common/frame_tally.h"

#include "chip/bdm.h"
#include "interfaces/pod_protocol.h"

namespace {

constexpr uint32_t CARD_CLOCKS_COMMAND = 10;
constexpr uint32_t CARD_CLOCKS_WORD_LOW = 16;

}  // namespace

void TFrameTally::cable_lines(uint8_t lines) {
    // Only a DSCK edge from low to high counts, and only while the loop-back line is low.
    const bool rising =
        (lines & LINE_DSCK) != 0 && (lines_ & LINE_DSCK) == 0 && (lines & LINE_LOOP_OUT) == 0;
    lines_ = lines;
    if (!rising) {
        return;
    }
    ++clocks;
    const bool bit = (lines & LINE_DSDI) != 0;
    // Between frames a high DSDI is the start bit that opens a frame; a low one is an idle clock.
    if (in_frame_ == 0) {
        frames += bit ? 1 : 0;
        in_frame_ = bit ? 1 : 0;
        return;
    }
    ++in_frame_;
    // The bit on the frame's second clock sets its length. For example, start bit then 0 gives a
    // 35-clock data frame, and in_frame_ returns to 0 on clock 35; a 1 gives a 10-clock command
    // frame.
    if (in_frame_ == 2) {
        frame_length_ = bit ? 10 : 35;
        command_frames += bit ? 1 : 0;
    }
    if (in_frame_ == frame_length_) {
        in_frame_ = 0;
    }
}

void TFrameTally::card_command(uint32_t command) {
    // The top five bits hold the clock count. Only counts of 10 and 16 are counted, so the
    // 19-clock half of a data frame does not count it twice.
    const uint32_t clock_count = command >> 27;
    frames += clock_count == CARD_CLOCKS_COMMAND || clock_count == CARD_CLOCKS_WORD_LOW ? 1 : 0;
    command_frames += clock_count == CARD_CLOCKS_COMMAND ? 1 : 0;
}

void TFrameTally::pod_payload(std::span<const uint8_t> payload) {
    ++packets;
    if (payload.size() < 2 || payload[0] != POD_GROUP_PORT) {
        return;
    }
    if (payload[1] == POD_PORT_WORD_FRAME || payload[1] == POD_PORT_COMMAND_FRAME) {
        ++frames;
        command_frames += payload[1] == POD_PORT_COMMAND_FRAME ? 1 : 0;
    } else if (payload[1] == POD_PORT_BATCH) {
        // The walk starts after the batch header and steps by each entry's size, which its first
        // byte selects. It stops once fewer than two bytes remain.
        for (size_t i = POD_BATCH_HEADER; i + 1 < payload.size();
             i += payload[i] == POD_COMMAND_ENTRY ? POD_COMMAND_ENTRY_SIZE : POD_DATA_ENTRY_SIZE) {
            ++frames;
            command_frames += payload[i] == POD_COMMAND_ENTRY ? 1 : 0;
        }
    }
}
