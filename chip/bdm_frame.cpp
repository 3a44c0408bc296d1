// Frames and the transfer queue: the port primitive, one frame over each path (bit by bit over
// the cable's lines, the PCI card's shift engine, a pod packet), and the queue with its flush
// (one packet per batch for the pod, frame by frame otherwise).
#include <array>
#include <memory>
#include <random>

#include "chip/bdm_internal.h"
#include "platform/clock.h"
#include "shell/output.h"

namespace {

constexpr unsigned INSTRUCTION_CLOCKS = 35;
constexpr unsigned COMMAND_CLOCKS = 10;
constexpr unsigned IDLE_CLOCKS = 35;
constexpr int32_t KEEP_ALIVE_START = 30000;
constexpr int32_t KEEP_ALIVE_BASE = 35000;
constexpr int32_t KEEP_ALIVE_SPREAD = 15000;
constexpr int32_t PCI_CLOCK_DIVIDER_START = 10;

// Ready polls before and after the resynchronising idle clocks.
constexpr unsigned CABLE_READY_POLLS = 500;
constexpr unsigned CABLE_READY_RETRY_POLLS = 100;
constexpr unsigned CARD_READY_POLLS = 5500;
constexpr unsigned CARD_READY_RETRY_POLLS = 900;

// The card's region-1 register.
constexpr uint32_t CARD_BUSY = 0x0010'0000;
constexpr uint32_t CARD_COMMAND_FRAME = 0x5000'0000;
constexpr uint32_t CARD_WORD_HIGH = 0x9800'0000;
constexpr uint32_t CARD_WORD_LOW = 0x8000'0000;
// The card shifts a frame in microseconds; one that stays busy this long is not answering.
constexpr uint64_t CARD_BUSY_LIMIT_US = 100'000;

// Pod payloads.
constexpr uint8_t POD_PORT = 0x07;
constexpr uint8_t POD_WORD_FRAME = 0x03;
constexpr uint8_t POD_COMMAND_FRAME = 0x04;
constexpr uint8_t POD_BATCH = 0x05;
constexpr uint8_t POD_COMMAND_ENTRY = 0x03;
constexpr uint8_t POD_DATA_ENTRY = 0x84;

constexpr const char* QUEUE_FULL_COMMAND =
    "Error : PPCIO QLINTERFACE 550010 Queue has been exceeded.";
constexpr const char* QUEUE_FULL_DATA = "Error : PPCIO QLINTERFACE 550011 Queue has been exceeded.";

class TNoLink : public TBdmLink {
public:
    TBdmPath path() override { return TBdmPath::NONE; }
    uint8_t read_register(unsigned) override { return 0xFF; }
    void write_register(unsigned, uint8_t) override {}
};

TNoLink no_link;

struct TBdmFrameState {
    TBdmLink* link = &no_link;
    uint16_t io_delay_count = 0;
    uint16_t reset_delay_ms = 0;
    int32_t pci_clock_divider = PCI_CLOCK_DIVIDER_START;
    int32_t keep_alive = KEEP_ALIVE_START;
    std::minstd_rand random;
    std::unique_ptr<std::array<TBdmQueueEntry, BDM_QUEUE_CAPACITY>> queue =
        std::make_unique<std::array<TBdmQueueEntry, BDM_QUEUE_CAPACITY>>();
    unsigned queued = 0;
    unsigned flushed = 0;
};

TBdmFrameState state;

void idle_passes() {
    if (state.io_delay_count == 0) {
        return;
    }
    volatile uint32_t pass = 0;
    while (pass < state.io_delay_count) {
        pass = pass + 1;
    }
}

// The data register carries the lines as they are; the status register reads XOR 0x90, so
// DSDO is high when the raw bit 7 is low.
void put_lines(uint8_t lines) {
    bdm_link().write_register(PORT_DATA, lines);
    idle_passes();
}

bool dsdo() {
    return (bdm_link().read_register(PORT_STATUS) & STATUS_DSDO) == 0;
}

bool poll_ready(unsigned polls) {
    for (unsigned poll = 0; poll < polls; ++poll) {
        if (!dsdo()) {
            return true;
        }
    }
    return false;
}

void idle_clocks() {
    uint8_t lines = bdm_port_read(PORT_DATA);
    for (unsigned clock = 0; clock < IDLE_CLOCKS; ++clock) {
        put_lines(lines &= static_cast<uint8_t>(~LINE_DSCK));
        put_lines(lines &= static_cast<uint8_t>(~LINE_DSDI));
        put_lines(lines |= LINE_DSCK);
    }
}

// Waits for DSDO low; false when it stayed high through the idle clocks that resynchronise a
// port out of step.
bool wait_ready(bool card) {
    if (poll_ready(card ? CARD_READY_POLLS : CABLE_READY_POLLS)) {
        return true;
    }
    idle_clocks();
    if (poll_ready(card ? CARD_READY_RETRY_POLLS : CABLE_READY_RETRY_POLLS)) {
        return true;
    }
    cable_present();
    idle_clocks();
    return false;
}

// Splits a received field of `bits` data bits: with a status other than valid data, its top two
// bits are the flags.
TFrameResult decode(bool not_ready, uint8_t status, uint32_t field, unsigned bits) {
    TFrameResult result{not_ready, status, false, false, field};
    if (status != BDM_STATUS_VALID) {
        result.freeze_flag = ((field >> (bits - 1)) & 1) != 0;
        result.second_flag = ((field >> (bits - 2)) & 1) != 0;
        result.value = field & ((uint32_t{1} << (bits - 2)) - 1);
    }
    return result;
}

void keep_alive_pulse(uint8_t lines) {
    put_lines(lines |= LINE_LOOP_OUT);
    put_lines(lines &= static_cast<uint8_t>(~LINE_DSCK));
    put_lines(lines |= LINE_DSCK);
    put_lines(lines &= static_cast<uint8_t>(~LINE_LOOP_OUT));
    state.keep_alive = static_cast<int32_t>(state.random() % KEEP_ALIVE_SPREAD) + KEEP_ALIVE_BASE;
}

// The rest of one clock once DSCK is low: DSDI := bit, sample DSDO, DSCK high.
unsigned clock_bit(TBdmLink& link, uint8_t& lines, bool bit) {
    lines = static_cast<uint8_t>((lines & ~LINE_DSDI) | (bit ? LINE_DSDI : 0));
    link.write_register(PORT_DATA, lines);
    const unsigned in = (link.read_register(PORT_STATUS) & STATUS_DSDO) == 0 ? 1 : 0;
    idle_passes();
    link.write_register(PORT_DATA, lines |= LINE_DSCK);
    idle_passes();
    return in;
}

void clock_low(TBdmLink& link, uint8_t& lines) {
    link.write_register(PORT_DATA, lines &= static_cast<uint8_t>(~LINE_DSCK));
    idle_passes();
}

// The start bit (after the ready wait, answered by the not-ready bit), then the mode bit, the
// control bit and the data field, most significant bit first.
TFrameResult cable_frame(bool command, uint32_t value, bool control) {
    TBdmLink& link = bdm_link();
    const unsigned clocks = command ? COMMAND_CLOCKS : INSTRUCTION_CLOCKS;
    uint32_t shift = command ? value << 25 : value;
    --state.keep_alive;
    uint8_t lines = bdm_port_read(PORT_DATA);
    clock_low(link, lines);
    wait_ready(false);
    const bool not_ready = clock_bit(link, lines, true) != 0;
    if (state.keep_alive <= 0) {
        keep_alive_pulse(lines);
    }
    uint8_t status = 0;
    uint32_t field = 0;
    for (unsigned clock = 2; clock <= clocks; ++clock) {
        clock_low(link, lines);
        if (clock <= 3) {
            const unsigned in = clock_bit(link, lines, clock == 2 ? command : control);
            status = static_cast<uint8_t>((status << 1) | in);
        } else {
            field = (field << 1) | clock_bit(link, lines, (shift >> 31) != 0);
            shift <<= 1;
        }
    }
    link.write_register(PORT_DATA, lines & static_cast<uint8_t>(~LINE_DSDI));
    return decode(not_ready, status, field, command ? 7 : 32);
}

// One command into the card's shift engine and its result, once the engine is no longer busy
// (bounded: a card that stays busy answers with the busy word).
uint32_t card_exchange(uint32_t command_word) {
    TBdmLink& link = bdm_link();
    link.card_write(command_word);
    const uint64_t start = clock_now_us();
    uint32_t result = link.card_read();
    while ((result & CARD_BUSY) != 0 && clock_now_us() - start < CARD_BUSY_LIMIT_US) {
        result = link.card_read();
    }
    return result;
}

TFrameResult card_frame(bool command, uint32_t value, bool control) {
    if (dsdo()) {
        wait_ready(true);
    }
    const uint32_t clock_field = (static_cast<uint32_t>(state.pci_clock_divider) & 0x1F) << 22;
    if (command) {
        const uint32_t bits = (value & 0x7F) | 0x200 | 0x100 | (control ? 0x80 : 0);
        const uint32_t reply = card_exchange(clock_field | CARD_COMMAND_FRAME | (bits << 10));
        return decode((reply & 0x200) != 0, static_cast<uint8_t>((reply >> 7) & 3), reply & 0x7F,
                      7);
    }
    const uint32_t high = (value >> 16) | 0x40000 | (control ? 0x10000 : 0);
    const uint32_t r1 = card_exchange(clock_field | CARD_WORD_HIGH | (high << 1));
    const uint32_t r2 = card_exchange(clock_field | CARD_WORD_LOW | ((value & 0xFFFF) << 4));
    const uint32_t field = ((r1 & 0xFFFF) << 16) | (r2 & 0xFFFF);
    return decode(((r1 >> 18) & 1) != 0, static_cast<uint8_t>((r1 >> 16) & 3), field, 32);
}

TFrameResult decode_pod_command_reply(uint16_t word) {
    return decode((word & 0x200) != 0, static_cast<uint8_t>((word >> 7) & 3), word & 0x7F, 7);
}

TFrameResult decode_pod_data_reply(uint8_t status_byte, uint32_t field) {
    return decode((status_byte & 0x04) != 0, status_byte & 3, field, 32);
}

void pod_put_word(uint32_t value) {
    TBdmLink& link = bdm_link();
    link.pod_put(static_cast<uint8_t>(value >> 24));
    link.pod_put(static_cast<uint8_t>(value >> 16));
    link.pod_put(static_cast<uint8_t>(value >> 8));
    link.pod_put(static_cast<uint8_t>(value));
}

TFrameResult pod_frame(bool command, uint32_t value, bool control) {
    TBdmLink& link = bdm_link();
    TFrameResult result;
    link.pod_put(POD_PORT);
    if (command) {
        link.pod_put(POD_COMMAND_FRAME);
        link.pod_put(POD_COMMAND_ENTRY);
        link.pod_send(static_cast<uint8_t>((value & 0x7F) | (control ? 0x80 : 0)));
        result = decode_pod_command_reply(link.pod_read_word());
    } else {
        link.pod_put(POD_WORD_FRAME);
        link.pod_put(static_cast<uint8_t>(0x04 | (control ? 0x01 : 0)));
        link.pod_put(static_cast<uint8_t>(value >> 24));
        link.pod_put(static_cast<uint8_t>(value >> 16));
        link.pod_put(static_cast<uint8_t>(value >> 8));
        link.pod_send(static_cast<uint8_t>(value));
        const uint16_t w1 = link.pod_read_word();
        const uint16_t w2 = link.pod_read_word();
        const uint16_t w3 = link.pod_read_word();
        const uint32_t field = (uint32_t{w1} & 0xFF) << 24 | uint32_t{w2} << 8 | (w3 >> 8);
        result = decode_pod_data_reply(static_cast<uint8_t>(w1 >> 8), field);
    }
    link.pod_check();
    return result;
}

// The whole queue as one pod packet, and its replies in entry order.
void flush_to_pod() {
    TBdmLink& link = bdm_link();
    auto& queue = *state.queue;
    unsigned bytes = 0;
    for (unsigned i = 0; i < state.queued; ++i) {
        bytes += queue[i].command ? 2 : 5;
    }
    link.pod_put(POD_PORT);
    link.pod_put(POD_BATCH);
    link.pod_put(static_cast<uint8_t>(bytes >> 8));
    link.pod_put(static_cast<uint8_t>(bytes));
    for (unsigned i = 0; i < state.queued; ++i) {
        const TBdmQueueEntry& entry = queue[i];
        if (entry.command) {
            link.pod_put(POD_COMMAND_ENTRY);
            link.pod_put(static_cast<uint8_t>((entry.value & 0x7F) | (entry.control ? 0x80 : 0)));
        } else {
            link.pod_put(static_cast<uint8_t>(POD_DATA_ENTRY | (entry.control ? 0x01 : 0)));
            pod_put_word(entry.value);
        }
    }
    link.pod_send(0x00);
    for (unsigned i = 0; i < state.queued; ++i) {
        TBdmQueueEntry& entry = queue[i];
        if (entry.command) {
            entry.result = decode_pod_command_reply(link.pod_read_word());
            continue;
        }
        const uint8_t status_byte = link.pod_read_byte();
        uint32_t field = 0;
        for (int byte = 0; byte < 4; ++byte) {
            field = (field << 8) | link.pod_read_byte();
        }
        entry.result = decode_pod_data_reply(status_byte, field);
    }
    link.pod_check();
}

uint16_t enqueue(bool command, uint32_t value, bool control) {
    if (state.queued >= BDM_QUEUE_CAPACITY) {
        print_line(command ? QUEUE_FULL_COMMAND : QUEUE_FULL_DATA);
        bdm_link().pod_link_lost();
        return 0;
    }
    (*state.queue)[state.queued] = TBdmQueueEntry{command, control, value, {}};
    return static_cast<uint16_t>(state.queued++);
}

}  // namespace

