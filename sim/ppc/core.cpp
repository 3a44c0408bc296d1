// The core's life cycle: regions, reset, the fetch-execute loop, fed instructions and exceptions.
#include <utility>

#include "sim/ppc/ppc.h"
#include "sim/ppc/ppc_ops.h"

namespace {

constexpr uint32_t HIGH_VECTOR_BASE = 0xFFF0'0000;
// MSR bits an exception saves into SRR1 and rfi restores.
constexpr uint32_t MSR_SAVED_BITS = 0x0000'FF73;
// MSR bits an exception leaves alone (LE is then loaded from ILE).
constexpr uint32_t MSR_KEPT_BITS = PPC_MSR_ILE | PPC_MSR_ME | PPC_MSR_IP;
// DSISR bit telling a store from a load.
constexpr uint32_t DSISR_STORE = 0x0200'0000;

}  // namespace

// Gives each exception kind's vector offset, which is added to 0 or HIGH_VECTOR_BASE. For example,
// a program exception with IP set goes to 0xFFF00700.
uint32_t ppc_exception_offset(TPpcExceptionKind kind) {
    switch (kind) {
        case TPpcExceptionKind::NONE:
            return 0;
        case TPpcExceptionKind::SYSTEM_RESET:
            return 0x100;
        case TPpcExceptionKind::MACHINE_CHECK:
            return 0x200;
        case TPpcExceptionKind::INSTRUCTION_STORAGE:
            return 0x400;
        case TPpcExceptionKind::EXTERNAL:
            return 0x500;
        case TPpcExceptionKind::ALIGNMENT:
            return 0x600;
        case TPpcExceptionKind::PROGRAM:
            return 0x700;
        case TPpcExceptionKind::FP_UNAVAILABLE:
            return 0x800;
        case TPpcExceptionKind::SYSTEM_CALL:
            return 0xC00;
        case TPpcExceptionKind::TRACE:
            return 0xD00;
        case TPpcExceptionKind::DATA_BREAKPOINT:
            return 0x1C00;
        case TPpcExceptionKind::INSTRUCTION_BREAKPOINT:
            return 0x1D00;
        case TPpcExceptionKind::MASKABLE_BREAKPOINT:
            return 0x1E00;
        case TPpcExceptionKind::NON_MASKABLE_BREAKPOINT:
            return 0x1F00;
    }
    return 0;
}

TPpcCore::TPpcCore(TPpcBus& bus) : bus_(&bus) {}

void TPpcCore::set_direct_regions(std::vector<TPpcDirectRegion> regions) {
    regions_ = std::move(regions);
    // The cached region pointers point into the old vector and must be dropped with it.
    fetch_region_ = nullptr;
    data_region_ = nullptr;
}

void TPpcCore::reset(bool ip_high) {
    const uint32_t pvr = state_.pvr;
    state_ = TPpcState{};
    state_.pvr = pvr;
    state_.msr = ip_high ? PPC_MSR_IP : 0;
    // The reset vector is 0xFFF00100 with ip_high and 0x100 without.
    state_.pc =
        (ip_high ? HIGH_VECTOR_BASE : 0) + ppc_exception_offset(TPpcExceptionKind::SYSTEM_RESET);
    exception_ = TPpcException{};
    reserved_ = false;
}

bool TPpcCore::fetch(uint32_t address, uint32_t& word) {
    // The region of the last fetch is tried first. Only when the word falls outside it are the
    // regions searched again, in order, and the first match wins.
    if (fetch_region_ == nullptr || !TPpcOps::contains(*fetch_region_, address, 4)) {
        fetch_region_ = nullptr;
        for (const TPpcDirectRegion& r : regions_) {
            if (TPpcOps::contains(r, address, 4)) {
                fetch_region_ = &r;
                break;
            }
        }
    }
    if (fetch_region_ != nullptr) {
        word = TPpcOps::read_be(fetch_region_->memory + (address - fetch_region_->base), 4);
        return true;
    }
    // Outside every direct region the bus is asked. If it has nothing there, an instruction
    // storage exception records the address, and false stops run.
    if (bus_->fetch(address, word)) {
        return true;
    }
    exception_ = TPpcException{};
    exception_.kind = TPpcExceptionKind::INSTRUCTION_STORAGE;
    exception_.address = address;
    exception_.srr0 = address;
    return false;
}

TPpcRunResult TPpcCore::run(uint64_t max_instructions) {
    TPpcRunResult result;
    state_.pc &= ~3u;  // instructions are words: the low bits of PC are ignored
    while (result.executed < max_instructions) {
        uint32_t word;
        if (!fetch(state_.pc, word)) {
            result.reason = TPpcStopReason::EXCEPTION;
            break;
        }
        // cia_ and next_pc_ are set before dispatch, so a branch handler can redirect next_pc_ and
        // an exception can name the instruction that raised it.
        cia_ = state_.pc;
        next_pc_ = cia_ + 4;
        // An instruction that raises an exception still counts as executed; a failed fetch does
        // not. With max_instructions 0 nothing is fetched.
        ++result.executed;
        ++instruction_count_;
        if (!dispatch(word)) {
            result.reason = TPpcStopReason::EXCEPTION;
            break;
        }
        state_.pc = next_pc_;
    }
    return result;
}

