// The chip's bus, special-purpose registers, reset and lazy execution. The development port's
// frame handling is in dev_port.cpp.
#include "sim/mpc5xx/chip.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace {

using namespace mpc5xx_map;

// Chip configuration, watchdog and the other registers of the block that nothing models: each
// reads back what was last written (0 after power-on), so routines may set them harmlessly.
class TRegisterBlock : public TBusDevice {
public:
    // Assembles the value big-endian, so the byte at the lowest offset lands in the top bits:
    // bytes 0x12 0x34 read with size 2 give 0x1234. device_at has already checked that the access
    // lies inside the block.
    bool read(uint32_t address, unsigned size, uint32_t& value) override {
        uint32_t offset = address - REGISTERS_BASE;
        value = 0;
        for (unsigned i = 0; i < size; ++i) {
            value = (value << 8) | bytes_[offset + i];
        }
        return true;
    }
    bool write(uint32_t address, unsigned size, uint32_t value) override {
        uint32_t offset = address - REGISTERS_BASE;
        // Walks from the last byte back, taking the low byte of value each time, so the layout is
        // big-endian: writing 0x1234 with size 2 puts 0x34 at offset + 1 and 0x12 at offset.
        for (unsigned i = size; i-- > 0;) {
            bytes_[offset + i] = static_cast<uint8_t>(value);
            value >>= 8;
        }
        return true;
    }

private:
    // reset_devices walks only mappings_, and this block is not among them, so these bytes keep
    // their values across chip resets.
    std::array<uint8_t, REGISTERS_SIZE> bytes_{};
};

// SPRs that only hold what was written: decrementer, breakpoint comparators and counters,
// instruction-support and burst-buffer control, floating-point exception cause.
constexpr std::array<unsigned, 16> PLAIN_SPRS = {22,  144, 145, 146, 147, 150, 151, 152,
                                                 153, 154, 155, 156, 157, 158, 159, 1022};
// These numbers are served from cycle() by read_spr. write_spr does not handle them, so writes to
// them fail unless they are among the plain registers.
constexpr unsigned SPR_TBL_READ = 268;
constexpr unsigned SPR_TBU_READ = 269;
// The time base advances once per 16 chip cycles. At 40 MHz that is 2.5 MHz, and cycle 32 000
// reads as TBL 2 000 with TBU 0.
constexpr unsigned TIMEBASE_DIVIDER = 16;

// Longest run of instructions between two looks at the port's breakpoint requests.
constexpr uint64_t RUN_CHUNK = 4096;

// Searches the 16 entries linearly. The index addresses plain_sprs_, which has the same length,
// and -1 makes read_spr and write_spr report failure.
int plain_spr_index(unsigned spr) {
    auto it = std::find(PLAIN_SPRS.begin(), PLAIN_SPRS.end(), spr);
    return it == PLAIN_SPRS.end() ? -1 : static_cast<int>(it - PLAIN_SPRS.begin());
}

}  // namespace

// INSTRUCTION_STORAGE shares the machine-check bit, and handle_run_exception likewise treats it as
// a machine check. NONE yields 0, which adds nothing to ECR and matches no DER bit.
uint32_t mpc5xx_ecr_cause(TPpcExceptionKind kind) {
    switch (kind) {
        case TPpcExceptionKind::SYSTEM_RESET:
            return ECR_RESET;
        case TPpcExceptionKind::MACHINE_CHECK:
        case TPpcExceptionKind::INSTRUCTION_STORAGE:
            return ECR_MACHINE_CHECK;
        case TPpcExceptionKind::EXTERNAL:
            return ECR_EXTERNAL;
        case TPpcExceptionKind::ALIGNMENT:
            return ECR_ALIGNMENT;
        case TPpcExceptionKind::PROGRAM:
            return ECR_PROGRAM;
        case TPpcExceptionKind::FP_UNAVAILABLE:
            return ECR_FLOATING_POINT_UNAVAILABLE;
        case TPpcExceptionKind::SYSTEM_CALL:
            return ECR_SYSTEM_CALL;
        case TPpcExceptionKind::TRACE:
            return ECR_TRACE;
        case TPpcExceptionKind::DATA_BREAKPOINT:
            return ECR_LOAD_STORE_BREAKPOINT;
        case TPpcExceptionKind::INSTRUCTION_BREAKPOINT:
            return ECR_INSTRUCTION_BREAKPOINT;
        case TPpcExceptionKind::MASKABLE_BREAKPOINT:
            return ECR_MASKABLE_BREAKPOINT;
        case TPpcExceptionKind::NON_MASKABLE_BREAKPOINT:
            return ECR_NON_MASKABLE_BREAKPOINT;
        case TPpcExceptionKind::NONE:
            break;
    }
    return 0;
}

