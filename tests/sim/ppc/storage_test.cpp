// The time base, load-and-reserve/store-conditional, the string instructions, the cache-block
// hints and the floating-point instructions of a core without an FPU.
#include <gtest/gtest.h>

#include <map>

#include "tests/sim/ppc/ppc_fixture.h"

namespace storage_test {

using namespace enc;

// Start of the 16 bytes that the fixture seeds with A0..AF.
constexpr uint32_t BASE = 0x1000;
// Extended-opcode values passed to x_form for the reservation and string instructions.
constexpr uint32_t LWARX = 20;
constexpr uint32_t STWCX = 150;
constexpr uint32_t LSWX = 533;
constexpr uint32_t LSWI = 597;
constexpr uint32_t STSWX = 661;
constexpr uint32_t STSWI = 725;
// Masks of the CR0 field (the top nibble of CR) and of its EQ and SO bits.
constexpr uint32_t CR0 = 0xF000'0000;
constexpr uint32_t CR0_EQ = 0x2000'0000;
constexpr uint32_t CR0_SO = 0x1000'0000;

// Answers only the SPR numbers present in values and refuses every write; a refused read makes the
// core raise a PROGRAM exception with cause ILLEGAL.
class TTimeBase : public TPpcSprHandler {
public:
    bool read_spr(unsigned spr, uint32_t& value) override {
        auto it = values.find(spr);
        if (it == values.end()) {
            return false;
        }
        value = it->second;
        return true;
    }
    bool write_spr(unsigned, uint32_t) override { return false; }