TBdmLink& bdm_link() {
    return *state.link;
}

void bdm_install_link(TBdmLink* link) {
    state.link = link != nullptr ? link : &no_link;
}

bool bdm_link_installed() {
    return state.link != &no_link;
}

void bdm_set_io_delay_count(uint16_t count) {
    state.io_delay_count = count;
}

void bdm_set_reset_delay_ms(uint16_t ms) {
    state.reset_delay_ms = ms;
}

void bdm_set_pci_clock_divider(int32_t divider) {
    state.pci_clock_divider = divider;
}

uint16_t bdm_reset_delay_ms() {
    return state.reset_delay_ms;
}

uint8_t bdm_port_read(unsigned offset) {
    uint8_t value = bdm_link().read_register(offset);
    if (offset == PORT_STATUS) {
        value ^= 0x90;
    } else if (offset == PORT_CONTROL) {
        value ^= 0x03;
    }
    return value;
}

void bdm_port_write(unsigned offset, uint8_t value) {
    if (offset == PORT_CONTROL) {
        value ^= 0x03;
    }
    bdm_link().write_register(offset, value);
}

void bdm_wait_ms(uint32_t ms) {
    clock_busy_wait_us(uint64_t{ms} * 1000);
}

TFrameResult bdm_transfer_frame(bool command, uint32_t value, bool control) {
    switch (bdm_link().path()) {
        case TBdmPath::PARALLEL_CABLE:
            return cable_frame(command, value, control);
        case TBdmPath::PCI_CARD:
            return card_frame(command, value, control);
        case TBdmPath::USB_POD:
            return pod_frame(command, value, control);
        case TBdmPath::NONE:
            break;
    }
    return {};
}

