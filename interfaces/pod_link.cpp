/*
 * Builds host-to-pod packets in a shared payload buffer, writes them framed through the D2XX
 * transport and reads the acknowledge and reply bytes back. A caller appends bytes with usb_put,
 * closes the packet with usb_send, then takes the reply with usb_read_word or usb_read_byte, while
 * the file-wide state carries the payload, the packet count and the link flag between these calls.
 * Any failure clears the flag, after which puts and sends do nothing and link_check turns the
 * cleared flag into a script halt.
 */
#include "interfaces/pod_link.h"

#include <algorithm>
#include <vector>

#include "interfaces/interface_selection.h"
#include "platform/clock.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "transports/ftdi.h"

namespace {

constexpr std::size_t FRAME_HEADER_SIZE = 4;
// Rounds of draining a receive queue that keeps filling before the packet goes out anyway.
constexpr int MAX_DRAIN_ROUNDS = 64;
// Added to the caller's time-out for the acknowledge: with the default 3000 ms the limit is
// 3,000,000 + 50,000 = 3,050,000 us.
constexpr uint64_t ACK_EXTRA_US = 50'000;

struct TPodLinkState {
    bool link_ok = true;
    std::vector<uint8_t> payload;
    uint64_t packets = 0;
};

TPodLinkState state;

bool usable() {
    return interface_kind() == TInterfaceKind::USB_POD && state.link_ok;
}

void lose_link() {
    state.link_ok = false;
    state.payload.clear();
}

void discard_waiting() {
    // Stops at an empty queue or a failed count; a queue that keeps refilling is drained at most
    // 64 times, one buffer-sized read each, and the packet then goes out anyway.
    for (int round = 0; round < MAX_DRAIN_ROUNDS; ++round) {
        const uint32_t waiting = ftdi_rx_queue_count();
        if (waiting == 0 || ftdi_last_status() != 0) {
            return;
        }
        ftdi_read(std::min(waiting, FTDI_BUFFER_SIZE));
    }
}

// The framed packet through the transmit buffer, in as many writes as it needs.
bool write_packet() {
    // The length goes high byte first: a 300-byte payload gives 0x01, 0x2C.
    std::vector<uint8_t> frame = {POD_FRAME_START_1, POD_FRAME_START_2,
                                  static_cast<uint8_t>(state.payload.size() >> 8),
                                  static_cast<uint8_t>(state.payload.size())};
    frame.reserve(FRAME_HEADER_SIZE + state.payload.size());
    frame.insert(frame.end(), state.payload.begin(), state.payload.end());
    for (std::size_t at = 0; at < frame.size();) {
        const auto chunk =
            static_cast<uint32_t>(std::min<std::size_t>(frame.size() - at, FTDI_BUFFER_SIZE));
        std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(at), chunk,
                    ftdi_tx_buffer().begin());
        if (ftdi_write(chunk) != chunk || ftdi_last_status() != 0) {
            return false;
        }
        at += chunk;
    }
    return true;
}

// Polls the receive queue until `count` bytes wait, a D2XX call fails, or `limit_us` passed.
bool wait_for_bytes(uint32_t count, uint64_t limit_us, bool check_each_round) {
    const uint64_t start = clock_now_us();
    while (true) {
        if (check_each_round) {
            // Halts the script as soon as the link was already lost or the last D2XX call failed.
            link_check();
        }
        const uint32_t waiting = ftdi_rx_queue_count();
        if (ftdi_last_status() != 0) {
            return false;
        }
        if (waiting >= count) {
            return true;
        }
        // The comparison is strictly greater, and every clock read moves a virtual clock, so the
        // loop ends under tests too.
        if (clock_now_us() - start > limit_us) {
            return false;
        }
    }
}

void wait_for_acknowledge(uint32_t timeout_ms) {
    // The wait is never below the one-second reply wait: a 500 ms time-out gives 550,000 us, which
    // is raised to 1,000,000.
    const uint64_t limit =
        std::max<uint64_t>(POD_REPLY_WAIT_US, uint64_t{timeout_ms} * 1000 + ACK_EXTRA_US);
    if (!wait_for_bytes(1, limit, false) || ftdi_read(1) != 1 || ftdi_last_status() != 0 ||
        ftdi_rx_buffer()[0] != POD_ACKNOWLEDGE) {
        state.link_ok = false;
    }
}

// The next `count` reply bytes into the receive buffer; false (link lost) when they do not come.
bool read_reply(uint32_t count) {
    if (!state.link_ok) {
        return false;
    }
    if (!wait_for_bytes(count, POD_REPLY_WAIT_US, true) || ftdi_read(count) != count ||
        ftdi_last_status() != 0) {
        state.link_ok = false;
        return false;
    }
    return true;
}

}  // namespace

void usb_put(uint8_t byte) {
    if (!usable()) {
        return;
    }
    // The check runs before the push, so at most 65535 bytes fit; the byte after that, usb_send's
    // last byte included, drops the link and clears the payload.
    if (state.payload.size() >= POD_MAX_PAYLOAD) {
        lose_link();
        return;
    }
    state.payload.push_back(byte);
}

void usb_send(uint8_t last, uint32_t timeout_ms) {
    if (!usable()) {
        return;
    }
    discard_waiting();
    usb_put(last);
    if (!state.link_ok) {
        return;
    }
    // Counted before the write, so a packet whose write fails still counts.
    ++state.packets;
    const bool written = write_packet();
    state.payload.clear();
    if (!written) {
        state.link_ok = false;
        return;
    }
    wait_for_acknowledge(timeout_ms);
}

uint16_t usb_read_word() {
    if (!read_reply(2)) {
        return 0;
    }
    return static_cast<uint16_t>((ftdi_rx_buffer()[0] << 8) | ftdi_rx_buffer()[1]);
}

uint8_t usb_read_byte() {
    if (interface_kind() != TInterfaceKind::USB_POD || !read_reply(1)) {
        return 0;
    }
    return ftdi_rx_buffer()[0];
}

uint16_t usb_read_memory_word(uint16_t address) {
    if (interface_kind() == TInterfaceKind::STAND_ALONE) {
        return 0;
    }
    usb_put(POD_GROUP_MEMORY);
    usb_put(static_cast<uint8_t>(address >> 8));
    usb_put(static_cast<uint8_t>(address));
    // 0x02 is the closing byte n: two bytes of pod memory, read back as one word.
    usb_send(0x02);
    const uint16_t word = usb_read_word();
    link_check();  // a lost link ends the script here, so the exchange never needs repeating
    return word;
}

bool link_check() {
    const TInterfaceKind kind = interface_kind();
    // For the USB pod, the flag and the last D2XX status must both be good; the parallel kind
    // always passes; the stand-alone kind passes only while the flag holds.
    const bool ok = kind == TInterfaceKind::USB_POD
                        ? state.link_ok && ftdi_last_status() == 0
                        : kind != TInterfaceKind::STAND_ALONE || state.link_ok;
    if (!ok) {
        halt_script(ERROR_INTERFACE_CONTACT);
    }
    return true;
}

bool link_ok() {
    return state.link_ok;
}

void set_link_ok(bool ok) {
    state.link_ok = ok;
}

uint64_t usb_packets_sent() {
    return state.packets;
}

void pod_link_reset() {
    state = TPodLinkState{};
}

const TStateReset STATE_RESET(TResetLayer::INTERFACES, "interfaces/pod_link", pod_link_reset);
