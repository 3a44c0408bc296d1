// Frames and the transfer queue: the link below the engine, its settings, the port primitive,
// and the queue with its flush (one transfer of the link per flush).
#include <array>
#include <memory>

#include "chip/bdm_internal.h"
#include "chip/cable_link.h"
#include "platform/clock.h"
#include "shell/output.h"

namespace {

// The divider starts at 10 and returns to 10 on bdm_frame_reset.
constexpr int32_t PCI_CLOCK_DIVIDER_START = 10;

constexpr const char* QUEUE_FULL_COMMAND =
    "Error : PPCIO QLINTERFACE 550010 Queue has been exceeded.";
constexpr const char* QUEUE_FULL_DATA = "Error : PPCIO QLINTERFACE 550011 Queue has been exceeded.";

// The link while none is installed.
TUnconnectedLink no_link;

// The queue array lives on the heap. queued counts entries awaiting the next flush, and flushed
// counts the entries the last flush sent.
struct TBdmFrameState {
    TBdmLink* link = &no_link;
    uint16_t io_delay_count = 0;
    uint16_t reset_delay_ms = 0;
    int32_t pci_clock_divider = PCI_CLOCK_DIVIDER_START;
    std::unique_ptr<std::array<TBdmQueueEntry, BDM_QUEUE_CAPACITY>> queue =
        std::make_unique<std::array<TBdmQueueEntry, BDM_QUEUE_CAPACITY>>();
    unsigned queued = 0;
    unsigned flushed = 0;
};

TBdmFrameState state;

// Handles are queue indices. When the queue is full, the frame is dropped after the message and
// the link's notice, and handle 0 is returned, which reads the first entry's result.
uint16_t enqueue(bool command, uint32_t value, bool control) {
    if (state.queued >= BDM_QUEUE_CAPACITY) {
        print_line(command ? QUEUE_FULL_COMMAND : QUEUE_FULL_DATA);
        bdm_link().queue_overflow();
        return 0;
    }
    (*state.queue)[state.queued] = TBdmQueueEntry{command, control, value, {}};
    return static_cast<uint16_t>(state.queued++);
}

}  // namespace

// The default transfer sends one frame per entry, in queue order, and stores each answer in its
// entry.
void TBdmLink::transfer(std::span<TBdmQueueEntry> entries) {
    for (TBdmQueueEntry& entry : entries) {
        entry.result = frame(entry.command, entry.value, entry.control);
    }
}

TBdmLink& bdm_link() {
    return *state.link;
}

// Passing null reinstalls the link that answers nothing.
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

uint16_t bdm_io_delay_count() {
    return state.io_delay_count;
}

int32_t bdm_pci_clock_divider() {
    return state.pci_clock_divider;
}

uint16_t bdm_reset_delay_ms() {
    return state.reset_delay_ms;
}

uint8_t bdm_port_read(unsigned offset) {
    return bdm_link().read_lines(offset);
}

void bdm_port_write(unsigned offset, uint8_t value) {
    bdm_link().write_lines(offset, value);
}

void bdm_wait_ms(uint32_t ms) {
    clock_busy_wait_us(uint64_t{ms} * 1000);
}

// Pending queued frames are flushed first, so an immediate frame never overtakes them on the port.
TFrameResult bdm_send_frame(bool command, uint32_t value, bool control) {
    if (state.queued != 0) {
        bdm_flush();
    }
    return bdm_link().frame(command, value, control);
}

uint16_t bdm_enqueue_command(uint8_t command, bool control) {
    return enqueue(true, command, control);
}

uint16_t bdm_enqueue_data(uint32_t value, bool control) {
    return enqueue(false, value, control);
}

// The entries and their results stay in the array after the flush; handles taken since the
// previous flush can still be read until new frames overwrite them.
void bdm_flush() {
    if (state.queued != 0) {
        bdm_link().transfer(std::span(state.queue->data(), state.queued));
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

// An out-of-range handle reads entry 0.
const TBdmQueueEntry& bdm_queue_entry(uint16_t handle) {
    return (*state.queue)[handle < BDM_QUEUE_CAPACITY ? handle : 0];
}

// Everything returns to its start state except the installed link.
void bdm_frame_reset() {
    TBdmLink* link = state.link;
    state = TBdmFrameState();
    state.link = link;
}
