// Run control: the saved context, starting and stopping the core, the halt probe and its waits,
// the reset into background mode, the interface's presence and the reset-detected line.
#include "chip/bdm_internal.h"
#include "platform/clock.h"
#include "platform/state_reset.h"
#include "shell/output.h"

namespace {

// Written to the MSR by save_context once the context has been read.
constexpr uint32_t MSR_IN_BACKGROUND = 0x2002;
// target_go clears these bits in the saved SRR1 and sets the recoverable bit before restoring it.
constexpr uint32_t SRR1_TRACE_BITS = 0x600;
constexpr uint32_t SRR1_RECOVERABLE = 0x2;
constexpr unsigned POLL_HALT_PROBES = 10;
constexpr unsigned RESET_PROBES = 100;
constexpr unsigned ASYNC_RESET_CLEARS = 50;
constexpr uint32_t PROBE_PAUSE_MS = 10;
constexpr uint32_t HRESET_MS = 20;
constexpr uint32_t AFTER_RESET_MS = 5;
constexpr uint32_t CLEAR_PULSE_MS = 15;
constexpr uint32_t AFTER_CLEAR_MS = 5;
// A port that answers "not ready" this long while a routine runs is gone: the wait ends.
constexpr uint64_t NOT_READY_LIMIT_US = 2'000'000;

constexpr const char* ASYNC_RESET_WARNING = "Warning - An Asynchonous Reset Has Occured.";
constexpr const char* CANCELLING_TEXT = " Cancelling ...";

// context holds the registers saved at the first halt; cable_missing is the result of the last
// presence test.
struct TBdmRunState {
    TTargetContext context;
    bool cable_missing = false;
};

TBdmRunState state;

// A halt needs the freeze flag, a null status, and a port that answered ready.
bool halted(const TFrameResult& probe) {
    return probe.freeze_flag && probe.status == BDM_STATUS_NULL && !probe.not_ready;
}

// r30 and r31 are read first because every later SPR and CR read uses r30 as scratch. All reads go
// out in one flush. The PVR read's result is discarded, and DER is not read, so context.der keeps
// the value bdm_write_spr last set.
void save_context() {
    const uint16_t r30 = enqueue_read_gpr(30);
    const uint16_t r31 = enqueue_read_gpr(31);
    const uint16_t dar = enqueue_read_spr(SPR_DAR);
    const uint16_t dsisr = enqueue_read_spr(SPR_DSISR);
    const uint16_t cr = enqueue_read_cr();
    const uint16_t srr1 = enqueue_read_spr(SPR_SRR1);
    const uint16_t ecr = enqueue_read_spr(SPR_ECR);
    enqueue_write_msr(MSR_IN_BACKGROUND);
    enqueue_read_spr(SPR_PVR);
    bdm_flush();
    TTargetContext& context = state.context;
    context.r30 = bdm_queue_entry(r30).result.value;
    context.r31 = bdm_queue_entry(r31).result.value;
    context.dar = bdm_queue_entry(dar).result.value;
    context.dsisr = bdm_queue_entry(dsisr).result.value;
    context.cr = bdm_queue_entry(cr).result.value;
    context.srr1 = bdm_queue_entry(srr1).result.value;
    context.ecr = bdm_queue_entry(ecr).result.value;
    context.valid = true;
}

// Does nothing without a valid context. r30 and r31 go last because the SPR and CR writes before
// them pass through r30. Clearing valid makes the next halt save a fresh context.
void restore_context() {
    TTargetContext& context = state.context;
    if (!context.valid) {
        return;
    }
    enqueue_write_spr(SPR_DER, context.der);
    enqueue_write_spr(SPR_SRR1, context.srr1);
    enqueue_write_cr(context.cr);
    enqueue_write_spr(SPR_DAR, context.dar);
    enqueue_write_spr(SPR_DSISR, context.dsisr);
    enqueue_write_gpr(30, context.r30);
    enqueue_write_gpr(31, context.r31);
    bdm_flush();
    context.valid = false;
}

// One halt probe; saves the context when it finds the core halted for the first time.
bool probe_halt(bool& not_ready) {
    // bdm_send_frame flushes anything queued before the probe goes out.
    const TFrameResult probe = bdm_send_frame(true, BDM_CMD_NOP, true);
    not_ready = probe.not_ready;
    if (!halted(probe)) {
        return false;
    }
    if (!state.context.valid) {
        save_context();
    }
    return true;
}

// Spaces out the probes of a wait once the routine has run past a few: a probe costs a frame on
// the port (a packet on the pod), and a routine that runs for milliseconds would otherwise meet
// thousands of them. Short routines are still seen at once; a long one is seen within 1 ms.
class TProbePause {
public:
    // With 8 back-to-back probes, probes 1 to 8 follow each other at once and every probe from the
    // 9th on is followed by a 1 ms wait.
    void after_running_probe() {
        if (++running_probes_ > BACK_TO_BACK_PROBES) {
            bdm_wait_ms(1);
        }
    }

private:
    static constexpr unsigned BACK_TO_BACK_PROBES = 8;
    unsigned running_probes_ = 0;
};

// Tracks how long the port has answered "not ready" in a row.
class TNotReadyWatch {
public:
    // since_ 0 means no run of not-ready answers is in progress, and the first not-ready answer
    // starts one. A ready answer ends the run. The watch expires once the run exceeds
    // NOT_READY_LIMIT_US.
    bool expired(bool not_ready) {
        if (!not_ready) {
            since_ = 0;
            return false;
        }
        const uint64_t now = clock_now_us();
        if (since_ == 0) {
            since_ = now;
        }
        return now - since_ > NOT_READY_LIMIT_US;
    }

private:
    uint64_t since_ = 0;
};

uint8_t data_lines() {
    return bdm_port_read(PORT_DATA);
}

bool reset_seen() {
    return (bdm_port_read(PORT_STATUS) & STATUS_RESET_SEEN) != 0;
}

void clear_reset_latch() {
    // Up to 50 pulses while the latch still reads set; each takes 15 ms plus 5 ms, so about 1 s at
    // most.
    for (unsigned i = 0; i < ASYNC_RESET_CLEARS && reset_seen(); ++i) {
        bdm_port_write(PORT_DATA, data_lines() | LINE_CLEAR_RESET);
        bdm_wait_ms(CLEAR_PULSE_MS);
        bdm_port_write(PORT_DATA, data_lines() & static_cast<uint8_t>(~LINE_CLEAR_RESET));
        bdm_wait_ms(AFTER_CLEAR_MS);
    }
}

}  // namespace

