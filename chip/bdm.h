// The development-port (background debug mode) primitives of the MPC5xx target: frames, the
// transfer queue, memory and register access by instruction stuffing, block transfers, the saved
// context and run control. Every other access to the target is built from these.
//
// Lifecycle:
// - A link (chip/bdm_link.h) must be installed before any call that reaches the port; without
//   one every frame answers all zeros and the lines read as an unconnected port's (nothing is
//   touched).
// - The saved context (`TTargetContext`) is invalid at start. It becomes valid whenever a probe
//   finds the core halted (target_is_halted and everything built on it), and is written back and
//   invalidated before the core resumes (target_go) or is reset (target_reset_to_debug). While it
//   is valid, r30, r31, DAR and DSISR read back as the saved copies, so the engine's own use of
//   r30 and r31 as scratch registers stays invisible to a routine.
// - The transfer queue is empty between calls: every call flushes it before it returns. The block
//   write flushes after every BDM_BLOCK_FLUSH words and the block read after every BDM_READ_BATCH
//   elements, so a pod receives one packet per 128 words written and one per 64 elements read.
//
// What each call may change:
// - Memory and register calls change r30 and r31 on the target (restored by the context) and set
//   target_exception(): true when the access made the core take an exception; the value read is
//   then not meaningful.
// - target_go lets the core run from SRR0 (set with target_set_pc); the halt calls stop it; the
//   reset call asserts HRESET and leaves the core in background mode when it succeeds.
// - target_wait_halt and target_wait_halt_ms probe back to back for the first 8 probes that find
//   the core running, then wait 1 ms after each further one, so a long routine costs a frame per
//   millisecond rather than a stream of them.
//
// What may fail, and what a failure leaves behind:
// - A port that is not ready after the resynchronising idle clocks: the frame is sent anyway and
//   its result carries not_ready = 1 (usually status 3 without freeze, or garbage); callers judge
//   the results. Every wait is bounded, so a target that stops answering never hangs a call.
// - Queue overflow (more than BDM_QUEUE_CAPACITY entries): prints the 550010 (command) or 550011
//   (data) message, tells the link (a pod's link counts as lost) and answers handle 0; the
//   operation goes on with results 0.
// - A lost pod link ends the script with error 45 at the next exchange (the link's own check).
// - target_reset_to_debug answers false after 100 probes without the core halted; the context is
//   then invalid.
// - Single thread; bdm_reset() restores the start state for tests.
#pragma once

#include <cstdint>
#include <span>

#include "chip/bdm_link.h"

constexpr unsigned BDM_QUEUE_CAPACITY = 10000;
constexpr unsigned BDM_BLOCK_FLUSH = 128;
constexpr unsigned BDM_READ_BATCH = 64;

// Frame status values.
constexpr uint8_t BDM_STATUS_VALID = 0;
constexpr uint8_t BDM_STATUS_SEQUENCE = 1;
constexpr uint8_t BDM_STATUS_EXCEPTION = 2;
constexpr uint8_t BDM_STATUS_NULL = 3;

// Development-port commands.
constexpr uint8_t BDM_CMD_NOP = 0x00;
constexpr uint8_t BDM_CMD_START_DOWNLOAD = 0x63;
constexpr uint8_t BDM_CMD_END_DOWNLOAD = 0x43;
constexpr uint8_t BDM_CMD_BREAK = 0x7F;
constexpr uint8_t BDM_CMD_NEGATE_BREAK = 0x1F;

// Special-purpose registers.
constexpr unsigned SPR_DSISR = 18;
constexpr unsigned SPR_DAR = 19;
constexpr unsigned SPR_SRR0 = 26;
constexpr unsigned SPR_SRR1 = 27;
constexpr unsigned SPR_ECR = 148;
constexpr unsigned SPR_DER = 149;
constexpr unsigned SPR_PVR = 287;
constexpr unsigned SPR_DPDR = 630;

// The cause of a debug entry in ECR, and the SRR1 bit that tells a trap from the other program
// exceptions. A routine ends with a trap, so its own ending reads back as exactly
// BDM_ECR_PROGRAM with BDM_SRR1_TRAP set.
constexpr uint32_t BDM_ECR_PROGRAM = 0x0080'0000;
constexpr uint32_t BDM_SRR1_TRAP = 0x0002'0000;