TFrameResult bdm_send_frame(bool command, uint32_t value, bool control) {
    if (state.queued != 0) {
        bdm_flush();
    }
    return bdm_transfer_frame(command, value, control);
}

uint16_t bdm_enqueue_command(uint8_t command, bool control) {
    return enqueue(true, command, control);
}

uint16_t bdm_enqueue_data(uint32_t value, bool control) {
    return enqueue(false, value, control);
}

void bdm_flush() {
    if (state.queued != 0 && bdm_link().path() == TBdmPath::USB_POD) {
        flush_to_pod();
    } else {
        for (unsigned i = 0; i < state.queued; ++i) {
            TBdmQueueEntry& entry = (*state.queue)[i];
            entry.result = bdm_transfer_frame(entry.command, entry.value, entry.control);
        }
    }
    state.flushed = state.queued;
    state.queued = 0;
}

unsigned bdm_queue_size() {
    return state.queued;
}

unsigned bdm_flushed_count() {
    return state.flushed;
}

const TBdmQueueEntry& bdm_queue_entry(uint16_t handle) {
    return (*state.queue)[handle < BDM_QUEUE_CAPACITY ? handle : 0];
}

void bdm_frame_reset() {
    TBdmLink* link = state.link;
    state = TBdmFrameState();
    state.link = link;
}
