// Loads and stores, through a direct region and through the bus alone.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/ppc/ppc_fixture.h"

namespace {

using namespace enc;

// Base address of the two seeded words; every load and store case in this file computes its
// addresses relative to it.
constexpr uint32_t BASE = 0x1000;

// true: RAM published as a direct region; false: every access goes through the bus.
class MemoryTest : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter picks the path: true publishes the RAM as a direct region, false leaves
    // only the bus's read and write calls.
    MemoryTest() : core(bus) {
        if (GetParam()) {
            core.set_direct_regions({bus.region()});
        }
        // The seeded bytes are big-endian: BASE holds 81 82 83 84 and BASE + 4 holds 71 72 73 74,
        // and every expected value in the tables below is cut from these eight bytes.
        bus.put_word(BASE, 0x8182'8384);
        bus.put_word(BASE + 4, 0x7172'7374);
        // r3 is the base register of every case and r4 the index added by the X-form cases.
        s.gpr[3] = BASE;
        s.gpr[4] = 4;
    }

    // Declared before core because core is constructed with a reference to it; s must follow core
    // because it binds to core's state.
    TFlatBus bus;
    TPpcCore core;
    TPpcState& s = core.state();
};

TEST_P(MemoryTest, LoadsOfEachWidthWithAndWithoutUpdate) {
    struct TCase {
        const char* name;
        uint32_t instruction;  // loads into r5 from r3-based addresses
        uint32_t value;
        uint32_t r3_after;
    };
    // Traces: lha_sign_extends reads 0x8182, whose top bit is set, giving 0xFFFF8182. An imm of
    // 0xFFFC is -4, so lwz_negative_displacement reads zeroed RAM at 0xFFC. lwbrx reverses 71 72
    // 73 74 to 0x74737271. lwz_unaligned reads 83 84 71 72. Update forms leave the EA in r3.
    const TCase cases[] = {
        {"lwz", d_form(32, 5, 3, 4), 0x7172'7374, BASE},
        {"lwzu", d_form(33, 5, 3, 4), 0x7172'7374, BASE + 4},
        {"lbz", d_form(34, 5, 3, 1), 0x82, BASE},
        {"lbzu", d_form(35, 5, 3, 3), 0x84, BASE + 3},
        {"lhz", d_form(40, 5, 3, 0), 0x8182, BASE},
        {"lhzu", d_form(41, 5, 3, 2), 0x8384, BASE + 2},
        {"lha_sign_extends", d_form(42, 5, 3, 0), 0xFFFF'8182, BASE},
        {"lha_positive", d_form(42, 5, 3, 4), 0x7172, BASE},
        {"lhau", d_form(43, 5, 3, 2), 0xFFFF'8384, BASE + 2},
        {"lwz_negative_displacement", d_form(32, 5, 3, 0xFFFC), 0, BASE},
        {"lwzx", x_form(23, 5, 3, 4), 0x7172'7374, BASE},
        {"lwzux", x_form(55, 5, 3, 4), 0x7172'7374, BASE + 4},
        {"lbzx", x_form(87, 5, 3, 4), 0x71, BASE},
        {"lbzux", x_form(119, 5, 3, 4), 0x71, BASE + 4},
        {"lhzx", x_form(279, 5, 3, 4), 0x7172, BASE},
        {"lhzux", x_form(311, 5, 3, 4), 0x7172, BASE + 4},
        {"lhax", x_form(343, 5, 0, 3), 0xFFFF'8182, BASE},  // rA = 0: EA is rB alone
        {"lhaux", x_form(375, 5, 3, 4), 0x7172, BASE + 4},
        {"lwbrx", x_form(534, 5, 3, 4), 0x7473'7271, BASE},
        {"lhbrx", x_form(790, 5, 3, 0), 0x8281, BASE},
        {"lwz_unaligned", d_form(32, 5, 3, 2), 0x8384'7172, BASE},
        {"lhz_unaligned", d_form(40, 5, 3, 3), 0x8471, BASE},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.name);
        // r3 is reset each pass because the update forms move it. r5 is preset to a marker, so a
        // load that never writes r5 fails the value check.
        s.gpr[3] = BASE;
        s.gpr[5] = 0xDEAD'BEEF;
        ASSERT_EQ(core.execute(t.instruction), TPpcExecuteResult::COMPLETED);
        EXPECT_EQ(s.gpr[5], t.value);
        EXPECT_EQ(s.gpr[3], t.r3_after);
    }
}

TEST_P(MemoryTest, StoresOfEachWidthWithAndWithoutUpdate) {
    struct TCase {
        const char* name;
        uint32_t instruction;  // stores r5 at r3-based addresses
        uint32_t word_at_base;
        uint32_t word_after;
        uint32_t r3_after;
    };
    // r5 holds A1 A2 A3 A4. stb at BASE + 1 writes only its low byte, giving 81 A4 83 84. sthbrx
    // with rA = 0 uses r3 alone and writes A4 A3 at BASE. stw_unaligned puts A1 A2 at BASE + 2 and
    // A3 A4 at BASE + 4.
    const TCase cases[] = {
        {"stw", d_form(36, 5, 3, 0), 0xA1A2'A3A4, 0x7172'7374, BASE},
        {"stwu", d_form(37, 5, 3, 4), 0x8182'8384, 0xA1A2'A3A4, BASE + 4},
        {"stb", d_form(38, 5, 3, 1), 0x81A4'8384, 0x7172'7374, BASE},
        {"stbu", d_form(39, 5, 3, 7), 0x8182'8384, 0x7172'73A4, BASE + 7},
        {"sth", d_form(44, 5, 3, 2), 0x8182'A3A4, 0x7172'7374, BASE},
        {"sthu", d_form(45, 5, 3, 4), 0x8182'8384, 0xA3A4'7374, BASE + 4},
        {"stwx", x_form(151, 5, 3, 4), 0x8182'8384, 0xA1A2'A3A4, BASE},
        {"stwux", x_form(183, 5, 3, 4), 0x8182'8384, 0xA1A2'A3A4, BASE + 4},
        {"stbx", x_form(215, 5, 3, 4), 0x8182'8384, 0xA472'7374, BASE},
        {"stbux", x_form(247, 5, 3, 4), 0x8182'8384, 0xA472'7374, BASE + 4},
        {"sthx", x_form(407, 5, 3, 4), 0x8182'8384, 0xA3A4'7374, BASE},
        {"sthux", x_form(439, 5, 3, 4), 0x8182'8384, 0xA3A4'7374, BASE + 4},
        {"stwbrx", x_form(662, 5, 3, 4), 0x8182'8384, 0xA4A3'A2A1, BASE},
        {"sthbrx", x_form(918, 5, 0, 3), 0xA4A3'8384, 0x7172'7374, BASE},
        {"stw_unaligned", d_form(36, 5, 3, 2), 0x8182'A1A2, 0xA3A4'7374, BASE},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.name);
        // The memory is seeded again each pass because the previous case overwrote it.
        bus.put_word(BASE, 0x8182'8384);
        bus.put_word(BASE + 4, 0x7172'7374);
        s.gpr[3] = BASE;
        s.gpr[5] = 0xA1A2'A3A4;
        ASSERT_EQ(core.execute(t.instruction), TPpcExecuteResult::COMPLETED);
        EXPECT_EQ(bus.word(BASE), t.word_at_base);
        EXPECT_EQ(bus.word(BASE + 4), t.word_after);
        EXPECT_EQ(s.gpr[3], t.r3_after);
    }
}

// r28..r31 get 0x11111111 times 1..4. stmw r28 fills BASE + 0x10..0x1C. lmw r29 from BASE then
// fills r29..r31 from BASE, BASE + 4 and BASE + 8, which is still zero. r28 keeps its stored
// value.
TEST_P(MemoryTest, LoadAndStoreMultiple) {
    for (unsigned r = 28; r < 32; ++r) {
        s.gpr[r] = 0x1111'1111 * (r - 27);
    }
    ASSERT_EQ(core.execute(d_form(47, 28, 3, 0x10)), TPpcExecuteResult::COMPLETED);  // stmw
    EXPECT_EQ(bus.word(BASE + 0x10), 0x1111'1111u);
    EXPECT_EQ(bus.word(BASE + 0x1C), 0x4444'4444u);
    ASSERT_EQ(core.execute(d_form(46, 29, 3, 0)), TPpcExecuteResult::COMPLETED);  // lmw r29
    EXPECT_EQ(s.gpr[28], 0x1111'1111u);
    EXPECT_EQ(s.gpr[29], 0x8182'8384u);
    EXPECT_EQ(s.gpr[30], 0x7172'7374u);
    EXPECT_EQ(s.gpr[31], 0u);
}

TEST_P(MemoryTest, BusErrorsLeaveRegistersAndReportTheAddress) {
    struct TCase {
        const char* name;
        uint32_t instruction;
        uint32_t dar;
        uint32_t dsisr;
    };
    // Equals TFlatBus's default size, so this is the first address the bus rejects.
    constexpr uint32_t OUTSIDE = 0x0001'0000;  // the end of the RAM
    // The stores report a nonzero DSISR here and the loads report zero. The straddling lwz spans
    // two bytes inside and two past the end. The lmw reads r28 and r29 from inside, but the word
    // for r30 fails, so DAR is OUTSIDE and r28 must still be untouched.
    const TCase cases[] = {
        {"lwzu", d_form(33, 5, 6, 8), OUTSIDE + 8, 0},
        {"stwu", d_form(37, 5, 6, 8), OUTSIDE + 8, 0x0200'0000},
        {"lbz", d_form(34, 5, 6, 0), OUTSIDE, 0},
        {"lwz_straddling_the_end", d_form(32, 5, 6, 0xFFFE), OUTSIDE - 2, 0},
        {"lmw_partly_outside", d_form(46, 28, 6, 0xFFF8), OUTSIDE, 0},  // the failing word
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.name);
        s.gpr[6] = OUTSIDE;
        // Each register except the base r6 gets a distinct marker, so any partial write by a
        // failing instruction shows up.
        for (unsigned r = 5; r < 32; ++r) {
            if (r != 6) {
                s.gpr[r] = 0x5555'0000 + r;
            }
        }
        // Known pc so the exception's address can be compared with it.
        s.pc = 0x300;
        ASSERT_EQ(core.execute(t.instruction), TPpcExecuteResult::EXCEPTION);
        const TPpcException& e = core.exception();
        EXPECT_EQ(e.kind, TPpcExceptionKind::MACHINE_CHECK);
        EXPECT_EQ(e.address, 0x300u);
        EXPECT_EQ(e.instruction, t.instruction);
        EXPECT_TRUE(e.sets_dar);
        EXPECT_EQ(e.dar, t.dar);
        EXPECT_EQ(e.dsisr, t.dsisr);
        EXPECT_EQ(s.gpr[6], OUTSIDE);
        EXPECT_EQ(s.gpr[5], 0x5555'0005u);
        EXPECT_EQ(s.gpr[28], 0x5555'001Cu);
    }
}

// The PROGRAM cases are update forms with rA = 0 or rA = rD, and an lmw from r2 whose range covers
// its base r3. The ALIGNMENT cases are multiples at EAs that are not word-aligned. None may change
// r3.
TEST_P(MemoryTest, InvalidFormsAndMisalignedMultiples) {
    struct TCase {
        const char* name;
        uint32_t instruction;
        TPpcExceptionKind kind;
    };
    const TCase cases[] = {
        {"lwzu_ra0", d_form(33, 5, 0, 4), TPpcExceptionKind::PROGRAM},
        {"lwzu_ra_equals_rd", d_form(33, 3, 3, 4), TPpcExceptionKind::PROGRAM},
        {"stwux_ra0", x_form(183, 5, 0, 3), TPpcExceptionKind::PROGRAM},
        {"lmw_ra_in_range", d_form(46, 2, 3, 0), TPpcExceptionKind::PROGRAM},
        {"lmw_misaligned", d_form(46, 28, 3, 2), TPpcExceptionKind::ALIGNMENT},
        {"stmw_misaligned", d_form(47, 28, 3, 1), TPpcExceptionKind::ALIGNMENT},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.name);
        s.gpr[3] = BASE;
        ASSERT_EQ(core.execute(t.instruction), TPpcExecuteResult::EXCEPTION);
        EXPECT_EQ(core.exception().kind, t.kind);
        EXPECT_EQ(s.gpr[3], BASE);
    }
    // Checks only the last case, stmw_misaligned, whose EA is BASE + 1.
    EXPECT_EQ(core.exception().dar, BASE + 1);
}

// Names each instantiation "direct" or "bus" after its parameter.
INSTANTIATE_TEST_SUITE_P(Paths, MemoryTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "direct" : "bus";
                         });

TEST(ReadOnlyRegionTest, WritesGoToTheBus) {
    TFlatBus bus;
    TPpcCore core(bus);
    std::vector<uint8_t> rom(0x100, 0xEE);
    // A 0x100-byte region at 0x20000 with writable = false, backed by a host buffer the bus knows
    // nothing about.
    core.set_direct_regions({{0x0002'0000, 0x100, rom.data(), false}});
    core.state().gpr[3] = 0x0002'0000;
    ASSERT_EQ(core.execute(d_form(34, 5, 3, 0x10)), TPpcExecuteResult::COMPLETED);  // lbz
    EXPECT_EQ(core.state().gpr[5], 0xEEu);
    // The lbz was served from the buffer without a single bus call.
    EXPECT_EQ(bus.bus_accesses, 0u);
    // the bus does not know that address: the store is a bus error, the buffer is untouched
    EXPECT_EQ(core.execute(d_form(38, 5, 3, 0x10)), TPpcExecuteResult::EXCEPTION);  // stb
    // The store went to the bus once instead of to the read-only buffer.
    EXPECT_EQ(bus.bus_accesses, 1u);
    EXPECT_EQ(rom[0x10], 0xEE);
}

}  // namespace

namespace {

// A chip republishes its regions when a write through the bus changes what a window shows; the
// core must not keep using the regions it had before.
class TRepublishingBus : public TFlatBus {
public:
    // Performs the write, then replaces the core's regions with a fresh read-only view of the RAM.
    // Because the view is read-only, each store reaches here and triggers another replacement.
    bool write(uint32_t address, unsigned size, uint32_t value) override {
        const bool done = TFlatBus::write(address, size, value);
        if (core != nullptr) {
            core->set_direct_regions({region(false)});
        }
        return done;
    }
    // Stays null until the test wires it, so writes made before that republish nothing.
    TPpcCore* core = nullptr;
};

TEST(RepublishTest, RegionsReplacedDuringStoresAndFetches) {
    TRepublishingBus bus;
    TPpcCore core(bus);
    bus.core = &core;
    core.set_direct_regions({bus.region(false)});
    // stmw stores r28..r31 at 0x2000, lwz reads 0x200C back into r5, and TRAP ends the run as the
    // third executed instruction.
    bus.put_program(0x100, {d_form(47, 28, 3, 0), d_form(32, 5, 3, 12), TRAP});  // stmw, lwz
    TPpcState& s = core.state();
    for (unsigned r = 28; r < 32; ++r) {
        s.gpr[r] = r;
    }
    s.gpr[3] = 0x2000;
    s.pc = 0x100;
    const TPpcRunResult result = core.run(10);
    EXPECT_EQ(result.executed, 3u);
    EXPECT_EQ(core.exception().program_cause, TPpcProgramCause::TRAP);
    EXPECT_EQ(bus.word(0x2000), 28u);
    EXPECT_EQ(s.gpr[5], 31u);
}

}  // namespace
