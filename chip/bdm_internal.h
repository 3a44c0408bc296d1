// Shared between the engine's own files (bdm_frame.cpp, bdm_access.cpp, bdm_run.cpp); not for
// callers outside chip/.
#pragma once

#include <cstdint>

#include "chip/bdm.h"

// Instruction templates.
constexpr uint32_t INSN_MFSPR = 0x7C00'02A6;
constexpr uint32_t INSN_MTSPR = 0x7C00'03A6;
constexpr uint32_t INSN_HARMLESS = 0x7C00'0038;  // and r0,r0,r0
constexpr uint32_t INSN_MFCR = 0x7C00'0026;
constexpr uint32_t INSN_MTCRF_ALL = 0x7C0F'F120;
constexpr uint32_t INSN_MTMSR = 0x7C00'0124;
constexpr uint32_t INSN_RFI = 0x4C00'0064;
constexpr uint32_t INSN_R31_AT_R30 = 0x03FE'0000;
constexpr uint32_t INSN_STB = 0x9800'0000;
constexpr uint32_t INSN_STH = 0xB000'0000;
constexpr uint32_t INSN_STW = 0x9000'0000;
constexpr uint32_t INSN_LBZ = 0x8800'0000;
constexpr uint32_t INSN_LHZ = 0xA000'0000;
constexpr uint32_t INSN_LWZ = 0x8000'0000;

constexpr uint32_t gpr_field(unsigned gpr) {
    return (gpr & 0x1F) << 21;
}
constexpr uint32_t spr_field(unsigned spr) {
    return ((spr & 0x1F) << 16) | ((spr & 0x3E0) << 6);
}

// The installed link, or a link that answers nothing.
TBdmLink& bdm_link();
// Milliseconds waited through the clock, as the engine's waits do.
void bdm_wait_ms(uint32_t ms);

// Queued pieces of instruction stuffing; each answers the handle whose result matters.
uint16_t enqueue_instruction(uint32_t instruction);
void enqueue_write_gpr(unsigned gpr, uint32_t value);
uint16_t enqueue_read_gpr(unsigned gpr);
// Two no-operations; answers the first one's handle (see exception_raised).
uint16_t enqueue_nops();
bool exception_raised(uint16_t first_nop);
uint16_t enqueue_read_spr(unsigned spr);
void enqueue_write_spr(unsigned spr, uint32_t value);
uint16_t enqueue_read_cr();
void enqueue_write_cr(uint32_t value);
void enqueue_write_msr(uint32_t value);

// The saved context, for the run-control file.
TTargetContext& context_state();

// Start state of each file (bdm_reset).
void bdm_frame_reset();
void bdm_access_reset();
