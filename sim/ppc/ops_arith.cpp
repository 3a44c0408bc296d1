// Integer arithmetic and compares.
#include "sim/ppc/ppc_ops.h"

namespace {

using namespace ppc_field;

struct TSum {
    uint32_t value;
    bool carry;
    bool overflow;
};

// The sum is done in 64 bits, so bit 32 is the carry out. Signed overflow is set when the result's
// sign differs from the signs of both operands. For example, 0x7FFFFFFF + 1 gives 0x80000000,
// where (a^v)&(b^v) has its top bit set, so overflow is 1 and carry is 0.
TSum add3(uint32_t a, uint32_t b, uint32_t carry_in) {
    const uint64_t wide = uint64_t{a} + b + carry_in;
    const auto value = static_cast<uint32_t>(wide);
    return {value, (wide >> 32) != 0, (((a ^ value) & (b ^ value)) >> 31) != 0};
}

void set_carry(TPpcState& s, bool carry) {
    s.xer = carry ? (s.xer | PPC_XER_CA) : (s.xer & ~PPC_XER_CA);
}

// SO is sticky. It is set together with OV but is not cleared when OV is cleared.
void set_overflow(TPpcState& s, bool overflow) {
    s.xer = overflow ? (s.xer | PPC_XER_OV | PPC_XER_SO) : (s.xer & ~PPC_XER_OV);
}

// Writes an XO-form result: rD, then OV/SO with OE, then CR0 with Rc (which sees the new SO).
bool finish(TPpcState& s, uint32_t w, uint32_t value, bool overflow) {
    s.gpr[rd(w)] = value;
    if (oe(w)) {
        set_overflow(s, overflow);
    }
    if (rc(w)) {
        ppc_cr::record(s, value);
    }
    return true;
}

// The second operand of an add form: rB, zero (for addze, subfze and neg) or all ones (for addme
// and subfme).
enum class TSecond { RB, ZERO, ONES };
enum class TCarryIn { ZERO, ONE, CA };

// One row per XO-form add: the first operand is rA or its complement (subtracts), the second
// rB, 0 or -1, plus a carry in.
struct TAddForm {
    bool complement_a;
    TSecond second;
    TCarryIn carry_in;
    bool sets_carry;
};

// xo9 is the extended opcode with OE removed. The default case serves add (266) and anything else
// that reaches this function. Subtract forms complement rA and add one or CA, which gives rB - rA.
// For subf with rA=3 and rB=5: 0xFFFFFFFC + 5 + 1 = 0x1_00000002, so the value is 2 and the carry
// is 1, meaning no borrow.
TAddForm add_form(unsigned xo9) {
    switch (xo9) {
        case 8:
            return {true, TSecond::RB, TCarryIn::ONE, true};  // subfc
        case 10:
            return {false, TSecond::RB, TCarryIn::ZERO, true};  // addc
        case 40:
            return {true, TSecond::RB, TCarryIn::ONE, false};  // subf
        case 104:
            return {true, TSecond::ZERO, TCarryIn::ONE, false};  // neg
        case 136:
            return {true, TSecond::RB, TCarryIn::CA, true};  // subfe
        case 138:
            return {false, TSecond::RB, TCarryIn::CA, true};  // adde
        case 200:
            return {true, TSecond::ZERO, TCarryIn::CA, true};  // subfze
        case 202:
            return {false, TSecond::ZERO, TCarryIn::CA, true};  // addze
        case 232:
            return {true, TSecond::ONES, TCarryIn::CA, true};  // subfme
        case 234:
            return {false, TSecond::ONES, TCarryIn::CA, true};  // addme
        default:
            return {false, TSecond::RB, TCarryIn::ZERO, false};  // add
    }
}

uint32_t carry_in(const TPpcState& s, TCarryIn kind) {
    switch (kind) {
        case TCarryIn::ZERO:
            return 0;
        case TCarryIn::ONE:
            return 1;
        case TCarryIn::CA:
            return (s.xer & PPC_XER_CA) != 0 ? 1 : 0;
    }
    // Reached only if kind holds a value outside the enumerators.
    return 0;
}

uint32_t second_operand(const TPpcState& s, uint32_t w, TSecond kind) {
    switch (kind) {
        case TSecond::RB:
            return s.gpr[rb(w)];
        case TSecond::ZERO:
            return 0;
        case TSecond::ONES:
            return 0xFFFF'FFFF;
    }
    // Reached only if kind holds a value outside the enumerators.
    return 0;
}

// Shared by addic and addic.: it always writes CA, never touches OV or SO, and records CR0 only
// for the dot form.
bool add_immediate_carrying(TPpcCore& c, uint32_t w, bool record) {
    TPpcState& s = TPpcOps::state(c);
    const TSum sum = add3(s.gpr[ra(w)], simm(w), 0);
    s.gpr[rd(w)] = sum.value;
    set_carry(s, sum.carry);
    if (record) {
        ppc_cr::record(s, sum.value);
    }
    return true;
}

// Builds a CR field as LT=8, GT=4, EQ=2, with SO copied into bit 1. For a=1 and b=2 the result is
// 8, or 9 when SO is set.
uint32_t unsigned_compare_bits(uint32_t a, uint32_t b, uint32_t xer) {
    const uint32_t order = a < b ? 8 : (a > b ? 4 : 2);
    return order | ((xer & PPC_XER_SO) != 0 ? 1 : 0);
}

}  // namespace