TTargetContext& context_state() {
    return state.context;
}

const TTargetContext& target_context() {
    return state.context;
}

void set_context_srr1(uint32_t msr_image) {
    state.context.srr1 = msr_image;
}

// Needs a valid context, a program exception in ECR and the trap bit in the saved SRR1.
bool target_halted_on_trap() {
    const TTargetContext& context = state.context;
    return context.valid && context.ecr == BDM_ECR_PROGRAM && (context.srr1 & BDM_SRR1_TRAP) != 0;
}

void target_set_pc(uint32_t address) {
    bdm_write_spr(SPR_SRR0, address);
}

void target_go() {
    TTargetContext& context = state.context;
    // The saved SRR1 is adjusted before restore_context writes it back.
    context.srr1 = (context.srr1 & ~SRR1_TRACE_BITS) | SRR1_RECOVERABLE;
    // ECR's value is discarded. The read comes before restore_context because it uses r30 as
    // scratch, and the restore then puts the saved r30 back.
    bdm_read_spr(SPR_ECR);
    restore_context();
    bdm_send_frame(false, INSN_RFI, false);
}

bool target_is_halted() {
    bool not_ready = false;
    return probe_halt(not_ready);
}

// Up to 10 probes. A 10 ms pause follows each ready probe except the last; a not-ready probe is
// retried at once. A final 1 ms wait precedes false.
bool target_poll_halt() {
    for (unsigned probe = 1; probe <= POLL_HALT_PROBES; ++probe) {
        bool not_ready = false;
        if (probe_halt(not_ready)) {
            return true;
        }
        if (probe < POLL_HALT_PROBES && !not_ready) {
            bdm_wait_ms(PROBE_PAUSE_MS);
        }
    }
    bdm_wait_ms(1);
    return false;
}

