// Decoding: the primary opcode table and the extended-opcode tables of opcodes 19 and 31.
// Every encoding not listed is illegal.
#include <array>

#include "sim/ppc/ppc.h"
#include "sim/ppc/ppc_ops.h"

namespace {

using namespace ppc_ops;

// The top six bits of an instruction index this table directly, so all 64 primary opcodes have an
// entry. Every slot starts as illegal, and then the listed opcodes are overwritten. The table is
// built at compile time by the lambda that is called at once.
constexpr std::array<TPpcHandler, 64> PRIMARY = [] {
    std::array<TPpcHandler, 64> t{};
    t.fill(illegal);
    t[3] = twi;
    t[7] = mulli;
    t[8] = subfic;
    // Opcodes 10 and 11 share one handler. compare_immediate tells them apart by reading the
    // opcode again: 10 is unsigned.
    t[10] = compare_immediate;  // cmpli
    t[11] = compare_immediate;  // cmpi
    t[12] = addic;
    t[13] = addic_record;
    t[14] = addi;
    t[15] = addis;
    t[16] = bc;
    t[17] = sc;
    t[18] = b;
    t[19] = primary_19;
    t[20] = rlwimi;
    t[21] = rlwinm;
    t[23] = rlwnm;
    // Opcodes 24 to 29 are ori, oris, xori, xoris, andi. and andis. logical_immediate switches on
    // the opcode again to pick among them.
    for (unsigned op = 24; op <= 29; ++op) {
        t[op] = logical_immediate;
    }
    t[31] = primary_31;
    // Opcodes 32 to 45 come in pairs of plain and update forms. load_store subtracts 32 to index
    // its access table, so opcode 33 gives index 1, which is lwzu.
    for (unsigned op = 32; op <= 45; ++op) {
        t[op] = load_store;
    }
    t[46] = lmw;
    t[47] = stmw;
    for (unsigned op = 48; op <= 55; ++op) {
        t[op] = floating_point;
    }
    t[59] = floating_point;
    t[63] = floating_point;
    return t;
}();

// Indexed by ppc_field::xo(w) without a bounds check, so the 1024 entries cover every value that
// index can take.
constexpr std::array<TPpcHandler, 1024> EXTENDED_19 = [] {
    std::array<TPpcHandler, 1024> t{};
    t.fill(illegal);
    t[0] = mcrf;
    t[16] = bclr;
    t[50] = rfi;
    t[150] = no_operation;  // isync
    t[528] = bcctr;
    // All eight CR logical operations go to one handler, which switches on the extended opcode
    // again.
    for (unsigned xo : {33u, 129u, 193u, 225u, 257u, 289u, 417u, 449u}) {
        t[xo] = cr_logical;
    }
    return t;
}();

constexpr std::array<TPpcHandler, 1024> EXTENDED_31 = [] {
    std::array<TPpcHandler, 1024> t{};
    t.fill(illegal);
    // XO forms: the same operation with and without OE (bit 21, the top bit of the index).
    const auto both = [&t](unsigned xo, TPpcHandler h) {
        t[xo] = h;
        t[xo | 0x200] = h;
    };
    // add_family masks the OE bit off with 0x1FF, so both slots reach the same form. For example,
    // subf at 40 and subfo at 40 | 0x200 = 552 both run the subf row.
    for (unsigned xo : {8u, 10u, 40u, 104u, 136u, 138u, 200u, 202u, 232u, 234u, 266u}) {
        both(xo, add_family);
    }
    both(235, mullw);
    both(459, divwu);
    both(491, divw);
    // The high-word multiplies are stored only at the plain index, so their index with the top bit
    // set stays illegal.
    t[11] = mulhwu;
    t[75] = mulhw;
    t[0] = compare;   // cmp
    t[32] = compare;  // cmpl
    for (unsigned xo : {28u, 60u, 124u, 284u, 316u, 412u, 444u, 476u}) {
        t[xo] = logical;
    }
    for (unsigned xo : {26u, 922u, 954u}) {
        t[xo] = extend_count;
    }
    for (unsigned xo : {24u, 536u, 792u}) {
        t[xo] = shift;
    }
    t[824] = srawi;
    // These are 23 + 32k for k from 0 to 13. load_store_indexed turns each one back into k with
    // (xo - 23) / 32; for example, 55 gives 1, the update form of lwz.
    for (unsigned xo :
         {23u, 55u, 87u, 119u, 151u, 183u, 215u, 247u, 279u, 311u, 343u, 375u, 407u, 439u}) {
        t[xo] = load_store_indexed;
    }
    for (unsigned xo : {534u, 662u, 790u, 918u}) {
        t[xo] = byte_reversed;
    }
    t[4] = tw;
    t[19] = mfcr;
    t[83] = mfmsr;
    t[144] = mtcrf;
    t[146] = mtmsr;
    t[339] = mfspr;
    t[467] = mtspr;
    t[512] = mcrxr;
    t[371] = mftb;
    t[20] = lwarx;
    t[150] = stwcx;
    t[533] = load_string;   // lswx
    t[597] = load_string;   // lswi
    t[661] = store_string;  // stswx
    t[725] = store_string;  // stswi
    for (unsigned xo : {54u, 86u, 246u, 278u, 982u, 1014u}) {
        t[xo] = cache_hint;  // dcbst, dcbf, dcbtst, dcbt, icbi, dcbz
    }
    t[598] = no_operation;  // sync
    t[854] = no_operation;  // eieio
    return t;
}();

}  // namespace

// The word is stored in instruction_ before the handler runs. The handler's result is passed back
// unchanged.
bool TPpcCore::dispatch(uint32_t instruction) {
    instruction_ = instruction;
    return PRIMARY[instruction >> 26](*this, instruction);
}

namespace ppc_ops {

bool illegal(TPpcCore& c, uint32_t) {
    return TPpcOps::raise_program(c, TPpcProgramCause::ILLEGAL);
}

// Second-level dispatch for opcode 19 on the extended-opcode field.
bool primary_19(TPpcCore& c, uint32_t w) {
    return EXTENDED_19[ppc_field::xo(w)](c, w);
}

bool primary_31(TPpcCore& c, uint32_t w) {
    return EXTENDED_31[ppc_field::xo(w)](c, w);
}

// Used for isync, sync and eieio. It leaves all state as it was and reports success.
bool no_operation(TPpcCore&, uint32_t) {
    return true;
}

}  // namespace ppc_ops
