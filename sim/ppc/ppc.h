// A 32-bit big-endian PowerPC core: the integer user instruction set plus the supervisor
// instructions a development port needs (mfspr/mtspr, mfmsr/mtmsr, mfcr/mtcrf, rfi, tw/twi, sc,
// sync/isync/eieio).
//
// What it implements beyond the plain integer instructions, and what it lacks:
// - mftb/mftbu read the time base through the TPpcSprHandler (TBR 268 and 269); other TBR
//   numbers are illegal.
// - lwarx/stwcx.: one reservation, set by lwarx and cleared by every stwcx. and by reset. stwcx.
//   stores only while the reservation is held for the same word, and sets CR0 to 0b00E || XER[SO]
//   (E: the store was performed). A word address not a multiple of 4 raises the alignment
//   exception; a bus error on lwarx sets no reservation.
// - lswi/lswx/stswi/stswx move bytes high-first through consecutive registers, wrapping from r31
//   to r0; a load clears the unfilled low bytes of its last register, a count of 0 (lswx/stswx
//   with XER[25:31] = 0) moves nothing. Any address is allowed (big-endian mode). A load whose
//   register range includes rA (or rB for lswx) is an invalid form and raises an
//   illegal-instruction exception; a load that faults changes no register, a store that faults
//   may have stored its first bytes.
// - dcbt, dcbtst, dcbst, dcbf, dcbz, icbi: no operation, as on a part without data or instruction
//   cache; in particular dcbz does not clear memory. They never access memory or raise
//   exceptions.
// - No floating-point unit: every floating-point instruction (loads and stores, opcodes 48..55,
//   and everything of opcodes 59 and 63) raises the floating-point-unavailable exception, as a
//   chip does with MSR[FP] = 0, whatever MSR[FP] holds. Code for it is built with soft float.
// - Illegal: the 64-bit, external-control, TLB and segment-register instructions, and dcbi.
//
// Contract:
// - The core owns nothing outside itself. It reaches memory through a TPpcBus and the
//   implementation-specific SPRs through a TPpcSprHandler; both are supplied by the chip, are not
//   owned and must outlive the core (or be replaced before they die).
// - Direct regions: the chip may publish plain memory (RAM, flash arrays) as host buffers. The core
//   reads and fetches from them without calling the bus; writes go directly only to writable
//   regions, everything else goes to the bus. Buffers hold target bytes in target (big-endian)
//   order. Regions must not overlap; publish them again whenever a buffer moves or a window
//   changes what it shows (set_direct_regions), since the core keeps the pointers. Publishing
//   is allowed at any time, also from inside a bus access the core made.
// - Bus accesses are naturally aligned; the core splits unaligned halfword and word accesses into
//   byte accesses. Values are right-aligned in a uint32_t in big-endian significance.
// - Exceptions are precise and are only reported: the instruction that raised one changes no
//   register and PC still holds its address. The caller decides what happens next: take it the
//   usual way (take_exception), enter a debug mode instead (save_exception_state, then stop
//   running), or ignore it.
// - Time: the core counts the instructions run() executes (instruction_count), each as it starts,
//   so a bus access or SPR access made during a run sees the count up to and including the
//   instruction making it; the chip maps that count to its clock. Instructions fed through
//   execute() are not counted.
// - Not thread-safe: one thread drives a core.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// MSR bits (the 32-bit implementation's layout).
constexpr uint32_t PPC_MSR_POW = 0x0004'0000;
constexpr uint32_t PPC_MSR_ILE = 0x0001'0000;
constexpr uint32_t PPC_MSR_EE = 0x0000'8000;
constexpr uint32_t PPC_MSR_PR = 0x0000'4000;  // problem (user) state
constexpr uint32_t PPC_MSR_FP = 0x0000'2000;
constexpr uint32_t PPC_MSR_ME = 0x0000'1000;
constexpr uint32_t PPC_MSR_FE0 = 0x0000'0800;
constexpr uint32_t PPC_MSR_SE = 0x0000'0400;
constexpr uint32_t PPC_MSR_BE = 0x0000'0200;
constexpr uint32_t PPC_MSR_FE1 = 0x0000'0100;
constexpr uint32_t PPC_MSR_IP = 0x0000'0040;  // exception vectors at 0xFFF00000 instead of 0
constexpr uint32_t PPC_MSR_IR = 0x0000'0020;
constexpr uint32_t PPC_MSR_DR = 0x0000'0010;
constexpr uint32_t PPC_MSR_RI = 0x0000'0002;  // exception is recoverable
constexpr uint32_t PPC_MSR_LE = 0x0000'0001;