struct TTargetContext {
    bool valid = false;
    uint32_t r30 = 0;
    uint32_t r31 = 0;
    uint32_t dar = 0;
    uint32_t dsisr = 0;
    uint32_t cr = 0;
    uint32_t srr1 = 0;  // the MSR image restored on resume
    // Debug entry on checkstop, machine check, alignment, program, floating-point unavailable,
    // system call, trace and the breakpoints, so that no exception of a routine runs a handler
    // of the target's own.
    uint32_t der = 0x31C6'000F;
    uint32_t ecr = 0;  // the cause of the debug entry the context was saved at
};

// The link below the engine (not owned; nullptr removes it).
void bdm_install_link(TBdmLink* link);
bool bdm_link_installed();

// Settings (their stored values belong to the connection settings).
void bdm_set_io_delay_count(uint16_t count);
void bdm_set_reset_delay_ms(uint16_t ms);
void bdm_set_pci_clock_divider(int32_t divider);
uint16_t bdm_io_delay_count();
uint16_t bdm_reset_delay_ms();
int32_t bdm_pci_clock_divider();

// The port's lines through the link (PORT_DATA, PORT_STATUS, PORT_CONTROL of chip/bdm_link.h), in
// the engine's sense: the link applies its port's register conventions.
uint8_t bdm_port_read(unsigned offset);
void bdm_port_write(unsigned offset, uint8_t value);

// One frame outside the queue (a non-empty queue is flushed first).
TFrameResult bdm_send_frame(bool command, uint32_t value, bool control);

// The transfer queue.
uint16_t bdm_enqueue_command(uint8_t command, bool control);
uint16_t bdm_enqueue_data(uint32_t value, bool control);
void bdm_flush();
unsigned bdm_queue_size();
// How many entries the last flush transferred.
unsigned bdm_flushed_count();
// An entry by handle; results stay readable until the next enqueue overwrites the entry.
const TBdmQueueEntry& bdm_queue_entry(uint16_t handle);

// Memory.
uint32_t bdm_read_long(uint32_t address);
uint16_t bdm_read_word(uint32_t address);
uint8_t bdm_read_byte(uint32_t address);
void bdm_write_long(uint32_t address, uint32_t value);
void bdm_write_word(uint32_t address, uint16_t value);
void bdm_write_byte(uint32_t address, uint8_t value);
// Writes the bytes (target order) at address: whole words by fast download, then 1 to 3 tail
// bytes. False for an empty block or when the download did not go through.
bool bdm_write_block(uint32_t address, std::span<const uint8_t> bytes);
// Reads length bytes at address with loads of `width` (1, 2 or 4) into data_out; flags_out, when
// given, gets 0 for each byte read and 1 for a byte whose load raised an exception. False for a
// bad width, a length outside 1..32767 or buffers shorter than length.
bool bdm_read_block(uint32_t address, int32_t length, int width, std::span<uint8_t> data_out,
                    std::span<uint8_t> flags_out = {});
bool target_exception();

// Registers.
void bdm_write_gpr(unsigned gpr, uint32_t value);
uint32_t bdm_read_gpr(unsigned gpr);
void bdm_write_spr(unsigned spr, uint32_t value);
uint32_t bdm_read_spr(unsigned spr);
uint32_t bdm_read_cr();
void bdm_write_cr(uint32_t value);

// The saved context.
const TTargetContext& target_context();
void set_context_srr1(uint32_t msr_image);
// Whether the core, found halted, entered background mode on a trap instruction (a routine's own
// ending) rather than on any other cause. False while no halt has been seen since the last resume.
bool target_halted_on_trap();

// Run control.
void target_set_pc(uint32_t address);
void target_go();
bool target_is_halted();
bool target_poll_halt();
bool target_wait_halt();
bool target_wait_halt_ms(uint32_t timeout_ms);
bool target_halt();
bool target_reset_to_debug();

// The interface's presence (the link's present(): the cable's loop-back test, or the card's and
// the pod's own); cable_missing() tells whether the last test failed.
bool cable_present();
bool cable_missing();
void check_async_reset();

void bdm_reset();
