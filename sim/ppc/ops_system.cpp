// Special registers, machine state, traps and system calls.
#include "sim/ppc/ppc_ops.h"

namespace {

using namespace ppc_field;

// MSR bits rfi reloads from SRR1 (the others keep their value).
constexpr uint32_t MSR_RESTORED_BITS = 0x0000'FF73;
// Bit of the SPR number: when it is set, mfspr and mtspr raise a privileged exception in problem
// state.
constexpr unsigned SPR_PRIVILEGED_BIT = 0x10;
// The only numbers mftb accepts. Both are read through the SPR handler.
constexpr unsigned TBR_LOWER = 268;
constexpr unsigned TBR_UPPER = 269;

// TO bits of tw and twi.
constexpr unsigned TO_LESS = 0x10;
// The TO field is read from the rD position. Any set bit whose comparison holds causes a trap.
constexpr unsigned TO_GREATER = 0x08;
constexpr unsigned TO_EQUAL = 0x04;
constexpr unsigned TO_LESS_UNSIGNED = 0x02;
constexpr unsigned TO_GREATER_UNSIGNED = 0x01;

// The SPRs the core holds itself; nullptr for the others.
uint32_t* core_spr(TPpcState& s, unsigned spr) {
    // SPRG0 to SPRG3 are consecutive numbers that index sprg. PVR is listed so it can be read;
    // mtspr rejects it before this lookup.
    switch (spr) {
        case PPC_SPR_XER:
            return &s.xer;
        case PPC_SPR_LR:
            return &s.lr;
        case PPC_SPR_CTR:
            return &s.ctr;
        case PPC_SPR_DSISR:
            return &s.dsisr;
        case PPC_SPR_DAR:
            return &s.dar;
        case PPC_SPR_SRR0:
            return &s.srr0;
        case PPC_SPR_SRR1:
            return &s.srr1;
        case PPC_SPR_SPRG0:
        case PPC_SPR_SPRG0 + 1:
        case PPC_SPR_SPRG0 + 2:
        case PPC_SPR_SPRG0 + 3:
            return &s.sprg[spr - PPC_SPR_SPRG0];
        case PPC_SPR_PVR:
            return &s.pvr;
        default:
            return nullptr;
    }
}

bool raise_privileged(TPpcCore& c) {
    return TPpcOps::raise_program(c, TPpcProgramCause::PRIVILEGED);
}

bool raise_illegal(TPpcCore& c) {
    return TPpcOps::raise_program(c, TPpcProgramCause::ILLEGAL);
}

// Checks signed and unsigned comparisons together. With TO=0 it never traps; with TO=0x1F it
// always traps, because exactly one of less, greater or equal holds.
bool trap_condition(unsigned to, uint32_t a, uint32_t b) {
    const auto sa = static_cast<int32_t>(a);
    const auto sb = static_cast<int32_t>(b);
    return ((to & TO_LESS) != 0 && sa < sb) || ((to & TO_GREATER) != 0 && sa > sb) ||
           ((to & TO_EQUAL) != 0 && a == b) || ((to & TO_LESS_UNSIGNED) != 0 && a < b) ||
           ((to & TO_GREATER_UNSIGNED) != 0 && a > b);
}

// b is rB for tw and simm for twi.
bool trap_if(TPpcCore& c, uint32_t w, uint32_t b) {
    const TPpcState& s = TPpcOps::state(c);
    if (trap_condition(rd(w), s.gpr[ra(w)], b)) {
        return TPpcOps::raise_program(c, TPpcProgramCause::TRAP);
    }
    return true;
}

}  // namespace

