// Logical operations, rotates and shifts. Their results go to rA; the source register is in the
// rS position (the field rd() reads).
#include <bit>

#include "sim/ppc/ppc_ops.h"

namespace {

using namespace ppc_field;

bool write_ra(TPpcState& s, uint32_t w, uint32_t value, bool record) {
    s.gpr[ra(w)] = value;
    if (record) {
        ppc_cr::record(s, value);
    }
    return true;
}

// Bits mb..me (bit 0 the most significant); wraps round when mb > me.
uint32_t rotate_mask(unsigned mask_begin, unsigned mask_end) {
    const uint32_t from_begin = 0xFFFF'FFFFu >> mask_begin;
    const uint32_t to_end = 0xFFFF'FFFFu << (31 - mask_end);
    return mask_begin <= mask_end ? (from_begin & to_end) : (from_begin | to_end);
}

uint32_t logical_result(unsigned xo, uint32_t a, uint32_t b) {
    switch (xo) {
        case 28:
            return a & b;  // and
        case 60:
            return a & ~b;  // andc
        case 124:
            return ~(a | b);  // nor
        case 284:
            return ~(a ^ b);  // eqv
        case 316:
            return a ^ b;  // xor
        case 412:
            return a | ~b;  // orc
        case 444:
            return a | b;  // or
        default:
            return ~(a & b);  // nand
    }
}

void set_carry(TPpcState& s, bool carry) {
    s.xer = carry ? (s.xer | PPC_XER_CA) : (s.xer & ~PPC_XER_CA);
}

// Arithmetic shift right by 0..63 (amounts of 32 and more fill with the sign); CA is set when
// the value is negative and one bits were shifted out.
bool shift_right_algebraic(TPpcState& s, uint32_t w, uint32_t value, unsigned amount) {
    const bool negative = (value & 0x8000'0000u) != 0;
    uint32_t result;
    bool lost_ones;
    if (amount >= 32) {
        result = negative ? 0xFFFF'FFFFu : 0;
        lost_ones = value != 0;
    } else {
        result = static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
        lost_ones = amount != 0 && (value & (0xFFFF'FFFFu >> (32 - amount))) != 0;
    }
    set_carry(s, negative && lost_ones);
    return write_ra(s, w, result, rc(w));
}

}  // namespace

namespace ppc_ops {

bool logical(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    return write_ra(s, w, logical_result(xo(w), s.gpr[rd(w)], s.gpr[rb(w)]), rc(w));
}

bool logical_immediate(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t source = s.gpr[rd(w)];
    switch (w >> 26) {
        case 24:
            return write_ra(s, w, source | uimm(w), false);  // ori
        case 25:
            return write_ra(s, w, source | uimm(w) << 16, false);  // oris
        case 26:
            return write_ra(s, w, source ^ uimm(w), false);  // xori
        case 27:
            return write_ra(s, w, source ^ uimm(w) << 16, false);  // xoris
        case 28:
            return write_ra(s, w, source & uimm(w), true);  // andi.
        default:
            return write_ra(s, w, source & uimm(w) << 16, true);  // andis.
    }
}

bool extend_count(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t source = s.gpr[rd(w)];
    switch (xo(w)) {
        case 26:  // cntlzw
            return write_ra(s, w, static_cast<uint32_t>(std::countl_zero(source)), rc(w));
        case 922:  // extsh
            return write_ra(s, w, static_cast<uint32_t>(static_cast<int16_t>(source)), rc(w));
        default:  // extsb
            return write_ra(s, w, static_cast<uint32_t>(static_cast<int8_t>(source)), rc(w));
    }
}

bool rlwinm(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t rotated = std::rotl(s.gpr[rd(w)], static_cast<int>(rb(w)));
    return write_ra(s, w, rotated & rotate_mask(mb(w), me(w)), rc(w));
}

bool rlwimi(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t rotated = std::rotl(s.gpr[rd(w)], static_cast<int>(rb(w)));
    const uint32_t mask = rotate_mask(mb(w), me(w));
    return write_ra(s, w, (rotated & mask) | (s.gpr[ra(w)] & ~mask), rc(w));
}

bool rlwnm(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const int amount = static_cast<int>(s.gpr[rb(w)] & 31);
    const uint32_t rotated = std::rotl(s.gpr[rd(w)], amount);
    return write_ra(s, w, rotated & rotate_mask(mb(w), me(w)), rc(w));
}

// slw, srw and sraw take the shift amount from the low six bits of rB: 32 to 63 shift
// everything out.
bool shift(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t source = s.gpr[rd(w)];
    const unsigned amount = s.gpr[rb(w)] & 63;
    switch (xo(w)) {
        case 24:  // slw
            return write_ra(s, w, amount >= 32 ? 0 : source << amount, rc(w));
        case 536:  // srw
            return write_ra(s, w, amount >= 32 ? 0 : source >> amount, rc(w));
        default:  // sraw
            return shift_right_algebraic(s, w, source, amount);
    }
}

bool srawi(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    return shift_right_algebraic(s, w, s.gpr[rd(w)], rb(w));
}

}  // namespace ppc_ops