namespace ppc_ops {

bool add_family(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const TAddForm form = add_form(xo(w) & 0x1FF);
    const uint32_t a = form.complement_a ? ~s.gpr[ra(w)] : s.gpr[ra(w)];
    const TSum sum = add3(a, second_operand(s, w, form.second), carry_in(s, form.carry_in));
    // Only the carrying forms write CA, so add, subf and neg leave it as it was.
    if (form.sets_carry) {
        set_carry(s, sum.carry);
    }
    return finish(s, w, sum.value, sum.overflow);
}

bool addi(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    // No XER or CR bits change. The sum wraps modulo 2^32.
    s.gpr[rd(w)] = base_or_zero(s, w) + simm(w);
    return true;
}

bool addis(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    s.gpr[rd(w)] = base_or_zero(s, w) + (uimm(w) << 16);
    return true;
}

bool addic(TPpcCore& c, uint32_t w) {
    return add_immediate_carrying(c, w, false);
}

bool addic_record(TPpcCore& c, uint32_t w) {
    return add_immediate_carrying(c, w, true);
}

bool subfic(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    // Computes simm - rA as ~rA + simm + 1, and CA means no borrow. For rA=0 and simm=0:
    // 0xFFFFFFFF + 0 + 1 = 0x1_00000000, so rD=0 and CA=1.
    const TSum sum = add3(~s.gpr[ra(w)], simm(w), 1);
    s.gpr[rd(w)] = sum.value;
    set_carry(s, sum.carry);
    return true;
}

bool mullw(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const int64_t product =
        int64_t{static_cast<int32_t>(s.gpr[ra(w)])} * static_cast<int32_t>(s.gpr[rb(w)]);
    // Overflow means the exact 64-bit product does not fit in int32. For example, 0x10000 *
    // 0x10000 = 2^32, which truncates to 0 with overflow set.
    const bool overflow = product != static_cast<int32_t>(product);
    return finish(s, w, static_cast<uint32_t>(product), overflow);
}

bool mulli(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    // Keeps the low 32 bits of the product and sets no flags.
    s.gpr[rd(w)] = static_cast<uint32_t>(int64_t{static_cast<int32_t>(s.gpr[ra(w)])} *
                                         static_cast<int32_t>(simm(w)));
    return true;
}

bool mulhw(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const int64_t product =
        int64_t{static_cast<int32_t>(s.gpr[ra(w)])} * static_cast<int32_t>(s.gpr[rb(w)]);
    // The product is cast to unsigned before the shift, so the high word comes out as raw bits; -1
    // * 1 gives 0xFFFFFFFF. Passing false means that, with OE, OV is cleared.
    return finish(s, w, static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32), false);
}

bool mulhwu(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint64_t product = uint64_t{s.gpr[ra(w)]} * s.gpr[rb(w)];
    return finish(s, w, static_cast<uint32_t>(product >> 32), false);
}

// Division by zero and the one overflowing signed quotient give 0 (the result is undefined by
// the architecture) and set OV with OE.
bool divw(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const auto dividend = static_cast<int32_t>(s.gpr[ra(w)]);
    const auto divisor = static_cast<int32_t>(s.gpr[rb(w)]);
    // The check comes before the C++ division, so that division never sees a zero divisor or
    // INT32_MIN / -1.
    const bool overflow = divisor == 0 || (dividend == INT32_MIN && divisor == -1);
    const uint32_t quotient = overflow ? 0 : static_cast<uint32_t>(dividend / divisor);
    return finish(s, w, quotient, overflow);
}

bool divwu(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t divisor = s.gpr[rb(w)];
    const bool overflow = divisor == 0;
    return finish(s, w, overflow ? 0 : s.gpr[ra(w)] / divisor, overflow);
}

bool compare(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t a = s.gpr[ra(w)];
    const uint32_t b = s.gpr[rb(w)];
    // Extended opcode 32 is cmpl, which compares unsigned; 0 is cmp, which compares signed. The
    // result goes to the CR field chosen by crf_d.
    const bool is_unsigned = xo(w) == 32;
    ppc_cr::set_field(s, crf_d(w),
                      is_unsigned ? unsigned_compare_bits(a, b, s.xer)
                                  : ppc_cr::compare_bits(static_cast<int32_t>(a),
                                                         static_cast<int32_t>(b), s.xer));
    return true;
}

bool compare_immediate(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t a = s.gpr[ra(w)];
    // cmpli compares against the zero-extended uimm. cmpi compares against simm reinterpreted as
    // signed.
    const bool is_unsigned = (w >> 26) == 10;
    ppc_cr::set_field(s, crf_d(w),
                      is_unsigned ? unsigned_compare_bits(a, uimm(w), s.xer)
                                  : ppc_cr::compare_bits(static_cast<int32_t>(a),
                                                         static_cast<int32_t>(simm(w)), s.xer));
    return true;
}

}  // namespace ppc_ops