// set_spr_handler routes the core's special-purpose register accesses to this chip. Stuck RAM bits
// are forced onto the zeroed RAM once. The sync time is taken before reset_chip(false), so the
// chip starts out of reset and not frozen, and it runs from the first catch_up.
TMpc5xxChip::TMpc5xxChip(const TChipConfig& config)
    : config_(config),
      core_(*this),
      ram_(config.ram_size, 0),
      register_block_(std::make_unique<TRegisterBlock>()) {
    core_.set_spr_handler(this);
    for (const TStuckBits& stuck : config_.ram_stuck_bits) {
        apply_ram_faults(stuck.offset, 1);
    }
    last_sync_us_ = clock_now_us();
    reset_chip(false);
}

TMpc5xxChip::~TMpc5xxChip() = default;

// Inserting at the front makes the newest mapping the first one device_at finds, which is how
// later mappings win. publish_regions is rerun so the core sees any direct view the new device
// offers.
void TMpc5xxChip::map_device(uint32_t base, uint32_t size, TBusDevice& device) {
    mappings_.insert(mappings_.begin(), TMapping{base, size, &device});
    device.attach_clock(*this);
    publish_regions();
}

// The bounds are tested by subtraction so nothing overflows near the top of the address space.
// With base 0xFFFF0000 and size 0x10000, base + size would wrap to 0, yet a 4-byte access at
// 0xFFFFFFFC still fits, since 0xFFFC <= 0xFFFC. Mappings are searched before the register block,
// so a device mapped inside the block shadows those bytes.
TBusDevice* TMpc5xxChip::device_at(uint32_t address, unsigned size) {
    for (const TMapping& m : mappings_) {
        if (address >= m.base && m.size >= size && address - m.base <= m.size - size) {
            return m.device;
        }
    }
    if (address >= REGISTERS_BASE && address - REGISTERS_BASE <= REGISTERS_SIZE - size) {
        return register_block_.get();
    }
    return nullptr;
}

// RAM is tested first, so it wins over any device mapped at the same addresses.
bool TMpc5xxChip::read(uint32_t address, unsigned size, uint32_t& value) {
    uint32_t base = ram_base();
    if (address >= base && address - base <= config_.ram_size - size) {
        value = 0;
        for (unsigned i = 0; i < size; ++i) {
            value = (value << 8) | ram_[address - base + i];
        }
        return true;
    }
    TBusDevice* device = device_at(address, size);
    return device != nullptr && device->read(address, size, value);
}

bool TMpc5xxChip::write(uint32_t address, unsigned size, uint32_t value) {
    // Only stores made during a run are counted. Each one adds STORE_EXTRA_CYCLES in cycle() and
    // in run_owed_cycles. Stores fed through the port while frozen are not counted.
    if (in_chunk_) {
        ++chunk_stores_;
    }
    uint32_t base = ram_base();
    if (address >= base && address - base <= config_.ram_size - size) {
        for (unsigned i = size; i-- > 0;) {
            ram_[address - base + i] = static_cast<uint8_t>(value);
            value >>= 8;
        }
        // Stuck bits are forced back after every RAM store, so no write can change them.
        apply_ram_faults(address, size);
        return true;
    }
    TBusDevice* device = device_at(address, size);
    if (device == nullptr || !device->write(address, size, value)) {
        return false;
    }
    // Any change a device write makes to what its direct_view returns reaches the core. RAM's
    // region never changes, so RAM writes skip this step.
    publish_regions();
    return true;
}

void TMpc5xxChip::apply_ram_faults(uint32_t address, unsigned size) {
    const uint32_t base = ram_base();
    for (const TStuckBits& stuck : config_.ram_stuck_bits) {
        // stuck.offset - address < size relies on unsigned wrap: it holds only for offsets in
        // [address, address + size), because an offset below address wraps to a huge value. A
        // 4-byte store at 0x1000 therefore hits offsets 0x1000 to 0x1003. The second test ignores
        // entries outside RAM.
        if (stuck.offset - address < size && stuck.offset - base < config_.ram_size) {
            uint8_t& cell = ram_[stuck.offset - base];
            cell = stuck.value ? cell | stuck.mask : cell & ~stuck.mask;
        }
    }
}