namespace ppc_ops {

bool mfspr(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const unsigned number = spr(w);
    // The privilege check comes before the lookup, so a privileged number in problem state raises
    // privileged even if no handler knows it.
    if ((number & SPR_PRIVILEGED_BIT) != 0 && TPpcOps::problem_state(c)) {
        return raise_privileged(c);
    }
    uint32_t value;
    // Registers held in the core come first. Any other number goes to the handler, and a missing
    // handler or a refused read raises illegal and leaves rD as it was.
    if (const uint32_t* held = core_spr(s, number)) {
        value = *held;
    } else {
        TPpcSprHandler* handler = TPpcOps::spr_handler(c);
        if (handler == nullptr || !handler->read_spr(number, value)) {
            return raise_illegal(c);
        }
    }
    s.gpr[rd(w)] = value;
    return true;
}

bool mftb(TPpcCore& c, uint32_t w) {
    // No privilege check here, and only the two time-base numbers are accepted.
    const unsigned number = spr(w);
    TPpcSprHandler* handler = TPpcOps::spr_handler(c);
    uint32_t value;
    if ((number != TBR_LOWER && number != TBR_UPPER) || handler == nullptr ||
        !handler->read_spr(number, value)) {
        return raise_illegal(c);
    }
    TPpcOps::state(c).gpr[rd(w)] = value;
    return true;
}

bool mtspr(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const unsigned number = spr(w);
    if ((number & SPR_PRIVILEGED_BIT) != 0 && TPpcOps::problem_state(c)) {
        return raise_privileged(c);
    }
    // PVR is read-only: writing it raises illegal even though core_spr holds it.
    if (number == PPC_SPR_PVR) {
        return raise_illegal(c);
    }
    const uint32_t value = s.gpr[rd(w)];
    if (uint32_t* held = core_spr(s, number)) {
        *held = value;
        return true;
    }
    TPpcSprHandler* handler = TPpcOps::spr_handler(c);
    if (handler == nullptr || !handler->write_spr(number, value)) {
        return raise_illegal(c);
    }
    return true;
}

bool mfmsr(TPpcCore& c, uint32_t w) {
    if (TPpcOps::problem_state(c)) {
        return raise_privileged(c);
    }
    TPpcState& s = TPpcOps::state(c);
    s.gpr[rd(w)] = s.msr;
    return true;
}

bool mtmsr(TPpcCore& c, uint32_t w) {
    if (TPpcOps::problem_state(c)) {
        return raise_privileged(c);
    }
    TPpcState& s = TPpcOps::state(c);
    // The whole MSR is replaced with rS, with no bits masked.
    s.msr = s.gpr[rd(w)];
    return true;
}

bool mfcr(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    s.gpr[rd(w)] = s.cr;
    return true;
}

bool mtcrf(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    // FXM is bits 12 to 19 of the word, and 0x80 selects CR field 0, the top nibble. For example,
    // FXM=0x81 gives the mask 0xF000000F.
    const unsigned field_mask = (w >> 12) & 0xFF;
    uint32_t mask = 0;
    for (unsigned field = 0; field < 8; ++field) {
        if ((field_mask & (0x80u >> field)) != 0) {
            mask |= 0xF000'0000u >> (4 * field);
        }
    }
    s.cr = (s.cr & ~mask) | (s.gpr[rd(w)] & mask);
    return true;
}

bool rfi(TPpcCore& c, uint32_t) {
    if (TPpcOps::problem_state(c)) {
        return raise_privileged(c);
    }
    TPpcState& s = TPpcOps::state(c);
    // Only MSR_RESTORED_BITS come from SRR1. Execution then continues at SRR0, and set_returned is
    // called last.
    s.msr = (s.msr & ~MSR_RESTORED_BITS) | (s.srr1 & MSR_RESTORED_BITS);
    TPpcOps::branch_to(c, s.srr0);
    TPpcOps::set_returned(c);
    return true;
}

bool tw(TPpcCore& c, uint32_t w) {
    return trap_if(c, w, TPpcOps::state(c).gpr[rb(w)]);
}

bool twi(TPpcCore& c, uint32_t w) {
    // The immediate is passed as simm, so it is compared sign-extended in the signed tests.
    return trap_if(c, w, simm(w));
}

bool sc(TPpcCore& c, uint32_t) {
    // The instruction word is ignored, and the system call is raised through TPpcOps.
    return TPpcOps::raise_system_call(c);
}

}  // namespace ppc_ops
