// Branches, condition-register operations and the run loop.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/ppc/ppc_fixture.h"

namespace {

using namespace enc;

class CoreTest : public ::testing::Test {
protected:
    // All of bus memory is a direct region, so fetches skip bus accesses. s is bound to core's
    // state after core exists because members are built in declaration order.
    CoreTest() : core(bus) { core.set_direct_regions({bus.region()}); }

    TFlatBus bus;
    TPpcCore core;
    TPpcState& s = core.state();
};

struct TBranchCase {
    std::string name;
    unsigned bo;
    unsigned bi;
    uint32_t cr;
    uint32_t ctr_in;
    bool taken;
    uint32_t ctr_out;
};

class ConditionalBranchTest : public ::testing::TestWithParam<TBranchCase> {};

constexpr uint32_t AT = 0x1000;

// Builds its own bus and core with no direct regions, so each parameter runs on fresh state.
TEST_P(ConditionalBranchTest, TakesAndCounts) {
    const TBranchCase& t = GetParam();
    TFlatBus bus;
    TPpcCore core(bus);
    TPpcState& s = core.state();
    // bc with displacement -0x20: when taken, PC becomes 0x0FE0; when not taken, it becomes
    // 0x1004.
    bus.put_word(AT, bc(t.bo, t.bi, -0x20));
    s.pc = AT;
    s.cr = t.cr;
    s.ctr = t.ctr_in;
    ASSERT_EQ(core.run(1).executed, 1u);
    EXPECT_EQ(s.pc, t.taken ? AT - 0x20 : AT + 4);
    EXPECT_EQ(s.ctr, t.ctr_out);
    // No link bit is encoded, so LR must stay 0 whether or not the branch is taken.
    EXPECT_EQ(s.lr, 0u);
}

// CR bits count from the top, so bit 2 is 1 << 29.
constexpr uint32_t CR0_EQ = 0x2000'0000;  // bit 2

// BO selects the test: 20 branches always, 12 and 4 on the CR bit set or clear, and 16 and 18
// decrement CTR and branch on nonzero or zero. 8, 0, 10 and 2 need both the counter and the bit.
// CTR is decremented before it is tested, so 0 becomes 0xFFFFFFFF, which is nonzero, and the
// branch is taken. BI 31 is the lowest CR bit, set by cr = 1.
INSTANTIATE_TEST_SUITE_P(
    BoForms, ConditionalBranchTest,
    ::testing::Values(TBranchCase{"always", 20, 0, 0, 5, true, 5},
                      TBranchCase{"if_true_set", 12, 2, CR0_EQ, 5, true, 5},
                      TBranchCase{"if_true_clear", 12, 2, 0, 5, false, 5},
                      TBranchCase{"if_false_clear", 4, 2, 0, 5, true, 5},
                      TBranchCase{"if_false_set", 4, 2, CR0_EQ, 5, false, 5},
                      TBranchCase{"bdnz_nonzero", 16, 0, 0, 2, true, 1},
                      TBranchCase{"bdnz_reaching_zero", 16, 0, 0, 1, false, 0},
                      TBranchCase{"bdnz_wraps_from_zero", 16, 0, 0, 0, true, 0xFFFF'FFFF},
                      TBranchCase{"bdz_reaching_zero", 18, 0, 0, 1, true, 0},
                      TBranchCase{"bdz_nonzero", 18, 0, 0, 3, false, 2},
                      TBranchCase{"bdnzt_both", 8, 2, CR0_EQ, 3, true, 2},
                      TBranchCase{"bdnzt_condition_fails", 8, 2, 0, 3, false, 2},
                      TBranchCase{"bdnzf_counter_fails", 0, 2, 0, 1, false, 0},
                      TBranchCase{"bdzt", 10, 2, CR0_EQ, 1, true, 0},
                      TBranchCase{"bdzf_counter_fails", 2, 2, 0, 2, false, 1},
                      TBranchCase{"condition_on_cr7_so", 12, 31, 1, 0, true, 0}),
    [](const ::testing::TestParamInfo<TBranchCase>& info) { return info.param.name; });

TEST_F(CoreTest, BranchFormsSetTargetsAndLink) {
    struct TCase {
        uint32_t instruction;
        uint32_t lr_in;
        uint32_t ctr_in;
        uint32_t pc_out;
        uint32_t lr_out;
    };
    const TCase cases[] = {
        {b(0x100), 0, 0, AT + 0x100, 0},
        {b(-0x1000), 0, 0, 0, 0},
        {b(0x2000, true), 0, 0, 0x2000, 0},                         // absolute
        {b(0x40, false, true), 0, 0, AT + 0x40, AT + 4},            // bl
        {bc(20, 0, 0x800, true), 0, 0, 0x800, 0},                   // absolute bc
        {bc(20, 31, 4, false, true), 0, 0, AT + 4, AT + 4},         // bcl 20,31: the PIC idiom
        {xl_form(16, 20, 0, 0), 0x3002, 0, 0x3000, 0x3002},         // blr ignores the low bits
        {xl_form(16, 20, 0, 0, true), 0x3000, 0, 0x3000, AT + 4},   // blrl goes to the old LR
        {xl_form(16, 16, 0, 0), 0x3000, 1, AT + 4, 0x3000},         // bdnzlr, counter runs out
        {xl_form(528, 20, 0, 0), 0, 0x4000, 0x4000, 0},             // bctr
        {xl_form(528, 20, 0, 0, true), 0, 0x4000, 0x4000, AT + 4},  // bctrl
        {xl_form(528, 12, 2, 0), 0, 0x4000, AT + 4, 0},             // bcctr on a clear bit
    };
    // PC, CR, LR and CTR are reset every round, so the cases are independent. b(-0x1000) from
    // 0x1000 lands on 0; blrl jumps to the LR it read before writing AT + 4; bdnzlr drops CTR from
    // 1 to 0 and falls through.
    for (const TCase& t : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << t.instruction);
        bus.put_word(AT, t.instruction);
        s.pc = AT;
        s.cr = 0;
        s.lr = t.lr_in;
        s.ctr = t.ctr_in;
        core.run(1);
        EXPECT_EQ(s.pc, t.pc_out);
        EXPECT_EQ(s.lr, t.lr_out);
    }
}

TEST_F(CoreTest, CrLogicalOperations) {
    struct TCase {
        unsigned xo;
        uint32_t expected;  // result bits for (a, b) = (0,0), (0,1), (1,0), (1,1) as b3..b0
    };
    const TCase cases[] = {{257, 0b1000}, {129, 0b0100}, {289, 0b1001}, {225, 0b0111},
                           {33, 0b0001},  {449, 0b1110}, {417, 0b1101}, {193, 0b0110}};
    for (const TCase& t : cases) {
        for (unsigned a = 0; a < 2; ++a) {
            for (unsigned b = 0; b < 2; ++b) {
                // operands in CR bits 5 and 30, result to bit 13; everything else set
                s.cr = ~((1u << (31 - 5)) | (1u << (31 - 30)) | (1u << (31 - 13)));
                s.cr |= a << (31 - 5) | b << (31 - 30);
                core.execute(xl_form(t.xo, 13, 5, 30));
                // expected is indexed by a * 2 + b; for xo 257 it is 0b1000, so only a = 1, b = 1
                // gives 1.
                const uint32_t expected_bit = (t.expected >> (a * 2 + b)) & 1;
                SCOPED_TRACE(testing::Message() << "xo " << t.xo << " a " << a << " b " << b);
                EXPECT_EQ((s.cr >> (31 - 13)) & 1, expected_bit);
                // ORing the result bit back in lets the whole register be compared with its
                // starting value, so only bit 13 may change.
                EXPECT_EQ(s.cr | (1u << (31 - 13)),
                          ~(1u << (31 - 5) | 1u << (31 - 30)) | a << (31 - 5) | b << (31 - 30));
            }
        }
    }
}

TEST_F(CoreTest, FieldMovesBetweenCrAndXer) {
    s.cr = 0x1234'5678;
    // Field 2 of 0x12345678 is 3 and field 7 is 8, so copying field 2 into field 7 gives
    // 0x12345673.
    core.execute(xl_form(0, 7 << 2, 2 << 2, 0));  // mcrf 7,2
    EXPECT_EQ(s.cr, 0x1234'5673u);
    s.xer = 0xA000'0012;
    // XER's top four bits, 0xA, go into field 1 and are cleared in XER, giving CR 0x1A345673 and
    // XER 0x00000012.
    core.execute(x_form(512, 1 << 2, 0, 0));  // mcrxr 1
    EXPECT_EQ(s.cr, 0x1A34'5673u);
    EXPECT_EQ(s.xer, 0x0000'0012u);
}

TEST_F(CoreTest, RunStopsAtItsCountAndKeepsTheTimeBase) {
    bus.put_program(0x100, {addi(3, 3, 1), b(-4)});
    s.pc = 0x100;
    // The 101 instructions alternate addi and b, starting with addi. addi therefore runs 51 times
    // and the run stops before the branch at 0x104.
    const TPpcRunResult first = core.run(101);
    EXPECT_EQ(first.reason, TPpcStopReason::INSTRUCTION_LIMIT);
    EXPECT_EQ(first.executed, 101u);
    EXPECT_EQ(s.gpr[3], 51u);
    EXPECT_EQ(s.pc, 0x104u);
    core.run(9);
    // instruction_count accumulates across runs (101 + 9), and run(0) executes nothing.
    EXPECT_EQ(core.instruction_count(), 110u);
    EXPECT_EQ(core.run(0).executed, 0u);
    EXPECT_EQ(bus.bus_accesses, 0u);  // everything came from the direct region
}

TEST_F(CoreTest, ExecuteDoesNotAdvancePc) {
    s.pc = 0x2000;
    EXPECT_EQ(core.execute(addi(3, 0, 7)), TPpcExecuteResult::COMPLETED);
    EXPECT_EQ(s.pc, 0x2000u);
    EXPECT_EQ(s.gpr[3], 7u);
    // a fed branch sets PC, and its link is relative to PC
    EXPECT_EQ(core.execute(b(0x10, false, true)), TPpcExecuteResult::COMPLETED);
    EXPECT_EQ(s.pc, 0x2010u);
    EXPECT_EQ(s.lr, 0x2004u);
    // Fed instructions are not counted.
    EXPECT_EQ(core.instruction_count(), 0u);
}

TEST_F(CoreTest, FetchedCodeSeesStoresIntoItself) {
    // stw r4,8(0) overwrites the instruction at 8 before it runs
    bus.put_program(0, {d_form(36, 4, 0, 8), addi(0, 0, 0), addi(3, 0, 1), TRAP});
    s.gpr[4] = addi(3, 0, 2);
    s.pc = 0;
    core.run(10);
    // The store at 0 replaces the instruction at 8 with addi r3,0,2 before it is fetched, so r3
    // ends at 2, not 1. The trap then stops the run.
    EXPECT_EQ(s.gpr[3], 2u);
}

TEST(CoreBusTest, FetchesThroughTheBusWithoutDirectRegions) {
    TFlatBus bus;
    TPpcCore core(bus);
    bus.put_program(0x40, {addi(3, 0, 5), addi(3, 3, 5), TRAP});
    core.state().pc = 0x43;  // the low bits of PC are ignored
    // Each of the three fetches goes through the bus. The trap at 0x48 ends the run with
    // EXCEPTION, counts as executed and leaves PC on itself.
    const TPpcRunResult result = core.run(10);
    EXPECT_EQ(result.reason, TPpcStopReason::EXCEPTION);
    EXPECT_EQ(result.executed, 3u);
    EXPECT_EQ(core.state().gpr[3], 10u);
    EXPECT_EQ(core.state().pc, 0x48u);
    EXPECT_EQ(bus.bus_accesses, 3u);
}

}  // namespace