void TMpc5xxChip::apply_gpr_faults() {
    for (const TGprStuckBits& stuck : config_.gpr_stuck_bits) {
        // Register numbers past the end of the array are skipped. The bits are forced only at
        // these call points, not between the instructions of one run.
        if (stuck.gpr < core_.state().gpr.size()) {
            uint32_t& gpr = core_.state().gpr[stuck.gpr];
            gpr = stuck.value ? gpr | stuck.mask : gpr & ~stuck.mask;
        }
    }
}

void TMpc5xxChip::publish_regions() {
    // The list is rebuilt whole each time: RAM first, then the mappings newest first. Devices
    // whose direct_view returns null are reached only through read and write.
    std::vector<TPpcDirectRegion> regions;
    // RAM is read and fetched directly; its writes come through write(), which counts them.
    regions.push_back({ram_base(), config_.ram_size, ram_.data(), false});
    for (const TMapping& m : mappings_) {
        if (uint8_t* view = m.device->direct_view(m.base)) {
            regions.push_back({m.base, m.size, view, false});
        }
    }
    core_.set_direct_regions(std::move(regions));
}

bool TMpc5xxChip::peek(uint32_t address, unsigned size, uint32_t& value) {
    // Only naturally aligned accesses of 1, 2 or 4 bytes are accepted. They then take the core's
    // bus path, so device side effects and RAM stuck bits still apply.
    return (size == 1 || size == 2 || size == 4) && address % size == 0 &&
           read(address, size, value);
}

bool TMpc5xxChip::poke(uint32_t address, unsigned size, uint32_t value) {
    return (size == 1 || size == 2 || size == 4) && address % size == 0 &&
           write(address, size, value);
}

bool TMpc5xxChip::read_spr(unsigned spr, uint32_t& value) {
    switch (spr) {
        case MPC5XX_SPR_ECR:
            // ECR is cleared by reading: the gathered cause bits are returned once.
            value = ecr_;
            ecr_ = 0;
            return true;
        case MPC5XX_SPR_DER:
            value = der_;
            return true;
        case MPC5XX_SPR_DPDR:
            value = dpdr_;
            return true;
        case MPC5XX_SPR_IMMR:
            value = MPC5XX_IMMR;
            return true;
        case SPR_TBL_READ:
            // This goes through cycle(), which counts the instructions of a run in progress, so a
            // routine timing its own loop sees the time base move within one run.
            value = static_cast<uint32_t>(cycle() / TIMEBASE_DIVIDER);
            return true;
        case SPR_TBU_READ:
            value = static_cast<uint32_t>((cycle() / TIMEBASE_DIVIDER) >> 32);
            return true;
        default:
            break;
    }
    int index = plain_spr_index(spr);
    if (index < 0) {
        return false;
    }
    value = plain_sprs_[static_cast<size_t>(index)];
    return true;
}

bool TMpc5xxChip::write_spr(unsigned spr, uint32_t value) {
    uint32_t& msr = core_.state().msr;
    switch (spr) {
        case MPC5XX_SPR_ECR:
            // Writes to ECR are accepted and dropped; it clears only by reading.
            return true;
        case MPC5XX_SPR_DER:
            der_ = value;
            return true;
        case MPC5XX_SPR_DPDR:
            dpdr_ = value;
            // execute_frozen tests this flag to make the next port reply PORT_VALID_DATA.
            dpdr_written_ = true;
            return true;
        case MPC5XX_SPR_EIE:
            // The value written is ignored; these three registers act on MSR alone.
            msr |= PPC_MSR_EE | PPC_MSR_RI;
            return true;
        case MPC5XX_SPR_EID:
            msr = (msr & ~PPC_MSR_EE) | PPC_MSR_RI;
            return true;
        case MPC5XX_SPR_NRI:
            msr &= ~(PPC_MSR_EE | PPC_MSR_RI);
            return true;
        default:
            break;
    }
    int index = plain_spr_index(spr);
    if (index < 0) {
        return false;
    }
    plain_sprs_[static_cast<size_t>(index)] = value;
    return true;
}

void TMpc5xxChip::set_hreset(bool asserted, bool dsck_high) {
    // Time up to the line change is run under the old state. Asserting stops the core and resets
    // only the port, while the core and devices reset on release. A release while not held does
    // nothing, and DSCK is sampled only at release.
    catch_up();
    if (asserted) {
        in_reset_ = true;
        frozen_ = false;
        reset_port();
        return;
    }
    if (in_reset_) {
        in_reset_ = false;
        reset_chip(dsck_high);
    }
}

void TMpc5xxChip::request_reset() {
    catch_up();
    // Passing the present debug enable as the DSCK level keeps a chip that is in background mode
    // there, so it freezes again after the reset.
    ++internal_resets_;
    reset_chip(debug_enabled_);
}