// XER bits.
constexpr uint32_t PPC_XER_SO = 0x8000'0000;
constexpr uint32_t PPC_XER_OV = 0x4000'0000;
constexpr uint32_t PPC_XER_CA = 0x2000'0000;

// SRR1 bits set by a program exception, telling its cause.
constexpr uint32_t PPC_SRR1_ILLEGAL = 0x0008'0000;
constexpr uint32_t PPC_SRR1_PRIVILEGED = 0x0004'0000;
constexpr uint32_t PPC_SRR1_TRAP = 0x0002'0000;

// SPR numbers the core implements itself; every other number goes to the TPpcSprHandler.
// Numbers with bit 4 set (0x10) are privileged: problem state raises a privileged exception.
constexpr unsigned PPC_SPR_XER = 1;
constexpr unsigned PPC_SPR_LR = 8;
constexpr unsigned PPC_SPR_CTR = 9;
constexpr unsigned PPC_SPR_DSISR = 18;
constexpr unsigned PPC_SPR_DAR = 19;
constexpr unsigned PPC_SPR_SRR0 = 26;
constexpr unsigned PPC_SPR_SRR1 = 27;
constexpr unsigned PPC_SPR_SPRG0 = 272;  // SPRG0..SPRG3 are 272..275
constexpr unsigned PPC_SPR_PVR = 287;    // read-only: mtspr PVR is an illegal instruction

// The architectural state. The chip may read and write any field between run()/execute() calls.
struct TPpcState {
    std::array<uint32_t, 32> gpr{};
    uint32_t cr = 0;
    uint32_t xer = 0;
    uint32_t lr = 0;
    uint32_t ctr = 0;
    uint32_t msr = 0;
    uint32_t pc = 0;
    uint32_t srr0 = 0;
    uint32_t srr1 = 0;
    std::array<uint32_t, 4> sprg{};
    uint32_t dar = 0;
    uint32_t dsisr = 0;
    uint32_t pvr = 0;
};

// Memory as the chip presents it to the core.
class TPpcBus {
public:
    virtual ~TPpcBus() = default;
    // size is 1, 2 or 4 and address is a multiple of size. False means a bus error.
    virtual bool read(uint32_t address, unsigned size, uint32_t& value) = 0;
    virtual bool write(uint32_t address, unsigned size, uint32_t value) = 0;
    // Instruction fetch (address a multiple of 4); a plain word read unless the chip tells them
    // apart.
    virtual bool fetch(uint32_t address, uint32_t& word) { return read(address, 4, word); }
};

// A block of plain memory the core may touch without calling the bus.
struct TPpcDirectRegion {
    uint32_t base = 0;
    uint32_t size = 0;
    uint8_t* memory = nullptr;  // not owned; size bytes in target order
    bool writable = false;      // false: reads and fetches only, writes go to the bus
};

// Implementation-specific SPRs (debug port data, exception cause, debug enable, ...).
// False means the SPR does not exist: the instruction raises an illegal-instruction exception.
class TPpcSprHandler {
public:
    virtual ~TPpcSprHandler() = default;
    virtual bool read_spr(unsigned spr, uint32_t& value) = 0;
    virtual bool write_spr(unsigned spr, uint32_t value) = 0;
};

enum class TPpcExceptionKind {
    NONE,
    SYSTEM_RESET,            // 0x0100
    MACHINE_CHECK,           // 0x0200: bus error on a data access (sets DAR and DSISR)
    INSTRUCTION_STORAGE,     // 0x0400: bus error on an instruction fetch
    EXTERNAL,                // 0x0500
    ALIGNMENT,               // 0x0600: lmw/stmw, lwarx/stwcx. not word-aligned (sets DAR, DSISR)
    PROGRAM,                 // 0x0700: illegal, privileged or trap (see program_cause)
    FP_UNAVAILABLE,          // 0x0800: any floating-point instruction
    SYSTEM_CALL,             // 0x0C00
    TRACE,                   // 0x0D00
    DATA_BREAKPOINT,         // 0x1C00
    INSTRUCTION_BREAKPOINT,  // 0x1D00
    MASKABLE_BREAKPOINT,     // 0x1E00: development port, maskable request
    NON_MASKABLE_BREAKPOINT  // 0x1F00: development port, non-maskable request
};

enum class TPpcProgramCause { NONE, ILLEGAL, PRIVILEGED, TRAP };

