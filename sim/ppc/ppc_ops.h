// Internal to the core: instruction fields, the access the instruction handlers need to a core,
// and the handlers themselves, one per instruction family. Handlers return false when the
// instruction raised an exception (recorded in the core, nothing else changed).
#pragma once

#include <cstdint>
#include <cstring>

#include "sim/ppc/ppc.h"

using TPpcHandler = bool (*)(TPpcCore& core, uint32_t instruction);

// Instruction fields, named after their most common use.
namespace ppc_field {
constexpr unsigned rd(uint32_t w) {
    return (w >> 21) & 31;
}  // also rS, TO, BO, crbD
constexpr unsigned ra(uint32_t w) {
    return (w >> 16) & 31;
}  // also BI, crbA
constexpr unsigned rb(uint32_t w) {
    return (w >> 11) & 31;
}  // also SH, crbB
constexpr unsigned mb(uint32_t w) {
    return (w >> 6) & 31;
}
constexpr unsigned me(uint32_t w) {
    return (w >> 1) & 31;
}
constexpr unsigned crf_d(uint32_t w) {
    return (w >> 23) & 7;
}
constexpr unsigned crf_s(uint32_t w) {
    return (w >> 18) & 7;
}
constexpr uint32_t simm(uint32_t w) {
    return static_cast<uint32_t>(static_cast<int16_t>(w));
}
constexpr uint32_t uimm(uint32_t w) {
    return w & 0xFFFF;
}
constexpr bool rc(uint32_t w) {
    return (w & 1) != 0;
}
constexpr bool oe(uint32_t w) {
    return (w & 0x400) != 0;
}
constexpr bool lk(uint32_t w) {
    return (w & 1) != 0;
}
constexpr bool aa(uint32_t w) {
    return (w & 2) != 0;
}
constexpr unsigned spr(uint32_t w) {
    return ((w >> 16) & 0x1F) | ((w >> 6) & 0x3E0);
}
// Extended opcode of primary opcodes 19 and 31 (bits 21-30).
constexpr unsigned xo(uint32_t w) {
    return (w >> 1) & 0x3FF;
}
}  // namespace ppc_field

// The handlers' view of a core.
struct TPpcOps {
    static TPpcState& state(TPpcCore& c) { return c.state_; }
    static uint32_t cia(const TPpcCore& c) { return c.cia_; }
    static void branch_to(TPpcCore& c, uint32_t target) { c.next_pc_ = target & ~3u; }
    static void set_returned(TPpcCore& c) { c.returned_ = true; }
    static bool problem_state(const TPpcCore& c) { return (c.state_.msr & PPC_MSR_PR) != 0; }
    static TPpcSprHandler* spr_handler(TPpcCore& c) { return c.spr_handler_; }
    static void reserve(TPpcCore& c, uint32_t word_address) {
        c.reserved_ = true;
        c.reservation_ = word_address;
    }
    // Clears the reservation; true when it was held for word_address.
    static bool take_reservation(TPpcCore& c, uint32_t word_address) {
        const bool held = c.reserved_ && c.reservation_ == word_address;
        c.reserved_ = false;
        return held;
    }

    static bool raise_program(TPpcCore& c, TPpcProgramCause cause);
    static bool raise_system_call(TPpcCore& c);
    static bool raise_floating_point_unavailable(TPpcCore& c);
    // Bus error or misalignment on a data access at ea.
    static bool raise_data(TPpcCore& c, TPpcExceptionKind kind, uint32_t ea, bool store);

    // Data accesses of 1, 2 or 4 bytes; false after raising the exception.
    static bool load(TPpcCore& c, uint32_t ea, unsigned size, uint32_t& value) {
        const TPpcDirectRegion* r = region_for(c, ea, size);
        if (r == nullptr) {
            return load_slow(c, ea, size, value);
        }
        value = read_be(r->memory + (ea - r->base), size);
        return true;
    }
    static bool store(TPpcCore& c, uint32_t ea, unsigned size, uint32_t value) {
        const TPpcDirectRegion* r = region_for(c, ea, size);
        if (r == nullptr || !r->writable) {
            return store_slow(c, ea, size, value);
        }
        write_be(r->memory + (ea - r->base), size, value);
        return true;
    }

    static uint32_t read_be(const uint8_t* p, unsigned size) {
        if (size == 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return __builtin_bswap32(v);
        }
        if (size == 2) {
            return static_cast<uint32_t>(p[0]) << 8 | p[1];
        }
        return p[0];
    }
    static void write_be(uint8_t* p, unsigned size, uint32_t value) {
        if (size == 4) {
            const uint32_t v = __builtin_bswap32(value);
            std::memcpy(p, &v, 4);
        } else if (size == 2) {
            p[0] = static_cast<uint8_t>(value >> 8);
            p[1] = static_cast<uint8_t>(value);
        } else {
            p[0] = static_cast<uint8_t>(value);
        }
    }
    static bool contains(const TPpcDirectRegion& r, uint32_t ea, unsigned size) {
        const uint32_t offset = ea - r.base;
        return offset < r.size && r.size - offset >= size;
    }

private:
    static const TPpcDirectRegion* region_for(TPpcCore& c, uint32_t ea, unsigned size) {
        if (c.data_region_ != nullptr && contains(*c.data_region_, ea, size)) {
            return c.data_region_;
        }
        return find_region(c, ea, size);
    }
    static const TPpcDirectRegion* find_region(TPpcCore& c, uint32_t ea, unsigned size);
    static bool load_slow(TPpcCore& c, uint32_t ea, unsigned size, uint32_t& value);
    static bool store_slow(TPpcCore& c, uint32_t ea, unsigned size, uint32_t value);
};