TPpcExecuteResult TPpcCore::execute(uint32_t instruction) {
    cia_ = state_.pc;
    // A fed instruction does not advance PC, because next_pc_ starts equal to it; only a handler
    // that changes next_pc_ moves PC. returned_ can be set only during dispatch. No
    // instruction_count_ is added.
    next_pc_ = state_.pc;
    returned_ = false;
    if (!dispatch(instruction)) {
        return TPpcExecuteResult::EXCEPTION;
    }
    state_.pc = next_pc_;
    return returned_ ? TPpcExecuteResult::RETURNED : TPpcExecuteResult::COMPLETED;
}

void TPpcCore::save_exception_state(const TPpcException& exception) {
    state_.srr0 = exception.srr0;
    state_.srr1 = (state_.msr & MSR_SAVED_BITS) | exception.srr1_bits;
    if (exception.sets_dar) {
        state_.dar = exception.dar;
        state_.dsisr = exception.dsisr;
    }
    // MSR bits outside MSR_KEPT_BITS are cleared on entry. A machine check also clears ME, and LE
    // is set from ILE.
    uint32_t msr = state_.msr & MSR_KEPT_BITS;
    if (exception.kind == TPpcExceptionKind::MACHINE_CHECK) {
        msr &= ~PPC_MSR_ME;
    }
    if ((msr & PPC_MSR_ILE) != 0) {
        msr |= PPC_MSR_LE;
    }
    state_.msr = msr;
}

void TPpcCore::take_exception(const TPpcException& exception) {
    const uint32_t base = (state_.msr & PPC_MSR_IP) != 0 ? HIGH_VECTOR_BASE : 0;
    save_exception_state(exception);
    state_.pc = base + ppc_exception_offset(exception.kind);
}

// ---- the handlers' access to the core ----

bool TPpcOps::raise_program(TPpcCore& c, TPpcProgramCause cause) {
    TPpcException& e = c.exception_;
    e = TPpcException{};
    e.kind = TPpcExceptionKind::PROGRAM;
    e.program_cause = cause;
    e.address = c.cia_;
    e.instruction = c.instruction_;
    e.srr0 = c.cia_;
    e.srr1_bits = cause == TPpcProgramCause::TRAP         ? PPC_SRR1_TRAP
                  : cause == TPpcProgramCause::PRIVILEGED ? PPC_SRR1_PRIVILEGED
                                                          : PPC_SRR1_ILLEGAL;
    // Returns false so a handler can end with return raise_program(...) and stop dispatch.
    return false;
}

bool TPpcOps::raise_floating_point_unavailable(TPpcCore& c) {
    TPpcException& e = c.exception_;
    e = TPpcException{};
    e.kind = TPpcExceptionKind::FP_UNAVAILABLE;
    e.address = c.cia_;
    e.instruction = c.instruction_;
    e.srr0 = c.cia_;
    return false;
}

bool TPpcOps::raise_system_call(TPpcCore& c) {
    TPpcException& e = c.exception_;
    e = TPpcException{};
    e.kind = TPpcExceptionKind::SYSTEM_CALL;
    e.address = c.cia_;
    e.instruction = c.instruction_;
    // SRR0 points past the system call, so a return resumes after it. The other exceptions point
    // at the instruction itself.
    e.srr0 = c.cia_ + 4;
    return false;
}

bool TPpcOps::raise_data(TPpcCore& c, TPpcExceptionKind kind, uint32_t ea, bool store) {
    TPpcException& e = c.exception_;
    e = TPpcException{};
    e.kind = kind;
    e.address = c.cia_;
    e.instruction = c.instruction_;
    e.srr0 = c.cia_;
    e.sets_dar = true;
    e.dar = ea;
    e.dsisr = store ? DSISR_STORE : 0;
    return false;
}

const TPpcDirectRegion* TPpcOps::find_region(TPpcCore& c, uint32_t ea, unsigned size) {
    for (const TPpcDirectRegion& r : c.regions_) {
        if (contains(r, ea, size)) {
            c.data_region_ = &r;
            return &r;
        }
    }
    return nullptr;
}

// Not in one direct region: an aligned access goes to the bus, an unaligned one byte by byte.
bool TPpcOps::load_slow(TPpcCore& c, uint32_t ea, unsigned size, uint32_t& value) {
    // A 1-byte access is always aligned, so the byte accesses below never take the unaligned path
    // again.
    if (ea % size == 0) {
        if (c.bus_->read(ea, size, value)) {
            return true;
        }
        return raise_data(c, TPpcExceptionKind::MACHINE_CHECK, ea, false);
    }
    // Bytes are assembled high first, so a 2-byte load at 0x1001 gives byte(0x1001) << 8 |
    // byte(0x1002).
    uint32_t assembled = 0;
    for (unsigned i = 0; i < size; ++i) {
        uint32_t byte;
        if (!load(c, ea + i, 1, byte)) {
            // DAR is set back to the start of the access, not to the byte that failed.
            c.exception_.dar = ea;
            return false;
        }
        assembled = assembled << 8 | byte;
    }
    value = assembled;
    return true;
}

bool TPpcOps::store_slow(TPpcCore& c, uint32_t ea, unsigned size, uint32_t value) {
    if (ea % size == 0) {
        if (c.bus_->write(ea, size, value)) {
            return true;
        }
        return raise_data(c, TPpcExceptionKind::MACHINE_CHECK, ea, true);
    }
    for (unsigned i = 0; i < size; ++i) {
        // Bytes go out most significant first: storing 0x11223344 puts 0x11 at ea and 0x44 at ea +
        // 3. Bytes already stored stay when a later one fails.
        if (!store(c, ea + i, 1, value >> (8 * (size - 1 - i)))) {
            c.exception_.dar = ea;
            return false;
        }
    }
    return true;
}