struct TPpcException {
    TPpcExceptionKind kind = TPpcExceptionKind::NONE;
    TPpcProgramCause program_cause = TPpcProgramCause::NONE;
    uint32_t address = 0;      // the instruction that raised it
    uint32_t instruction = 0;  // its encoding
    uint32_t srr0 = 0;         // the return address to save: the instruction itself, or the next
                               // one for sc
    uint32_t srr1_bits = 0;    // exception-specific SRR1 bits (program cause)
    bool sets_dar = false;     // machine check on data and alignment also set DAR and DSISR
    uint32_t dar = 0;
    uint32_t dsisr = 0;
};

// Vector offset of an exception kind (0x100 for system reset, ...); 0 for NONE.
uint32_t ppc_exception_offset(TPpcExceptionKind kind);

enum class TPpcStopReason {
    INSTRUCTION_LIMIT,  // the requested count ran out
    EXCEPTION           // an instruction raised an exception: see TPpcCore::exception()
};

struct TPpcRunResult {
    TPpcStopReason reason = TPpcStopReason::INSTRUCTION_LIMIT;
    // Instructions executed, counting the one that raised the exception.
    uint64_t executed = 0;
};

enum class TPpcExecuteResult {
    COMPLETED,  // done; PC unchanged unless the instruction was a branch
    RETURNED,   // rfi: PC and MSR were reloaded from SRR0 and SRR1
    EXCEPTION   // raised an exception: see TPpcCore::exception()
};

class TPpcCore {
public:
    explicit TPpcCore(TPpcBus& bus);
    TPpcCore(const TPpcCore&) = delete;
    TPpcCore& operator=(const TPpcCore&) = delete;

    TPpcState& state() { return state_; }
    const TPpcState& state() const { return state_; }

    void set_bus(TPpcBus& bus) { bus_ = &bus; }
    // nullptr: every implementation-specific SPR is absent.
    void set_spr_handler(TPpcSprHandler* handler) { spr_handler_ = handler; }
    void set_direct_regions(std::vector<TPpcDirectRegion> regions);

    // Reset state: every register 0 except PVR, MSR := IP when ip_high, PC := the reset vector.
    void reset(bool ip_high = false);

    // Fetches and executes from PC until max_instructions have run or an instruction raises an
    // exception. PC is then the next instruction to fetch, or the one that raised the exception.
    TPpcRunResult run(uint64_t max_instructions);

    // Executes one instruction fed from outside (a frozen core fed by its development port)
    // without fetching. It runs as if located at PC, but PC is not advanced: a branch sets PC
    // (and LR to PC + 4 with LK), rfi reloads PC from SRR0; anything else leaves PC unchanged.
    TPpcExecuteResult execute(uint32_t instruction);

    // The exception raised last by run() or execute().
    const TPpcException& exception() const { return exception_; }

    // Saves the machine state the way an exception does, without moving PC: SRR0, SRR1 (MSR low
    // half plus the cause bits), DAR and DSISR when the exception sets them, then clears MSR's
    // POW, EE, PR, FP, FE0, SE, BE, FE1, IR, DR and RI (and ME for a machine check); LE := ILE.
    void save_exception_state(const TPpcException& exception);
    // save_exception_state, then PC := vector base (0 or 0xFFF00000 per MSR[IP]) + offset.
    void take_exception(const TPpcException& exception);

    // Instructions executed by run() since construction, the one now executing included.
    uint64_t instruction_count() const { return instruction_count_; }

private:
    friend struct TPpcOps;

    TPpcBus* bus_;
    TPpcSprHandler* spr_handler_ = nullptr;
    std::vector<TPpcDirectRegion> regions_;
    TPpcState state_;
    TPpcException exception_;
    uint64_t instruction_count_ = 0;
    bool reserved_ = false;     // lwarx's reservation is held
    uint32_t reservation_ = 0;  // for this word address
    uint32_t cia_ = 0;          // address of the executing instruction
    uint32_t instruction_ = 0;  // its encoding
    uint32_t next_pc_ = 0;      // where execution continues when it completes
    bool returned_ = false;     // the instruction was rfi
    // The regions the last fetch and the last data access hit, so that runs of accesses to the
    // same memory skip the region search.
    const TPpcDirectRegion* fetch_region_ = nullptr;
    const TPpcDirectRegion* data_region_ = nullptr;

    bool fetch(uint32_t address, uint32_t& word);
    bool dispatch(uint32_t instruction);
};