    // The entries for 268 and 269 supply the results expected from mftb and mftbu.
    std::map<unsigned, uint32_t> values = {{268, 0x1234'5678}, {269, 0x9A}};
};

class StorageTest : public ::testing::Test {
protected:
    // Byte BASE + i holds 0xA0 + i, so the expected values of the string and reservation tests can
    // be read straight from the offsets.
    StorageTest() : core(bus) {
        core.set_spr_handler(&time_base);
        for (uint32_t i = 0; i < 16; ++i) {
            bus.memory[BASE + i] = static_cast<uint8_t>(0xA0 + i);
        }
    }

    // Runs one instruction at 0x800; true when it completed.
    bool step(uint32_t instruction) {
        // The instruction is fetched through the bus, which adds one access to bus_accesses. A
        // completed instruction stops run(1) at its limit; an exception stops it for another
        // reason.
        bus.put_word(0x800, instruction);
        s.pc = 0x800;
        return core.run(1).reason == TPpcStopReason::INSTRUCTION_LIMIT;
    }

    TFlatBus bus;
    TTimeBase time_base;
    TPpcCore core;
    TPpcState& s = core.state();
};

TEST_F(StorageTest, TimeBaseReads) {
    struct TCase {
        const char* name;
        unsigned tbr;
        bool reads;
        uint32_t value;
    };
    const TCase cases[] = {
        {"mftb", 268, true, 0x1234'5678},
        {"mftbu", 269, true, 0x9A},
        {"other_tbr", 270, false, 0},
        {"tbr_of_an_existing_spr", 9, false, 0},  // CTR is no time-base register
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        s.gpr[5] = 0xDEAD;
        // The time-base number is split like an SPR: low five bits in the ra slot, high bits in
        // the rb slot.
        const bool completed = step(x_form(371, 5, c.tbr & 31, c.tbr >> 5));
        EXPECT_EQ(completed, c.reads);
        // A refused read must leave r5 at its marker.
        EXPECT_EQ(s.gpr[5], c.reads ? c.value : 0xDEADu);
        if (!c.reads) {
            EXPECT_EQ(core.exception().program_cause, TPpcProgramCause::ILLEGAL);
        }
    }
}

TEST_F(StorageTest, ReservationDecidesTheConditionalStore) {
    struct TCase {
        const char* name;
        bool reserve;
        uint32_t reserve_at;
        uint32_t store_at;
        bool so;
        bool stored;
    };
    const TCase cases[] = {
        {"reserved_same_word", true, BASE, BASE, false, true},
        {"reserved_same_word_with_so", true, BASE + 4, BASE + 4, true, true},
        {"no_reservation", false, BASE, BASE, false, false},
        {"no_reservation_with_so", false, BASE, BASE, true, false},
        {"reserved_another_word", true, BASE + 8, BASE, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no reservation, and the handler is installed again after the
        // reset.
        core.reset();
        core.set_spr_handler(&time_base);
        bus.put_word(c.store_at, 0x1111'1111);
        // The other CR fields and CR0 are all ones, so stwcx. must replace all of CR0 and nothing
        // else. For example, no_reservation_with_so ends with 0x1FFFFFFF.
        s.cr = 0x0FFF'FFFF | CR0;
        s.xer = c.so ? PPC_XER_SO : 0;
        s.gpr[3] = c.reserve_at;
        s.gpr[4] = c.store_at;
        s.gpr[6] = 0x5566'7788;
        if (c.reserve) {
            // With rA = 0 the EA is r3 alone. The reserved_another_word case reserves BASE + 8 but
            // stores to BASE, so nothing is stored.
            ASSERT_TRUE(step(x_form(LWARX, 5, 0, 3)));
            EXPECT_EQ(s.gpr[5], bus.word(c.reserve_at));
        }
        ASSERT_TRUE(step(x_form(STWCX, 6, 0, 4, true)));
        EXPECT_EQ(bus.word(c.store_at), c.stored ? 0x5566'7788u : 0x1111'1111u);
        const uint32_t cr0 = (c.stored ? CR0_EQ : 0) | (c.so ? CR0_SO : 0);
        EXPECT_EQ(s.cr, 0x0FFF'FFFF | cr0);
        // The reservation is gone after any stwcx.: a second one never stores.
        bus.put_word(c.store_at, 0x2222'2222);
        ASSERT_TRUE(step(x_form(STWCX, 6, 0, 4, true)));
        EXPECT_EQ(bus.word(c.store_at), 0x2222'2222u);
        EXPECT_EQ(s.cr & CR0_EQ, 0u);
    }
}

// Each fault must report the EA in DAR and leave r5, CR and pc (still at the faulting instruction)
// unchanged. 0x00100000 lies outside the 0x10000-byte RAM.
TEST_F(StorageTest, ReservationFaults) {
    struct TCase {
        const char* name;
        uint32_t instruction;
        uint32_t ea;
        TPpcExceptionKind kind;
    };
    const TCase cases[] = {
        {"lwarx_unaligned", x_form(LWARX, 5, 0, 3), BASE + 2, TPpcExceptionKind::ALIGNMENT},
        {"stwcx_unaligned", x_form(STWCX, 5, 0, 3, true), BASE + 1, TPpcExceptionKind::ALIGNMENT},
        {"lwarx_bus_error", x_form(LWARX, 5, 0, 3), 0x0010'0000, TPpcExceptionKind::MACHINE_CHECK},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        s.gpr[3] = c.ea;
        s.gpr[5] = 0x77;
        s.cr = 0;
        EXPECT_FALSE(step(c.instruction));
        EXPECT_EQ(core.exception().kind, c.kind);
        EXPECT_EQ(core.exception().dar, c.ea);
        EXPECT_EQ(s.gpr[5], 0x77u);
        EXPECT_EQ(s.cr, 0u);
        EXPECT_EQ(s.pc, 0x800u);
    }
    // A faulting lwarx leaves no reservation behind.
    s.gpr[4] = BASE;
    // BASE is aligned and in RAM, so only the missing reservation keeps this store from happening.
    ASSERT_TRUE(step(x_form(STWCX, 5, 0, 4, true)));
    EXPECT_EQ(s.cr & CR0_EQ, 0u);
}

TEST_F(StorageTest, StringLoads) {
    struct TCase {
        const char* name;
        uint32_t instruction;  // rD = 5 (or 30 to wrap), rA = 3, rB = 4
        uint32_t xer;
        uint32_t ea;  // rA (rB adds 2 for lswx)
        std::map<unsigned, uint32_t> expected;
    };
    // Traces: partial word loads A1..A4 into r5 and A5 into the top byte of r6, padded with zeros.
    // lswx has EA r3 + r4 = BASE, and its count 6 comes from XER with the top three bits also set.
    // lswi with rA = 0 reads address 0 and takes only 0x4B.
    const TCase cases[] = {
        {"lswi_whole_words",
         x_form(LSWI, 5, 3, 8),
         0,
         BASE,
         {{5, 0xA0A1'A2A3}, {6, 0xA4A5'A6A7}, {7, 0x7777'7777}}},
        {"lswi_partial_word_zero_padded",
         x_form(LSWI, 5, 3, 5),
         0,
         BASE + 1,
         {{5, 0xA1A2'A3A4}, {6, 0xA500'0000}, {7, 0x7777'7777}}},
        {"lswi_wraps_from_r31_to_r0",
         x_form(LSWI, 30, 3, 12),
         0,
         BASE,
         {{30, 0xA0A1'A2A3}, {31, 0xA4A5'A6A7}, {0, 0xA8A9'AAAB}, {1, 0x7777'7777}}},
        {"lswx_count_from_xer",
         x_form(LSWX, 5, 3, 4),
         0xE000'0006,
         BASE - 2,
         {{5, 0xA0A1'A2A3}, {6, 0xA4A5'0000}, {7, 0x7777'7777}}},
        {"lswx_count_zero_loads_nothing", x_form(LSWX, 5, 3, 4), 0, BASE - 2, {{5, 0x7777'7777}}},
        {"lswi_ra_zero", x_form(LSWI, 5, 0, 1), 0, 0, {{5, 0x4B00'0000}, {6, 0x7777'7777}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every register gets the marker, so a register past the byte count that is written shows
        // up.
        s.gpr.fill(0x7777'7777);
        bus.put_word(0, 0x4BCC'DDEE);
        s.gpr[3] = c.ea;
        s.gpr[4] = 2;
        s.xer = c.xer;
        ASSERT_TRUE(step(c.instruction));
        for (const auto& [r, value] : c.expected) {
            EXPECT_EQ(s.gpr[r], value) << "r" << r;
        }
        // XER is only read for the count, never changed.
        EXPECT_EQ(s.xer, c.xer);
    }
}

TEST_F(StorageTest, StringLoadsThatMustNotComplete) {
    struct TCase {
        const char* name;
        uint32_t instruction;
        uint32_t xer;
        TPpcExceptionKind kind;
    };
    // Ranges: lswi r2 with 8 bytes fills r2 and r3, covering rA = 3. r31 with 8 bytes wraps to r0,
    // which is rA. lswx r4 with count 8 fills r4 and r5, covering rB = 5. runs_off_memory starts
    // four bytes before the end, so its first word is readable.
    const TCase cases[] = {
        {"lswi_ra_in_range", x_form(LSWI, 2, 3, 8), 0, TPpcExceptionKind::PROGRAM},
        {"lswi_ra_zero_in_wrapped_range", x_form(LSWI, 31, 0, 8), 0, TPpcExceptionKind::PROGRAM},
        {"lswx_rb_in_range", x_form(LSWX, 4, 3, 5), 8, TPpcExceptionKind::PROGRAM},
        {"lswi_runs_off_memory", x_form(LSWI, 5, 3, 8), 0, TPpcExceptionKind::MACHINE_CHECK},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        s.gpr.fill(0x7777'7777);
        s.gpr[3] = c.kind == TPpcExceptionKind::MACHINE_CHECK
                       ? static_cast<uint32_t>(bus.memory.size() - 4)
                       : BASE;
        s.xer = c.xer;
        const auto before = s.gpr;
        EXPECT_FALSE(step(c.instruction));
        EXPECT_EQ(core.exception().kind, c.kind);
        // No register changes, not even those whose bytes were readable.
        EXPECT_EQ(s.gpr, before);
    }
}

TEST_F(StorageTest, StringStores) {
    struct TCase {
        const char* name;
        uint32_t instruction;  // rS = 5 (or 31 to wrap), rA = 3, rB = 4
        uint32_t xer;
        std::vector<uint8_t> stored;  // bytes at BASE + 1 onwards
    };
    // Stores begin at BASE + 1. The partial case writes all of r5, then the top two bytes of r6,
    // leaving A7. The wrap case writes r31, then the top byte of r0 (0x00). The zero-count case
    // leaves A1 in place.
    const TCase cases[] = {
        {"stswi_whole_word", x_form(STSWI, 5, 3, 4), 0, {0x50, 0x51, 0x52, 0x53, 0xA5}},
        {"stswi_partial_word",
         x_form(STSWI, 5, 3, 6),
         0,
         {0x50, 0x51, 0x52, 0x53, 0x60, 0x61, 0xA7}},
        {"stswi_wraps_to_r0", x_form(STSWI, 31, 3, 5), 0, {0xF0, 0xF1, 0xF2, 0xF3, 0x00, 0xA6}},
        {"stswx_count_from_xer", x_form(STSWX, 5, 3, 4), 3, {0x50, 0x51, 0x52, 0xA4}},
        {"stswx_count_zero", x_form(STSWX, 5, 3, 4), 0, {0xA1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < 16; ++i) {
            bus.memory[BASE + i] = static_cast<uint8_t>(0xA0 + i);
        }
        s.gpr[0] = 0x0001'0203;
        s.gpr[5] = 0x5051'5253;
        s.gpr[6] = 0x6061'6263;
        s.gpr[31] = 0xF0F1'F2F3;
        s.gpr[3] = BASE + 1;
        // With r4 = 0, the stswx EA is r3 alone.
        s.gpr[4] = 0;
        s.xer = c.xer;
        ASSERT_TRUE(step(c.instruction));
        for (size_t i = 0; i < c.stored.size(); ++i) {
            EXPECT_EQ(bus.memory[BASE + 1 + i], c.stored[i]) << "byte " << i;
        }
    }
}

TEST_F(StorageTest, CacheBlockInstructionsTouchNothing) {
    const struct {
        const char* name;
        unsigned xo;
    } cases[] = {{"dcbst", 54}, {"dcbf", 86},  {"dcbtst", 246},
                 {"dcbt", 278}, {"icbi", 982}, {"dcbz", 1014}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Even an address outside memory raises nothing: no storage is accessed.
        for (uint32_t ea : {BASE, 0xFFFF'FFF0u}) {
            s.gpr[4] = ea;
            const auto before = s;
            const unsigned accesses = bus.bus_accesses;
            EXPECT_TRUE(step(x_form(c.xo, 0, 0, 4)));
            // The only bus access is the instruction fetch by step.
            EXPECT_EQ(bus.bus_accesses, accesses + 1);  // the fetch alone
            EXPECT_EQ(s.gpr, before.gpr);
            EXPECT_EQ(s.cr, before.cr);
            // Checked for all six instructions, dcbz included.
            EXPECT_EQ(bus.word(BASE), 0xA0A1'A2A3u);
        }
    }
}

TEST_F(StorageTest, FloatingPointIsUnavailable) {
    const struct {
        const char* name;
        uint32_t instruction;
    } cases[] = {
        {"lfs", d_form(48, 1, 3, 0)},
        {"lfd", d_form(50, 1, 3, 0)},
        {"stfsu", d_form(53, 1, 3, 0)},
        {"stfd", d_form(54, 1, 3, 0)},
        {"fadds", 59u << 26 | 1 << 21 | 21 << 1},
        {"fmr", 63u << 26 | 1 << 21 | 72 << 1},
        {"erased_flash_word", 0xFFFF'FFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The exception is the same whether or not the MSR FP bit is set.
        for (uint32_t msr : {0u, PPC_MSR_FP}) {
            s.msr = msr;
            s.gpr[3] = BASE;
            EXPECT_FALSE(step(c.instruction));
            EXPECT_EQ(core.exception().kind, TPpcExceptionKind::FP_UNAVAILABLE);
            // SRR0 holds the address of the instruction that raised the exception.
            EXPECT_EQ(core.exception().srr0, 0x800u);
            EXPECT_EQ(ppc_exception_offset(core.exception().kind), 0x800u);
            // The update form stfsu must not move r3, and no store may reach memory.
            EXPECT_EQ(s.gpr[3], BASE);
            EXPECT_EQ(bus.word(BASE), 0xA0A1'A2A3u);
        }
    }
}

}  // namespace storage_test
