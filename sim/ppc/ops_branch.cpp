// Branches and condition-register operations.
#include "sim/ppc/ppc_ops.h"

namespace {

using namespace ppc_field;

// Bits of the five-bit BO field, which condition_met reads from the rD position of the word.
constexpr unsigned BO_IGNORE_CONDITION = 0x10;
constexpr unsigned BO_CONDITION_TRUE = 0x08;
constexpr unsigned BO_KEEP_CTR = 0x04;
constexpr unsigned BO_CTR_ZERO = 0x02;

// Bit 0 is the most significant bit of CR; bit 2, for example, is shifted right by 29.
uint32_t cr_bit(const TPpcState& s, unsigned bit) {
    return (s.cr >> (31 - bit)) & 1;
}

// Evaluates BO and BI, decrementing CTR when BO asks for it (never for bcctr).
bool condition_met(TPpcState& s, uint32_t w, bool may_use_ctr) {
    const unsigned bo = rd(w);
    bool ctr_ok = true;
    // CTR is decremented before it is tested. With BO=0x10 and CTR=1, CTR becomes 0, and (0==0) !=
    // false, so ctr_ok is false and the branch is not taken.
    if (may_use_ctr && (bo & BO_KEEP_CTR) == 0) {
        --s.ctr;
        ctr_ok = (s.ctr == 0) == ((bo & BO_CTR_ZERO) != 0);
    }
    const bool cond_ok = (bo & BO_IGNORE_CONDITION) != 0 ||
                         cr_bit(s, ra(w)) == ((bo & BO_CONDITION_TRUE) != 0 ? 1u : 0u);
    return ctr_ok && cond_ok;
}

// Sets LR (after the target was read, so bclrl branches to the old LR) and branches.
bool finish_branch(TPpcCore& c, uint32_t w, bool taken, uint32_t target) {
    TPpcState& s = TPpcOps::state(c);
    if (lk(w)) {
        s.lr = TPpcOps::cia(c) + 4;
    }
    if (taken) {
        TPpcOps::branch_to(c, target);
    }
    return true;
}

// With AA set the displacement is the absolute target; otherwise it is added to the current
// instruction address.
uint32_t relative_target(const TPpcCore& c, uint32_t w, uint32_t displacement) {
    return aa(w) ? displacement : TPpcOps::cia(c) + displacement;
}

}  // namespace

namespace ppc_ops {

// When bit 25 is set, the high six bits are filled with ones. For example, a field of 0x03FFFFFC
// becomes 0xFFFFFFFC, which is -4.
bool b(TPpcCore& c, uint32_t w) {
    // LI: 24 bits, word-aligned, sign-extended from bit 25.
    const uint32_t displacement = (w & 0x03FF'FFFC) | ((w & 0x0200'0000) != 0 ? 0xFC00'0000 : 0);
    return finish_branch(c, w, true, relative_target(c, w, displacement));
}

bool bc(TPpcCore& c, uint32_t w) {
    // The low two bits are cleared before simm reads the 16-bit BD field.
    const uint32_t displacement = simm(w & 0xFFFC);
    const bool taken = condition_met(TPpcOps::state(c), w, true);
    return finish_branch(c, w, taken, relative_target(c, w, displacement));
}

bool bclr(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t target = s.lr;
    return finish_branch(c, w, condition_met(s, w, true), target);
}

bool bcctr(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    // Passing false keeps CTR unchanged, so the target read from s.ctr is the value before the
    // branch.
    return finish_branch(c, w, condition_met(s, w, false), s.ctr);
}

// a and b are single bits. Complemented results such as ~(a|b) also set the upper bits, so only
// bit 0 of result is used below.
bool cr_logical(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t a = cr_bit(s, ra(w));
    const uint32_t b = cr_bit(s, rb(w));
    uint32_t result;
    switch (xo(w)) {
        case 257:
            result = a & b;
            break;  // crand
        case 129:
            result = a & ~b;
            break;  // crandc
        case 289:
            result = ~(a ^ b);
            break;  // creqv
        case 225:
            result = ~(a & b);
            break;  // crnand
        case 33:
            result = ~(a | b);
            break;  // crnor
        case 449:
            result = a | b;
            break;  // cror
        case 417:
            result = a | ~b;
            break;  // crorc
        default:
            result = a ^ b;
            break;  // crxor
    }
    // rD is the target CR bit, numbered from the most significant bit.
    const uint32_t bit = 0x8000'0000u >> rd(w);
    s.cr = (result & 1) != 0 ? (s.cr | bit) : (s.cr & ~bit);
    return true;
}

bool mcrf(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    // Shifts field crf_s down so its four bits are the lowest of the value; field 0, for example,
    // is shifted by 28.
    ppc_cr::set_field(s, crf_d(w), s.cr >> (28 - 4 * crf_s(w)));
    return true;
}

bool mcrxr(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    // Copies XER's top four bits into the CR field, then clears them in XER.
    ppc_cr::set_field(s, crf_d(w), s.xer >> 28);
    s.xer &= 0x0FFF'FFFF;
    return true;
}

}  // namespace ppc_ops