void TMpc5xxChip::reset_chip(bool dsck_high) {
    core_.reset();
    core_.state().pvr = MPC5XX_PVR;
    der_ = DER_RESET_VALUE;
    ecr_ = 0;
    dpdr_ = 0;
    // RAM and the register block are left as they were. The caller clears in_reset_ before
    // calling. download_flag_ is cleared here because reset_port leaves it alone.
    plain_sprs_.fill(0);
    frozen_ = false;
    stalled_ = false;
    maskable_request_ = false;
    debug_enabled_ = dsck_high && !config_.no_background_mode;
    reset_port();
    download_flag_ = false;
    reset_devices();
    publish_regions();
    // The freeze comes before any instruction runs, with SRR0 at the reset pc.
    if (debug_enabled_) {
        freeze_at_pc(TPpcExceptionKind::SYSTEM_RESET, ECR_RESET);
    }
}

// Each device once, however many ranges it is mapped at.
void TMpc5xxChip::reset_devices() {
    for (auto m = mappings_.begin(); m != mappings_.end(); ++m) {
        auto same = [&m](const TMapping& earlier) { return earlier.device == m->device; };
        // find_if looks only at the mappings before m, so a device mapped at three ranges is reset
        // once, at its newest mapping.
        if (std::find_if(mappings_.begin(), m, same) == m) {
            m->device->reset();
        }
    }
}

bool TMpc5xxChip::running() const {
    return !in_reset_ && !frozen_;
}

uint64_t TMpc5xxChip::cycle() const {
    if (in_chunk_) {
        // cycles_ covers only finished runs, so the current run's instructions and stores are
        // added on. With cycles_ 1000, 10 instructions and 2 stores, cycle() is 1000 + 50 + 6 =
        // 1056.
        uint64_t executed = core_.instruction_count() - chunk_start_count_;
        return cycles_ + executed * CYCLES_PER_INSTRUCTION + chunk_stores_ * STORE_EXTRA_CYCLES;
    }
    return cycles_;
}

void TMpc5xxChip::catch_up() {
    uint64_t now = clock_now_us();
    // A clock reading earlier than the last sync gives 0.
    uint64_t elapsed = now > last_sync_us_ ? std::min(now - last_sync_us_, MAX_CATCH_UP_US) : 0;
    last_sync_us_ = now;
    if (!running()) {
        // The core stands still, the chip's clock does not: a flash operation started before the
        // core halted goes on in the host's time.
        cycles_ += elapsed * config_.clock_hz / 1'000'000;
        // Leftover fractions and debts are dropped, so the core resumes without stale owed time.
        cycle_fraction_ = 0;
        cycles_owed_ = 0;
        return;
    }
    // The remainder is kept in cycles times 1e6, so rounding carries over instead of being lost.
    // At 33 333 333 Hz, 1 µs owes 33 cycles and carries 333 333.
    cycle_fraction_ += elapsed * config_.clock_hz;
    cycles_owed_ += static_cast<int64_t>(cycle_fraction_ / 1'000'000);
    cycle_fraction_ %= 1'000'000;
    const uint64_t cycles_before = cycles_;
    run_owed_cycles();
    // A real core runs beside the host; this one runs only inside the host's access, which the
    // host sees as a pause. The wall time spent interpreting is that pause, not run time: counted
    // as run time it would be run again at the next access, and the core would run fast by the
    // interpreter's cost (more at higher clocks).
    if (cycles_ != cycles_before) {
        // max keeps the sync time from moving backwards.
        last_sync_us_ = std::max(last_sync_us_, clock_now_us());
    }
}

void TMpc5xxChip::run_owed_cycles() {
    const auto per_instruction = static_cast<int64_t>(CYCLES_PER_INSTRUCTION);
    // At least one instruction's worth of cycles must be owed. A leftover, or a negative debt
    // after an overrun, carries to the next catch-up. Break requests are checked before each run.
    while (cycles_owed_ >= per_instruction && running()) {
        if (check_break_requests()) {
            return;
        }
        if (stalled_) {
            // A stalled core burns its owed cycles without executing, so devices timed by cycle()
            // still progress.
            cycles_ += static_cast<uint64_t>(cycles_owed_);
            cycles_owed_ = 0;
            return;
        }
        in_chunk_ = true;
        chunk_start_count_ = core_.instruction_count();
        chunk_stores_ = 0;
        // As many instructions as surely fit even if all were stores, at least one: the core
        // never runs past the present by more than one instruction. A run that ran on by a
        // chunk of stores would be forgiven at the next freeze and the core would run fast.
        const uint64_t count = std::max<uint64_t>(
            1, static_cast<uint64_t>(cycles_owed_) / (CYCLES_PER_INSTRUCTION + STORE_EXTRA_CYCLES));
        // With 100 cycles owed the count is 100 / 8 = 12. Twelve stores would cost 96, which fits.
        // Twelve non-stores cost 60, leaving 40 for the next pass.
        TPpcRunResult result = core_.run(std::min(count, RUN_CHUNK));
        in_chunk_ = false;
        apply_gpr_faults();
        uint64_t spent =
            result.executed * CYCLES_PER_INSTRUCTION + chunk_stores_ * STORE_EXTRA_CYCLES;
        cycles_ += spent;
        cycles_owed_ -= static_cast<int64_t>(spent);
        if (result.reason == TPpcStopReason::EXCEPTION) {
            // The loop goes on afterwards if cycles are still owed and the core is still running.
            handle_run_exception(core_.exception());
        }
    }
}

