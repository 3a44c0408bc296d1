/*
 * Turns engine frames, queued batches and line accesses into pod packets. Every packet starts with
 * the port group byte, goes on through put() and ends with send(), after which the replies are
 * read with read_word() or read_byte(). The reply bits are unpacked into not-ready, status and
 * field for bdm_decode_frame. TLinePins keeps data and control read-backs locally and sends only
 * data writes and status reads to the pod; TPortLines layers the cable's conventions on top.
 * check() follows each frame and each batch, once its replies have been read.
 */
#include "chip/pod_frame_link.h"

#include "interfaces/pod_protocol.h"

namespace {

TFrameResult command_reply(uint16_t word) {
    // A command reply word carries the not-ready flag, a 2-bit status at its shift and the 7-bit
    // field.
    return bdm_decode_frame((word & POD_COMMAND_NOT_READY) != 0,
                            static_cast<uint8_t>((word >> POD_COMMAND_STATUS_SHIFT) & 3),
                            word & POD_COMMAND_DATA, 7);
}

TFrameResult data_reply(uint8_t status_byte, uint32_t field) {
    return bdm_decode_frame((status_byte & POD_DATA_NOT_READY) != 0, status_byte & POD_DATA_STATUS,
                            field, 32);
}

uint8_t command_byte(uint32_t command, bool control) {
    // Only the low 7 bits of the command are sent, with the control flag ORed in.
    return static_cast<uint8_t>((command & 0x7F) | (control ? POD_COMMAND_CONTROL : 0));
}

}  // namespace

uint8_t TPodFrameLink::TLinePins::read(unsigned offset) {
    if (TLatchedRegisters::latched(offset)) {
        return latched_.read(offset);
    }
    // Before the first data write since connect(), or once the link is lost, no packet is sent and
    // the status reads 0xFF.
    if (!latched_.data_written() || !pod_.ok()) {
        return 0xFF;
    }
    pod_.put(POD_GROUP_PORT);
    pod_.send(POD_PORT_STATUS);
    // Only the low byte of the reply word is the status.
    return static_cast<uint8_t>(pod_.read_word());
}

void TPodFrameLink::TLinePins::write(unsigned offset, uint8_t value) {
    // Both data and control are latched for read-back, but only data writes reach the pod.
    if (TLatchedRegisters::latched(offset)) {
        latched_.write(offset, value);
    }
    if (offset == PORT_DATA) {
        pod_.put(POD_GROUP_PORT);
        pod_.put(POD_PORT_LINES);
        pod_.send(value);
    }
}

bool TPodFrameLink::connect() {
    pins_.restart();
    return true;
}

bool TPodFrameLink::present() {
    // Both levels are built from the current data lines. Presence rests on ok() alone; the status
    // reads only exercise the link after each write.
    const uint8_t lines = lines_.read(PORT_DATA);
    for (int round = 0; round < 2; ++round) {
        for (const bool high : {true, false}) {
            lines_.write(PORT_DATA, high ? static_cast<uint8_t>(lines | LINE_LOOP_OUT)
                                         : static_cast<uint8_t>(lines & ~LINE_LOOP_OUT));
            // The first loss ends the test, and the remaining writes are skipped.
            if (!pod_.ok()) {
                return false;
            }
            lines_.read(PORT_STATUS);
        }
    }
    return true;
}

void TPodFrameLink::put_word(uint32_t value) {
    // The value is sent most significant byte first.
    pod_.put(static_cast<uint8_t>(value >> 24));
    pod_.put(static_cast<uint8_t>(value >> 16));
    pod_.put(static_cast<uint8_t>(value >> 8));
    pod_.put(static_cast<uint8_t>(value));
}

TFrameResult TPodFrameLink::frame(bool command, uint32_t value, bool control) {
    TFrameResult result;
    pod_.put(POD_GROUP_PORT);
    if (command) {
        pod_.put(POD_PORT_COMMAND_FRAME);
        pod_.put(POD_COMMAND_ENTRY);
        pod_.send(command_byte(value, control));
        result = command_reply(pod_.read_word());
    } else {
        pod_.put(POD_PORT_WORD_FRAME);
        // The control flag goes in bit 0 of the word-frame mark. The value follows high byte
        // first, with its last byte closing the packet through send().
        pod_.put(static_cast<uint8_t>(POD_WORD_FRAME_MARK | (control ? 0x01 : 0)));
        pod_.put(static_cast<uint8_t>(value >> 24));
        pod_.put(static_cast<uint8_t>(value >> 16));
        pod_.put(static_cast<uint8_t>(value >> 8));
        pod_.send(static_cast<uint8_t>(value));
        const uint16_t w1 = pod_.read_word();
        const uint16_t w2 = pod_.read_word();
        const uint16_t w3 = pod_.read_word();
        // w1's high byte is the status and its low byte is field bits 31-24; w2 is bits 23-8 and
        // w3's high byte is bits 7-0. For example, w1 = 0x0112, w2 = 0x3456 and w3 = 0x7800 give
        // status 0x01 and field 0x12345678.
        const uint32_t field = (uint32_t{w1} & 0xFF) << 24 | uint32_t{w2} << 8 | (w3 >> 8);
        result = data_reply(static_cast<uint8_t>(w1 >> 8), field);
    }
    pod_.check();
    return result;
}

void TPodFrameLink::transfer(std::span<TBdmQueueEntry> entries) {
    // The payload length is the sum of the entry sizes. It is sent as two bytes, high first, ahead
    // of the entries.
    unsigned bytes = 0;
    for (const TBdmQueueEntry& entry : entries) {
        bytes += entry.command ? POD_COMMAND_ENTRY_SIZE : POD_DATA_ENTRY_SIZE;
    }
    pod_.put(POD_GROUP_PORT);
    pod_.put(POD_PORT_BATCH);
    pod_.put(static_cast<uint8_t>(bytes >> 8));
    pod_.put(static_cast<uint8_t>(bytes));
    for (const TBdmQueueEntry& entry : entries) {
        if (entry.command) {
            pod_.put(POD_COMMAND_ENTRY);
            pod_.put(command_byte(entry.value, entry.control));
        } else {
            // A data entry is its mark with control in bit 0, followed by the 32-bit value.
            pod_.put(static_cast<uint8_t>(POD_DATA_ENTRY | (entry.control ? 0x01 : 0)));
            put_word(entry.value);
        }
    }
    // The batch-end byte closes the packet. Replies then come back in entry order: a word for a
    // command, or a status byte and four field bytes, most significant first.
    pod_.send(POD_BATCH_END);
    for (TBdmQueueEntry& entry : entries) {
        if (entry.command) {
            entry.result = command_reply(pod_.read_word());
            continue;
        }
        const uint8_t status_byte = pod_.read_byte();
        uint32_t field = 0;
        for (int byte = 0; byte < 4; ++byte) {
            field = (field << 8) | pod_.read_byte();
        }
        entry.result = data_reply(status_byte, field);
    }
    // One check covers the whole batch, after every reply has been read.
    pod_.check();
}