// Also returns true when poll_abort reports an abort, so a true result alone does not mean the
// core halted. False comes only after more than 2 s of not-ready answers.
bool target_wait_halt() {
    TNotReadyWatch watch;
    TProbePause pause;
    while (true) {
        bool not_ready = false;
        if (probe_halt(not_ready) || poll_abort()) {
            return true;
        }
        bdm_port_read(PORT_STATUS);
        if (watch.expired(not_ready)) {
            return false;
        }
        if (!not_ready) {
            pause.after_running_probe();
        }
    }
}

bool target_wait_halt_ms(uint32_t timeout_ms) {
    TNotReadyWatch watch;
    TProbePause pause;
    while (true) {
        bool not_ready = false;
        if (probe_halt(not_ready)) {
            return true;
        }
        if (poll_abort()) {
            break;
        }
        if (watch.expired(not_ready)) {
            return false;
        }
        if (!not_ready) {
            pause.after_running_probe();
        }
    }
    print_text(CANCELLING_TEXT);
    // After an abort, timeout_ms/2 more probes run 1 ms apart: 100 ms gives 50 probes.
    for (uint32_t probe = 0; probe < timeout_ms / 2; ++probe) {
        bool not_ready = false;
        if (probe_halt(not_ready)) {
            return true;
        }
        bdm_wait_ms(1);
    }
    return false;
}

bool target_halt() {
    // The break command is held for about 1 ms before it is negated.
    bdm_send_frame(true, BDM_CMD_BREAK, true);
    bdm_wait_ms(1);
    bdm_send_frame(true, BDM_CMD_NEGATE_BREAK, true);
    return target_poll_halt();
}

bool target_reset_to_debug() {
    // Any saved context is written back and invalidated, so the first halt after the reset saves a
    // fresh one.
    restore_context();
    state.cable_missing = false;
    // DSDI is cleared and DSCK set before LINE_HRESET is cleared for HRESET_MS and then set again.
    uint8_t lines = static_cast<uint8_t>((data_lines() & ~LINE_DSDI) | LINE_DSCK);
    bdm_port_write(PORT_DATA, lines);
    bdm_wait_ms(1);
    bdm_port_write(PORT_DATA, lines &= static_cast<uint8_t>(~LINE_HRESET));
    bdm_wait_ms(HRESET_MS);
    bdm_port_write(PORT_DATA, lines |= LINE_HRESET);
    bdm_wait_ms(AFTER_RESET_MS);
    // An extra delay from bdm_set_reset_delay_ms is added only when it is nonzero.
    if (bdm_reset_delay_ms() != 0) {
        bdm_wait_ms(bdm_reset_delay_ms());
    }
    check_async_reset();
    // Up to 100 probes 10 ms apart when the port answers ready, so about 1 s before giving up.
    for (unsigned probe = 0; probe < RESET_PROBES; ++probe) {
        bool not_ready = false;
        if (probe_halt(not_ready)) {
            return true;
        }
        if (!not_ready) {
            bdm_wait_ms(PROBE_PAUSE_MS);
        }
    }
    return false;
}

bool cable_present() {
    state.cable_missing = !bdm_link().present();
    return !state.cable_missing;
}

bool cable_missing() {
    return state.cable_missing;
}

// When the reset latch reads set, prints the warning, clears the latch and retests presence. If
// the core is halted with a valid context, it refreshes the saved CR; ECR's value is discarded.
void check_async_reset() {
    if (!reset_seen()) {
        return;
    }
    print_line(ASYNC_RESET_WARNING);
    clear_reset_latch();
    cable_present();
    const TFrameResult probe = bdm_send_frame(true, BDM_CMD_NOP, true);
    if (halted(probe) && state.context.valid) {
        const uint16_t cr = enqueue_read_cr();
        enqueue_read_spr(SPR_ECR);
        bdm_flush();
        state.context.cr = bdm_queue_entry(cr).result.value;
    }
}

// The frame state is reset first (the queue), keeping the installed link; then the access state
// and the run state are reset.
void bdm_reset() {
    bdm_frame_reset();
    bdm_access_reset();
    state = TBdmRunState();
}

const TStateReset STATE_RESET(TResetLayer::CHIP, "chip/bdm_run", bdm_reset);