// Condition register helpers.
namespace ppc_cr {
inline void set_field(TPpcState& s, unsigned field, uint32_t bits) {
    const unsigned shift = 28 - 4 * field;
    s.cr = (s.cr & ~(0xFu << shift)) | ((bits & 0xF) << shift);
}
// LT, GT or EQ of a signed comparison of result with 0, with XER[SO] copied in.
inline uint32_t compare_bits(int32_t a, int32_t b, uint32_t xer) {
    const uint32_t order = a < b ? 8 : (a > b ? 4 : 2);
    return order | ((xer & PPC_XER_SO) != 0 ? 1 : 0);
}
inline void record(TPpcState& s, uint32_t result) {
    set_field(s, 0, compare_bits(static_cast<int32_t>(result), 0, s.xer));
}
}  // namespace ppc_cr

// (rA|0): the value of rA, or 0 when the field names r0, as address forms and addi/addis read it.
inline uint32_t base_or_zero(const TPpcState& s, uint32_t w) {
    return ppc_field::ra(w) == 0 ? 0 : s.gpr[ppc_field::ra(w)];
}

// Handlers, by family.
namespace ppc_ops {
bool illegal(TPpcCore& c, uint32_t w);
bool primary_19(TPpcCore& c, uint32_t w);
bool primary_31(TPpcCore& c, uint32_t w);

// Integer arithmetic (ops_arith.cpp).
bool add_family(TPpcCore& c, uint32_t w);  // the XO-form adds and subtracts, neg
bool addi(TPpcCore& c, uint32_t w);
bool addis(TPpcCore& c, uint32_t w);
bool addic(TPpcCore& c, uint32_t w);
bool addic_record(TPpcCore& c, uint32_t w);
bool subfic(TPpcCore& c, uint32_t w);
bool mullw(TPpcCore& c, uint32_t w);
bool mulli(TPpcCore& c, uint32_t w);
bool mulhw(TPpcCore& c, uint32_t w);
bool mulhwu(TPpcCore& c, uint32_t w);
bool divw(TPpcCore& c, uint32_t w);
bool divwu(TPpcCore& c, uint32_t w);
bool compare(TPpcCore& c, uint32_t w);            // cmp, cmpl
bool compare_immediate(TPpcCore& c, uint32_t w);  // cmpi, cmpli

// Logical, rotate and shift (ops_logic.cpp).
bool logical(TPpcCore& c, uint32_t w);            // and, andc, or, orc, xor, nand, nor, eqv
bool logical_immediate(TPpcCore& c, uint32_t w);  // ori, oris, xori, xoris, andi., andis.
bool extend_count(TPpcCore& c, uint32_t w);       // extsb, extsh, cntlzw
bool rlwinm(TPpcCore& c, uint32_t w);
bool rlwimi(TPpcCore& c, uint32_t w);
bool rlwnm(TPpcCore& c, uint32_t w);
bool shift(TPpcCore& c, uint32_t w);  // slw, srw, sraw
bool srawi(TPpcCore& c, uint32_t w);

// Branches and condition register (ops_branch.cpp).
bool b(TPpcCore& c, uint32_t w);
bool bc(TPpcCore& c, uint32_t w);
bool bclr(TPpcCore& c, uint32_t w);
bool bcctr(TPpcCore& c, uint32_t w);
bool cr_logical(TPpcCore& c, uint32_t w);
bool mcrf(TPpcCore& c, uint32_t w);
bool mcrxr(TPpcCore& c, uint32_t w);

// Loads and stores (ops_memory.cpp).
bool load_store(TPpcCore& c, uint32_t w);          // D-form byte, halfword and word
bool load_store_indexed(TPpcCore& c, uint32_t w);  // X-form, with update
bool byte_reversed(TPpcCore& c, uint32_t w);       // lhbrx, lwbrx, sthbrx, stwbrx
bool lmw(TPpcCore& c, uint32_t w);
bool stmw(TPpcCore& c, uint32_t w);

// Reservations, strings and cache hints (ops_storage.cpp).
bool lwarx(TPpcCore& c, uint32_t w);
bool stwcx(TPpcCore& c, uint32_t w);
bool load_string(TPpcCore& c, uint32_t w);   // lswi, lswx
bool store_string(TPpcCore& c, uint32_t w);  // stswi, stswx
bool cache_hint(TPpcCore& c, uint32_t w);    // dcbt, dcbtst, dcbst, dcbf, dcbz, icbi
bool floating_point(TPpcCore& c, uint32_t w);

// Supervisor and system (ops_system.cpp).
bool mfspr(TPpcCore& c, uint32_t w);
bool mftb(TPpcCore& c, uint32_t w);
bool mtspr(TPpcCore& c, uint32_t w);
bool mfmsr(TPpcCore& c, uint32_t w);
bool mtmsr(TPpcCore& c, uint32_t w);
bool mfcr(TPpcCore& c, uint32_t w);
bool mtcrf(TPpcCore& c, uint32_t w);
bool rfi(TPpcCore& c, uint32_t w);
bool tw(TPpcCore& c, uint32_t w);
bool twi(TPpcCore& c, uint32_t w);
bool sc(TPpcCore& c, uint32_t w);
bool no_operation(TPpcCore& c, uint32_t w);  // sync, isync, eieio
}  // namespace ppc_ops
