// Special registers, privilege, exceptions and their return.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "tests/sim/ppc/ppc_fixture.h"

namespace {

using namespace enc;

// SPR numbers kept as keys in TChipSprs::registers; the tests use them to check that requests for
// them reach the handler installed in SystemTest.
constexpr unsigned DPDR = 630;
constexpr unsigned ECR = 148;
constexpr unsigned DER = 149;

// The chip side: a few implementation-specific SPRs, recording what the core asked for.
class TChipSprs : public TPpcSprHandler {
public:
    // Logs every requested number before the lookup, including ones it then refuses. Returns false
    // for a number not in registers and leaves value untouched. The tests check that reads is
    // empty to show the core answered an SPR itself without asking the handler.
    bool read_spr(unsigned spr, uint32_t& value) override {
        reads.push_back(spr);
        const auto it = registers.find(spr);
        if (it == registers.end()) {
            return false;
        }
        value = it->second;
        return true;
    }
    // Only updates a key that already exists and never inserts one. Writes to other numbers return
    // false, so the set of handled SPRs stays the three set up in registers.
    bool write_spr(unsigned spr, uint32_t value) override {
        const auto it = registers.find(spr);
        if (it == registers.end()) {
            return false;
        }
        it->second = value;
        return true;
    }

    // The keys decide which SPRs the handler accepts; all three start at zero.
    std::map<unsigned, uint32_t> registers{{DPDR, 0}, {ECR, 0}, {DER, 0}};
    // Every read request in order, whether or not it succeeded. Writes are not logged.
    std::vector<unsigned> reads;
};

class SystemTest : public ::testing::Test {
protected:
    // The handler pointer refers to the sprs member. core is declared after sprs, so it is
    // destroyed first and never holds the pointer past sprs's lifetime.
    SystemTest() : core(bus) {
        core.set_direct_regions({bus.region()});
        core.set_spr_handler(&sprs);
    }

    // Declaration order matters: bus is built before core, whose constructor receives it.
    TFlatBus bus;
    TChipSprs sprs;
    TPpcCore core;
    // An alias for the core's state: writing through s, including the whole-struct assignment in
    // UnknownEncodingsAreIllegal, changes the core directly.
    TPpcState& s = core.state();
};

TEST_F(SystemTest, CoreSprsRoundTrip) {
    struct TCase {
        unsigned spr;
        // Returns a reference, so one accessor both checks the field after mtspr and plants the
        // value that mfspr must read back.
        std::function<uint32_t&(TPpcState&)> field;
    };
    // SPR numbers 272 to 275 are expected to map to sprg[0] through sprg[3].
    const TCase cases[] = {
        {PPC_SPR_XER, [](TPpcState& st) -> uint32_t& { return st.xer; }},
        {PPC_SPR_LR, [](TPpcState& st) -> uint32_t& { return st.lr; }},
        {PPC_SPR_CTR, [](TPpcState& st) -> uint32_t& { return st.ctr; }},
        {PPC_SPR_DSISR, [](TPpcState& st) -> uint32_t& { return st.dsisr; }},
        {PPC_SPR_DAR, [](TPpcState& st) -> uint32_t& { return st.dar; }},
        {PPC_SPR_SRR0, [](TPpcState& st) -> uint32_t& { return st.srr0; }},
        {PPC_SPR_SRR1, [](TPpcState& st) -> uint32_t& { return st.srr1; }},
        {272, [](TPpcState& st) -> uint32_t& { return st.sprg[0]; }},
        {273, [](TPpcState& st) -> uint32_t& { return st.sprg[1]; }},
        {274, [](TPpcState& st) -> uint32_t& { return st.sprg[2]; }},
        {275, [](TPpcState& st) -> uint32_t& { return st.sprg[3]; }},
    };
    // Each case adds 0x0101'0101 before use, so every SPR gets its own value. The first is
    // 0x1458'9CE0, which stops a write landing in the wrong field from passing.
    uint32_t value = 0x1357'9BDF;
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.spr);
        value += 0x0101'0101;
        s.gpr[3] = value;
        ASSERT_EQ(core.execute(mtspr(t.spr, 3)), TPpcExecuteResult::COMPLETED);
        EXPECT_EQ(t.field(s), value);
        // The complement differs from value in every bit, so mfspr cannot pass by returning what
        // mtspr just wrote.
        t.field(s) = ~value;
        ASSERT_EQ(core.execute(mfspr(4, t.spr)), TPpcExecuteResult::COMPLETED);
        EXPECT_EQ(s.gpr[4], ~value);
    }
    // None of these SPRs may be forwarded to the chip handler.
    EXPECT_TRUE(sprs.reads.empty());
}