bool TMpc5xxChip::check_break_requests() {
    bool enabled = debug_enabled_ && (der_ & ECR_MASKABLE_BREAKPOINT) != 0;
    // A request that cannot be taken yet stays pending and is checked again before each run, so it
    // waits for MSR[RI].
    if (!maskable_request_ || !enabled || (core_.state().msr & PPC_MSR_RI) == 0) {
        return false;
    }
    maskable_request_ = false;
    freeze_at_pc(TPpcExceptionKind::MASKABLE_BREAKPOINT, ECR_MASKABLE_BREAKPOINT);
    return true;
}

void TMpc5xxChip::handle_run_exception(const TPpcException& exception) {
    uint32_t cause = mpc5xx_ecr_cause(exception.kind);
    // Without a DER enable, the cause still goes into ECR even though the handler takes the
    // exception. A machine check with MSR[ME] clear is a checkstop: it freezes, or else it stalls
    // until a reset, a freeze or a non-maskable request clears stalled_.
    if (debug_enabled_ && (der_ & cause) != 0) {
        freeze(exception, cause);
        return;
    }
    ecr_ |= cause;
    bool machine_check = exception.kind == TPpcExceptionKind::MACHINE_CHECK ||
                         exception.kind == TPpcExceptionKind::INSTRUCTION_STORAGE;
    if (machine_check && (core_.state().msr & PPC_MSR_ME) == 0) {
        if (debug_enabled_ && (der_ & ECR_CHECKSTOP) != 0) {
            freeze(exception, ECR_CHECKSTOP);
        } else {
            ecr_ |= ECR_CHECKSTOP;
            stalled_ = true;
        }
        return;
    }
    core_.take_exception(exception);
    // A handler that raises its own exception again can never get anywhere (erased flash at the
    // vector): the core spins there until a reset or a breakpoint request.
    stalled_ = core_.state().pc == exception.address;
}

void TMpc5xxChip::freeze(const TPpcException& exception, uint32_t cause) {
    ecr_ |= cause;
    core_.save_exception_state(exception);
    // This is the only place frozen_ becomes true.
    frozen_ = true;
    stalled_ = false;
}

void TMpc5xxChip::freeze_at_pc(TPpcExceptionKind kind, uint32_t cause) {
    TPpcException entry;
    entry.kind = kind;
    entry.address = core_.state().pc;
    // SRR0 points at the instruction not yet run, so an rfi fed through the port resumes there.
    entry.srr0 = core_.state().pc;
    freeze(entry, cause);
}

void TMpc5xxChip::non_maskable_request() {
    // Ignored while in reset or frozen. Without its DER enable, the request is taken through the
    // core's exception path, and stalled_ clears because the core moves to the handler.
    if (!running()) {
        return;
    }
    if (debug_enabled_ && (der_ & ECR_NON_MASKABLE_BREAKPOINT) != 0) {
        freeze_at_pc(TPpcExceptionKind::NON_MASKABLE_BREAKPOINT, ECR_NON_MASKABLE_BREAKPOINT);
        return;
    }
    TPpcException request;
    request.kind = TPpcExceptionKind::NON_MASKABLE_BREAKPOINT;
    request.address = core_.state().pc;
    request.srr0 = core_.state().pc;
    ecr_ |= ECR_NON_MASKABLE_BREAKPOINT;
    core_.take_exception(request);
    stalled_ = false;
}

void TMpc5xxChip::leave_background_mode() {
    frozen_ = false;
    stalled_ = false;
    // The core restarts from the present with nothing owed, so none of the frozen time is run as
    // instructions.
    last_sync_us_ = clock_now_us();
    cycle_fraction_ = 0;
    cycles_owed_ = 0;
}