// gpr[4] is zeroed before the write so that a write mistakenly carried out would show in pvr.
TEST_F(SystemTest, PvrIsReadOnly) {
    s.pvr = 0x0002'0020;
    ASSERT_EQ(core.execute(mfspr(4, PPC_SPR_PVR)), TPpcExecuteResult::COMPLETED);
    EXPECT_EQ(s.gpr[4], 0x0002'0020u);
    s.gpr[4] = 0;
    ASSERT_EQ(core.execute(mtspr(PPC_SPR_PVR, 4)), TPpcExecuteResult::EXCEPTION);
    EXPECT_EQ(core.exception().program_cause, TPpcProgramCause::ILLEGAL);
    EXPECT_EQ(s.pvr, 0x0002'0020u);
}

// The instructions a development port feeds: the mfspr/mtspr templates with the DPDR field.
TEST_F(SystemTest, ChipSprsThroughTheHandler) {
    // The SPR field is stored with its halves swapped: the low five bits go to bits 16 to 20 and
    // the high five to bits 11 to 15. For DPDR = 630, that is 22 << 16 | 19 << 11 = 0x0016'9800.
    // The target GPR is ORed into bits 21 to 25.
    constexpr uint32_t MFSPR = 0x7C00'02A6, MTSPR = 0x7C00'03A6;
    constexpr uint32_t DPDR_FIELD = (DPDR & 0x1F) << 16 | (DPDR & 0x3E0) << 6;
    sprs.registers[DPDR] = 0xAAAA'AAAA;
    ASSERT_EQ(core.execute(MFSPR | 7u << 21 | DPDR_FIELD), TPpcExecuteResult::COMPLETED);
    EXPECT_EQ(s.gpr[7], 0xAAAA'AAAAu);
    s.gpr[31] = 0x5555'5555;
    ASSERT_EQ(core.execute(MTSPR | 31u << 21 | DPDR_FIELD), TPpcExecuteResult::COMPLETED);
    EXPECT_EQ(sprs.registers[DPDR], 0x5555'5555u);

    // The enc mtspr helper also reaches the handler, here for DER.
    s.gpr[30] = 0x30C2'000F;
    ASSERT_EQ(core.execute(mtspr(DER, 30)), TPpcExecuteResult::COMPLETED);
    EXPECT_EQ(sprs.registers[DER], 0x30C2'000Fu);

    // SPRs nobody implements are illegal, and nothing is written
    s.gpr[4] = 0x1234;
    // SPR 1000 is not in the handler's map, so read_spr returns false. The core then raises
    // ILLEGAL and leaves gpr[4] as it was.
    EXPECT_EQ(core.execute(mfspr(4, 1000)), TPpcExecuteResult::EXCEPTION);
    EXPECT_EQ(core.exception().program_cause, TPpcProgramCause::ILLEGAL);
    EXPECT_EQ(s.gpr[4], 0x1234u);
    EXPECT_EQ(core.execute(mtspr(1000, 4)), TPpcExecuteResult::EXCEPTION);
    // Without a handler, DPDR is as unknown as SPR 1000. This shows the core itself knows nothing
    // of it.
    core.set_spr_handler(nullptr);
    EXPECT_EQ(core.execute(mfspr(4, DPDR)), TPpcExecuteResult::EXCEPTION);
}

// Each privileged case must be refused without changing msr, pc or srr0. execute only reports the
// exception; vectoring happens in take_exception, as the later tests show. SPR reads of sprg0,
// DPDR and PVR count as privileged here, while LR, CTR and mfcr do not.
TEST_F(SystemTest, ProblemStateRefusesPrivilegedInstructions) {
    struct TCase {
        const char* name;
        uint32_t instruction;
        bool privileged;
    };
    const TCase cases[] = {
        {"mfmsr", x_form(83, 3, 0, 0), true},
        {"mtmsr", x_form(146, 3, 0, 0), true},
        {"rfi", RFI, true},
        {"mtspr_srr0", mtspr(PPC_SPR_SRR0, 3), true},
        {"mfspr_sprg0", mfspr(3, 272), true},
        {"mfspr_dpdr", mfspr(3, DPDR), true},
        {"mfspr_pvr", mfspr(3, PPC_SPR_PVR), true},
        {"mtspr_lr", mtspr(PPC_SPR_LR, 3), false},
        {"mfspr_ctr", mfspr(3, PPC_SPR_CTR), false},
        {"mfcr", x_form(19, 3, 0, 0), false},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.name);
        // State is restored before every case, so one case's effects cannot mask the next case's
        // check.
        s.msr = PPC_MSR_PR | PPC_MSR_ME;
        s.gpr[3] = 0x100;
        s.srr0 = 0x200;
        s.pc = 0x400;
        const TPpcExecuteResult result = core.execute(t.instruction);
        if (t.privileged) {
            ASSERT_EQ(result, TPpcExecuteResult::EXCEPTION);
            EXPECT_EQ(core.exception().kind, TPpcExceptionKind::PROGRAM);
            EXPECT_EQ(core.exception().program_cause, TPpcProgramCause::PRIVILEGED);
            EXPECT_EQ(core.exception().srr1_bits, PPC_SRR1_PRIVILEGED);
            EXPECT_EQ(s.msr, PPC_MSR_PR | PPC_MSR_ME);
            EXPECT_EQ(s.pc, 0x400u);
            EXPECT_EQ(s.srr0, 0x200u);
        } else {
            EXPECT_EQ(result, TPpcExecuteResult::COMPLETED);
        }
    }
    // The DPDR case was refused before the handler was asked, so the privilege check comes ahead
    // of any handler call.
    EXPECT_TRUE(sprs.reads.empty());
}

TEST_F(SystemTest, MachineStateAndConditionRegisterMoves) {
    s.gpr[30] = 0x2002;
    // gpr[30] goes into bits 21 to 25 of the raw mtmsr word.
    ASSERT_EQ(core.execute(0x7C00'0124 | 30u << 21), TPpcExecuteResult::COMPLETED);  // mtmsr
    EXPECT_EQ(s.msr, 0x2002u);
    ASSERT_EQ(core.execute(x_form(83, 4, 0, 0)), TPpcExecuteResult::COMPLETED);  // mfmsr
    EXPECT_EQ(s.gpr[4], 0x2002u);

    s.cr = 0x1234'5678;
    s.gpr[30] = 0x9ABC'DEF0;
    // The return values of these mtcrf and mfcr calls are not checked; only the CR and GPR results
    // are.
    core.execute(0x7C0F'F120 | 30u << 21);  // mtcrf 0xFF
    EXPECT_EQ(s.cr, 0x9ABC'DEF0u);
    s.gpr[5] = 0x0000'0000;
    // FXM 0x81 sits in bits 12 to 19 and extended opcode 144 in bits 1 to 10. Only CR fields 0 and
    // 7 are taken from r5, which is zero. So 0x9ABC'DEF0 loses its top nibble and becomes
    // 0x0ABC'DEF0; field 7 was already 0.
    core.execute(31u << 26 | 5u << 21 | 0x81u << 12 | 144u << 1);  // mtcrf 0x81: fields 0, 7
    EXPECT_EQ(s.cr, 0x0ABC'DEF0u);
    core.execute(0x7C00'0026 | 30u << 21);  // mfcr r30
    EXPECT_EQ(s.gpr[30], 0x0ABC'DEF0u);
}

TEST_F(SystemTest, UnknownEncodingsAreIllegal) {
    const uint32_t encodings[] = {
        0x0000'0000,
        0x0800'0000,                  // tdi: 64-bit only
        0x1000'0000,                  // opcode 4
        x_form(1, 3, 3, 3),           // opcode 31, unused extended opcode
        x_form(11, 5, 3, 4) | 0x400,  // mulhwu has no OE form
        x_form(470, 5, 3, 4),         // dcbi: not implemented
        xl_form(1, 0, 0, 0),          // opcode 19, unused extended opcode
    };
    // The addi at 0x800 stays fixed while each pass overwrites the word at 0x804. Every run must
    // execute the addi, with gpr[3] becoming 1, and then stop at the bad word.
    bus.put_program(0x800, {addi(3, 0, 1)});
    for (uint32_t w : encodings) {
        SCOPED_TRACE(testing::Message() << std::hex << w);
        bus.put_word(0x804, w);
        // A fresh state per pass, so gpr[3] cannot stay 1 from an earlier pass and hide a skipped
        // addi.
        s = TPpcState{};
        s.pc = 0x800;
        const TPpcRunResult result = core.run(5);
        EXPECT_EQ(result.reason, TPpcStopReason::EXCEPTION);
        // The count includes the faulting word as well as the addi.
        EXPECT_EQ(result.executed, 2u);
        // pc, address and srr0 all stay at the faulting word, 0x804, not the one after it.
        EXPECT_EQ(s.pc, 0x804u);
        EXPECT_EQ(s.gpr[3], 1u);
        const TPpcException& e = core.exception();
        EXPECT_EQ(e.kind, TPpcExceptionKind::PROGRAM);
        EXPECT_EQ(e.program_cause, TPpcProgramCause::ILLEGAL);
        EXPECT_EQ(e.address, 0x804u);
        EXPECT_EQ(e.srr0, 0x804u);
        EXPECT_EQ(e.instruction, w);
        EXPECT_EQ(e.srr1_bits, PPC_SRR1_ILLEGAL);
    }
}

TEST_F(SystemTest, TrapConditions) {
    struct TCase {
        // TO bits, per the table's comments: 0x10 signed less, 0x08 signed greater, 0x04 equal,
        // 0x02 unsigned less, 0x01 unsigned greater. A trap fires if any selected comparison
        // holds.
        unsigned to;
        uint32_t a;
        uint32_t b;
        bool traps;
    };
    const TCase cases[] = {
        {31, 0, 0, true},              // unconditional
        {0, 0, 0, false},              // never
        {0x10, 0xFFFF'FFFF, 1, true},  // lt: -1 < 1
        {0x10, 1, 0xFFFF'FFFF, false},
        {0x08, 1, 0xFFFF'FFFF, true},  // gt: 1 > -1
        {0x04, 7, 7, true},            // eq
        {0x04, 7, 8, false},
        {0x02, 1, 0xFFFF'FFFF, true},  // lt unsigned
        {0x02, 0xFFFF'FFFF, 1, false},
        {0x01, 0xFFFF'FFFF, 1, true},  // gt unsigned
        {0x18, 5, 5, false},           // lt or gt on equal values
        {0x1B, 5, 5, false},           // everything but eq on equal values
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(testing::Message() << "to " << t.to << " a " << t.a << " b " << t.b);
        s.gpr[3] = t.a;
        s.gpr[4] = t.b;
        // tw compares r3 with r4; twi below compares r3 with b as a sign-extended 16-bit
        // immediate.
        const uint32_t tw = x_form(4, t.to, 3, 4);
        EXPECT_EQ(core.execute(tw) == TPpcExecuteResult::EXCEPTION, t.traps);
        if (t.traps) {
            EXPECT_EQ(core.exception().program_cause, TPpcProgramCause::TRAP);
            EXPECT_EQ(core.exception().srr1_bits, PPC_SRR1_TRAP);
        }
        // twi is tried only when b survives sign extension from 16 bits. Every current case
        // passes, including 0xFFFF'FFFF, which is -1 at both widths.
        if (static_cast<int32_t>(t.b) == static_cast<int16_t>(t.b)) {
            const uint32_t twi = d_form(3, t.to, 3, t.b);
            EXPECT_EQ(core.execute(twi) == TPpcExecuteResult::EXCEPTION, t.traps);
        }
    }
}

TEST_F(SystemTest, TakingAnExceptionSavesStateAndVectors) {
    struct TCase {
        const char* name;
        uint32_t msr;
        uint32_t pc_out;
        uint32_t msr_out;
    };
    const uint32_t user =
        PPC_MSR_EE | PPC_MSR_PR | PPC_MSR_FP | PPC_MSR_ME | PPC_MSR_SE | PPC_MSR_RI;
    const TCase cases[] = {
        {"low_vectors", user, 0x700, PPC_MSR_ME},
        {"high_vectors", user | PPC_MSR_IP, 0xFFF0'0700, PPC_MSR_ME | PPC_MSR_IP},
        {"little_endian_on_exception", PPC_MSR_ILE, 0x700, PPC_MSR_ILE | PPC_MSR_LE},
    };
    // A tw with TO 31 traps unconditionally, whatever r0 holds.
    bus.put_word(0x500, x_form(4, 31, 0, 0));  // trap
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.name);
        s.msr = t.msr;
        s.pc = 0x500;
        // run stops at the trap without vectoring. take_exception then does the save and jump
        // checked below.
        ASSERT_EQ(core.run(1).reason, TPpcStopReason::EXCEPTION);
        core.take_exception(core.exception());
        EXPECT_EQ(s.pc, t.pc_out);
        EXPECT_EQ(s.srr0, 0x500u);
        // SRR1 takes the low 16 bits of the old MSR plus the trap cause bit. For the user case,
        // every user bit lands in SRR1, and the new MSR keeps only ME.
        EXPECT_EQ(s.srr1, (t.msr & 0xFFFF) | PPC_SRR1_TRAP);
        EXPECT_EQ(s.msr, t.msr_out);
    }
}

TEST_F(SystemTest, BusErrorTakenAsMachineCheck) {
    // r6 + 4 = 0x00F0'0004 must fail on the bus, and it is expected to become DAR.
    bus.put_word(0x600, d_form(32, 5, 6, 4));  // lwz r5,4(r6)
    s.gpr[6] = 0x00F0'0000;
    s.msr = PPC_MSR_ME | PPC_MSR_RI;
    s.pc = 0x600;
    ASSERT_EQ(core.run(3).reason, TPpcStopReason::EXCEPTION);
    core.take_exception(core.exception());
    EXPECT_EQ(s.pc, 0x200u);
    EXPECT_EQ(s.dar, 0x00F0'0004u);
    // A bus error leaves DSISR at zero. SRR1 holds just the old MSR, with no cause bits added.
    EXPECT_EQ(s.dsisr, 0u);
    EXPECT_EQ(s.srr0, 0x600u);
    EXPECT_EQ(s.srr1, PPC_MSR_ME | PPC_MSR_RI);
    EXPECT_EQ(s.msr, 0u);  // ME cleared: a second machine check would stop the chip
}

TEST_F(SystemTest, FetchErrorIsAnInstructionStorageException) {
    // Nothing is mapped at 0x1'0000, so the very first fetch fails and nothing executes.
    s.pc = 0x0001'0000;
    s.dar = 0x1234;
    const TPpcRunResult result = core.run(3);
    EXPECT_EQ(result.reason, TPpcStopReason::EXCEPTION);
    EXPECT_EQ(result.executed, 0u);
    EXPECT_EQ(core.exception().kind, TPpcExceptionKind::INSTRUCTION_STORAGE);
    EXPECT_EQ(core.exception().srr0, 0x0001'0000u);
    core.take_exception(core.exception());
    EXPECT_EQ(s.pc, 0x400u);
    // DAR keeps its earlier value: a fetch error does not set it.
    EXPECT_EQ(s.dar, 0x1234u);
}

// A user program calls the system, makes a privileged access and carries on after each: the
// handlers skip the offending instruction and return with rfi.
TEST_F(SystemTest, ExceptionHandlersReturnWithRfi) {
    // This handler moves SRR0 past the privileged instruction before rfi, so the program does not
    // fault on it again. r21 counts the visits.
    bus.put_program(0x700, {mfspr(20, PPC_SPR_SRR0), addi(20, 20, 4), mtspr(PPC_SPR_SRR0, 20),
                            addi(21, 21, 1), RFI});
    // This handler returns to SRR0 unchanged. The single count in r22 therefore relies on sc
    // saving the address after itself; otherwise sc would repeat every round.
    bus.put_program(0xC00, {addi(22, 22, 1), RFI});
    // mfmsr in problem state faults. b(0) loops in place, so run(100) ends by instruction count
    // once r4 is set.
    bus.put_program(0x2000, {SC, x_form(83, 3, 0, 0), addi(4, 0, 9), b(0)});
    s.msr = PPC_MSR_PR | PPC_MSR_EE | PPC_MSR_ME;
    s.pc = 0x2000;
    // The loop stops once r4 is nonzero, with 10 rounds as a cap; each stop on an exception is
    // vectored before the next run.
    for (int round = 0; round < 10 && s.gpr[4] == 0; ++round) {
        if (core.run(100).reason == TPpcStopReason::EXCEPTION) {
            core.take_exception(core.exception());
        }
    }
    EXPECT_EQ(s.gpr[22], 1u);  // one system call
    EXPECT_EQ(s.gpr[21], 1u);  // one privileged instruction skipped
    EXPECT_EQ(s.gpr[3], 0u);
    EXPECT_EQ(s.gpr[4], 9u);
    // The final rfi restored the user MSR from SRR1.
    EXPECT_EQ(s.msr, PPC_MSR_PR | PPC_MSR_EE | PPC_MSR_ME);
}

TEST_F(SystemTest, FedRfiReportsTheReturn) {
    s.srr0 = 0x3000;
    s.srr1 = PPC_MSR_EE | PPC_MSR_RI | PPC_SRR1_TRAP;  // cause bits do not reach the MSR
    s.msr = PPC_MSR_ME;
    s.pc = 0x100;
    // An rfi given to execute reports RETURNED rather than COMPLETED. The next instruction then
    // executes normally.
    EXPECT_EQ(core.execute(RFI), TPpcExecuteResult::RETURNED);
    EXPECT_EQ(s.pc, 0x3000u);
    EXPECT_EQ(s.msr, PPC_MSR_EE | PPC_MSR_RI);
    EXPECT_EQ(core.execute(addi(3, 0, 1)), TPpcExecuteResult::COMPLETED);
}

TEST_F(SystemTest, ResetStateAndVector) {
    s.pvr = 0x0002'0020;
    s.gpr[5] = 5;
    s.msr = PPC_MSR_EE;
    // With true the core starts at the high vector with only IP set and clears the GPRs, but keeps
    // pvr.
    core.reset(true);
    EXPECT_EQ(s.pc, 0xFFF0'0100u);
    EXPECT_EQ(s.msr, PPC_MSR_IP);
    EXPECT_EQ(s.gpr[5], 0u);
    EXPECT_EQ(s.pvr, 0x0002'0020u);
    // Without the argument, the reset vector is the low one.
    core.reset();
    EXPECT_EQ(s.pc, 0x100u);
    EXPECT_EQ(ppc_exception_offset(TPpcExceptionKind::NON_MASKABLE_BREAKPOINT), 0x1F00u);
}

}  // namespace

namespace {

// Whatever a host feeds, the core answers with a result and never misbehaves: every encoding
// either completes or raises an exception at the instruction's own address, with memory
// accesses kept to the RAM and its bus.
TEST(AnyEncodingTest, EveryWordCompletesOrRaisesCleanly) {
    // The bus is 0x1000 bytes; the masked register values below fall inside it.
    TFlatBus bus(0x1000);
    TPpcCore core(bus);
    core.set_direct_regions({bus.region()});
    // A fixed seed makes every run feed the same words, so a failure names a word that can be
    // replayed.
    uint64_t seed = 0x9E37'79B9'7F4A'7C15;
    // An xorshift step with shifts 13, 7 and 17. Its low 32 bits form each value.
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<uint32_t>(seed);
    };
    for (int i = 0; i < 200'000; ++i) {
        TPpcState& s = core.state();
        for (uint32_t& r : s.gpr) {
            // One draw picks the branch and another gives the value. A masked value is
            // word-aligned and below 0x1000.
            r = (next() & 1) != 0 ? next() : next() & 0xFFC;  // half wild, half inside the RAM
        }
        // Only PR and ME are ever set, so both privilege states are exercised.
        s.msr = next() & (PPC_MSR_PR | PPC_MSR_ME);
        s.xer = next();
        s.cr = next();
        s.ctr = next();
        s.lr = next();
        s.pc = 0x800;
        const uint32_t word = next();
        const TPpcExecuteResult result = core.execute(word);
        // Only exceptions are checked. Any other result is accepted as long as the run does not
        // crash.
        if (result == TPpcExecuteResult::EXCEPTION) {
            ASSERT_NE(core.exception().kind, TPpcExceptionKind::NONE) << std::hex << word;
            ASSERT_EQ(core.exception().address, 0x800u) << std::hex << word;
            ASSERT_EQ(s.pc, 0x800u) << std::hex << word;
        }
    }
}

}  // namespace
