/*
 * Models the chip's internal flash. TFlashCells holds the byte array and reapplies stuck-bit
 * faults after every erase, program or load. TFlashModule is the controller that software drives
 * through register and array accesses. In program mode, array writes fill per-block page latches.
 * A control write with EHV is checked by check_start, and begin then records a pending operation
 * with an end time. Every access calls update first; once the time source reaches that end,
 * finish_operation copies the latches into the cells or erases the selected blocks and sets DONE.
 */
#include "sim/mpc5xx/flash.h"

#include <algorithm>

namespace {

// With 14 blocks this is ~0u << 18 = 0xFFFC0000, the top 14 bits, which are exactly
// flash_block_bit(0..13); any bit outside it names a block that does not exist.
constexpr uint32_t ALL_BLOCKS = ~0u << (32 - FLASH_BLOCK_COUNT);

// Registers are big-endian, so byte 0 is the most significant lane. Offset 0x06 with size 2 gives
// (4-2-2)*8 = 0, the low half; offset 0x04 with size 1 gives 24, the top byte. Callers check
// alignment first.
uint32_t lane_shift(uint32_t offset, unsigned size) {
    return (4 - size - offset % 4) * 8;
}
// Size 4 is special-cased because 1u << 32 is undefined behaviour.
uint32_t lane_mask(unsigned size) {
    return size == 4 ? ~0u : (1u << (size * 8)) - 1;
}

}  // namespace

// Size is restricted before offset % size is evaluated, so the modulo never divides by zero.
bool flash_access_aligned(uint32_t offset, unsigned size) {
    return (size == 1 || size == 2 || size == 4) && offset % size == 0;
}

uint32_t flash_lanes_read(uint32_t word, uint32_t offset, unsigned size) {
    return (word >> lane_shift(offset, size)) & lane_mask(size);
}

// For old 0x12345678, offset 1, size 1 and value 0xAB: shift 16, mask 0x00FF0000, result
// 0x12AB5678. Value bits wider than size are masked off.
uint32_t flash_lanes_merge(uint32_t old, uint32_t offset, unsigned size, uint32_t value) {
    uint32_t shift = lane_shift(offset, size);
    uint32_t mask = lane_mask(size) << shift;
    return (old & ~mask) | ((value << shift) & mask);
}

// The unit < count guard also keeps flash_block_bit's shift below 32.
void flash_set_unit(uint32_t& mask, uint32_t unit, uint32_t count, bool on) {
    if (unit < count) {
        mask = on ? mask | flash_block_bit(unit) : mask & ~flash_block_bit(unit);
    }
}

uint32_t flash_load_be(const uint8_t* bytes, unsigned size) {
    uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        // The first byte ends up most significant, matching the target's byte order.
        value = (value << 8) | bytes[i];
    }
    return value;
}

void flash_store_be(uint8_t* bytes, unsigned size, uint32_t value) {
    for (unsigned i = 0; i < size; ++i) {
        // The lowest byte of value goes to the last position, so a later flash_load_be of the same
        // bytes returns value.
        bytes[size - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Faults are reapplied after the fill so stuck-at-0 bits survive an erase to 0xFF. Every fault is
// reapplied, not only those in range; reapplying one outside the range leaves its byte as it was.
void TFlashCells::erase(uint32_t offset, uint32_t length) {
    std::fill_n(data_.begin() + offset, length, uint8_t{0xFF});
    for (const TStuck& s : stuck_) {
        apply_stuck(s.offset);
    }
    if (changed_) {
        changed_();
    }
}

// The AND means programming can only clear bits, so a 0xFF latch byte leaves its cell unchanged.
void TFlashCells::program(uint32_t offset, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        data_[offset + i] &= bytes[i];
        apply_stuck(static_cast<uint32_t>(offset + i));
    }
    if (changed_) {
        changed_();
    }
}

// Unlike erase and program, this does not call the change hook.
void TFlashCells::load(uint32_t offset, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        data_[offset + i] = bytes[i];
        apply_stuck(static_cast<uint32_t>(offset + i));
    }
}

// Offsets past the array are ignored. The fault is applied at once so the current data already
// shows it.
void TFlashCells::add_stuck_bits(uint32_t offset, uint8_t mask, bool value) {
    if (offset >= data_.size()) {
        return;
    }
    stuck_.push_back({offset, mask, value});
    apply_stuck(offset);
}

// Several entries can name one offset; they apply in the order added, so a later entry wins where
// masks overlap.
void TFlashCells::apply_stuck(uint32_t offset) {
    for (const TStuck& s : stuck_) {
        if (s.offset == offset) {
            data_[offset] =
                static_cast<uint8_t>((data_[offset] & ~s.mask) | (s.value ? s.mask : 0));
        }
    }
}

// One page latch per block, filled with 0xFF so unwritten latch bytes leave cells unchanged when
// ANDed in.
TFlashModule::TFlashModule(TFlashTiming timing)
    : timing_(timing),
      cells_(mpc5xx_map::FLASH_SIZE),
      latches_(FLASH_BLOCK_COUNT * FLASH_PAGE_SIZE, 0xFF) {}

uint32_t TFlashModule::control() const {
    // control_ never stores EHV (write_control masks it), so EHV reads 1 only while an operation
    // runs.
    return control_ | (busy() ? FLC_CTL_EHV : 0);
}

void TFlashModule::update() {
    // Completion is lazy and happens on the next access. Without a time source, both now() and
    // operation_end_ are 0, so it completes on the first check.
    if (busy() && now() >= operation_end_) {
        finish_operation();
    }
}

// protection_, locked_ and erase_failing_ are left alone. A running operation is dropped without
// finish_operation, so the cells stay unchanged.
void TFlashModule::reset() {
    operation_ = TOperation::NONE;
    control_ = 0;
    status_ = 0;
    block_select_ = 0;
    clear_latches();
}

bool TFlashModule::read_array(uint32_t offset, unsigned size, uint32_t& value) {
    if (!flash_access_aligned(offset, size) || offset >= cells_.size()) {
        return false;
    }
    // Runs after validation so a read sees any operation that has completed by now.
    update();
    value = flash_load_be(cells_.data() + offset, size);
    return true;
}

bool TFlashModule::write_array(uint32_t offset, unsigned size, uint32_t value) {
    if (!flash_access_aligned(offset, size) || offset >= cells_.size()) {
        return false;
    }
    update();
    // PGM is tested after update, so an operation just completed cannot leave a stale mode.
    // Outside program mode the write is a bus error.
    if ((control_ & FLC_CTL_PGM) == 0) {
        return false;
    }
    if (busy()) {
        status_ |= FLC_STAT_ERR_ACC;
        return true;
    }
    latch(offset, size, value);
    return true;
}

void TFlashModule::latch(uint32_t offset, unsigned size, uint32_t value) {
    // Offset 0x8044 gives block 1, row 0x44 / 64 = 1 and byte 4 of the page. The first latched
    // write fixes the row; a write to a different row sets ERR_ACC and is dropped.
    uint32_t block = offset / FLASH_BLOCK_SIZE;
    uint32_t row = offset % FLASH_BLOCK_SIZE / FLASH_PAGE_SIZE;
    if (latched_row_ && *latched_row_ != row) {
        status_ |= FLC_STAT_ERR_ACC;
        return;
    }
    latched_row_ = row;
    latched_blocks_ |= flash_block_bit(block);
    uint8_t* page = latches_.data() + block * FLASH_PAGE_SIZE;
    flash_store_be(page + offset % FLASH_PAGE_SIZE, size, value);
}

void TFlashModule::clear_latches() {
    latched_row_.reset();
    latched_blocks_ = 0;
    std::fill(latches_.begin(), latches_.end(), uint8_t{0xFF});
}

// offset & ~3 picks the register and the lanes pick the bytes; a byte read at 0x13 returns
// FLC_ID_VALUE's low byte 0x01.
bool TFlashModule::read_register(uint32_t offset, unsigned size, uint32_t& value) {
    if (!flash_access_aligned(offset, size)) {
        return false;
    }
    update();
    uint32_t word = 0;
    switch (offset & ~3u) {
        case FLC_CTL:
            word = control();
            break;
        case FLC_STAT:
            word = status_ | (busy() ? FLC_STAT_BUSY : 0);
            break;
        case FLC_BLKSEL:
            word = block_select_;
            break;
        case FLC_PROT:
            word = protection();
            break;
        case FLC_ID:
            word = FLC_ID_VALUE;
            break;
        default:
            return false;
    }
    value = flash_lanes_read(word, offset, size);
    return true;
}

bool TFlashModule::write_register(uint32_t offset, unsigned size, uint32_t value) {
    if (!flash_access_aligned(offset, size)) {
        return false;
    }
    update();
    uint32_t reg = offset & ~3u;
    if (reg == FLC_STAT) {
        // Write-1-to-clear: merging into 0 gives only the written lanes' ones. BUSY is not in
        // FLC_STAT_CLEARABLE, and this is accepted while busy.
        status_ &= ~(flash_lanes_merge(0, offset, size, value) & FLC_STAT_CLEARABLE);
        return true;
    }
    if (reg != FLC_CTL && reg != FLC_BLKSEL && reg != FLC_PROT) {
        return false;
    }
    // Other writes while busy set ERR_ACC and are discarded, but the bus access still succeeds.
    if (busy()) {
        status_ |= FLC_STAT_ERR_ACC;
        return true;
    }
    if (reg == FLC_CTL) {
        write_control(flash_lanes_merge(control_, offset, size, value));
    } else if (reg == FLC_BLKSEL) {
        block_select_ = flash_lanes_merge(block_select_, offset, size, value);
    } else {
        // Protection bits for blocks that do not exist are dropped.
        protection_ = flash_lanes_merge(protection_, offset, size, value) & ALL_BLOCKS;
    }
    return true;
}

void TFlashModule::write_control(uint32_t value) {
    control_ = value & (FLC_CTL_VPP | FLC_CTL_PGM | FLC_CTL_ERS);
    // Clearing PGM empties the latches before EHV is examined, so a program started in that same
    // write finds nothing latched.
    if ((control_ & FLC_CTL_PGM) == 0) {
        clear_latches();
    }
    if (value & FLC_CTL_EHV) {
        start_operation();
    }
}

void TFlashModule::start_operation() {
    // DONE is cleared first so it reports only this operation. PGM and ERS together, or neither,
    // give ERR_ACC.
    status_ &= ~FLC_STAT_DONE;
    const uint32_t mode = control_ & (FLC_CTL_PGM | FLC_CTL_ERS);
    if (mode == FLC_CTL_PGM) {
        if (check_start(latched_blocks_)) {
            begin(TOperation::PROGRAM, latched_blocks_, timing_.program_cycles);
        } else {
            // A program that fails its checks discards the latched data; a failed erase keeps
            // block_select_.
            clear_latches();
        }
    } else if (mode == FLC_CTL_ERS) {
        if (check_start(block_select_)) {
            begin(TOperation::ERASE, block_select_, timing_.erase_cycles);
        }
    } else {
        status_ |= FLC_STAT_ERR_ACC;
    }
}

void TFlashModule::begin(TOperation operation, uint32_t blocks, uint64_t cycles) {
    operation_ = operation;
    operation_blocks_ = blocks;
    // Without a time source the end is 0, and the update() below finishes the operation before
    // returning.
    operation_end_ = time_ ? now() + cycles : 0;
    update();
}

// Whether an operation on `blocks` may start; sets the error bit of the reason when not.
bool TFlashModule::check_start(uint32_t blocks) {
    // Only the first failing condition sets its bit. protection() includes locked_ blocks.
    if (blocks == 0 || (blocks & ~ALL_BLOCKS) != 0) {
        status_ |= FLC_STAT_ERR_ACC;
    } else if ((control_ & FLC_CTL_VPP) == 0) {
        status_ |= FLC_STAT_ERR_VPP;
    } else if (blocks & protection()) {
        status_ |= FLC_STAT_ERR_PROT;
    } else {
        return true;
    }
    return false;
}

void TFlashModule::finish_operation() {
    for (uint32_t block = 0; block < FLASH_BLOCK_COUNT; ++block) {
        if ((operation_blocks_ & flash_block_bit(block)) == 0) {
            continue;
        }
        uint32_t base = block * FLASH_BLOCK_SIZE;
        if (operation_ == TOperation::PROGRAM) {
            std::span<const uint8_t> page(latches_.data() + block * FLASH_PAGE_SIZE,
                                          FLASH_PAGE_SIZE);
            // latched_blocks_ is non-zero only after latch() set latched_row_, and clear_latches
            // resets both, so the dereference has a value.
            cells_.program(base + *latched_row_ * FLASH_PAGE_SIZE, page);
        } else if ((erase_failing_ & flash_block_bit(block)) == 0) {
            cells_.erase(base, FLASH_BLOCK_SIZE);
        }
    }
    if (operation_ == TOperation::PROGRAM) {
        clear_latches();
    }
    operation_ = TOperation::NONE;
    status_ |= FLC_STAT_DONE;
}

void TFlashModule::add_stuck_bits(uint32_t offset, uint8_t mask, bool value) {
    cells_.add_stuck_bits(offset, mask, value);
}

void TFlashModule::set_erase_failure(uint32_t block, bool failing) {
    flash_set_unit(erase_failing_, block, FLASH_BLOCK_COUNT, failing);
}

void TFlashModule::set_locked(uint32_t block, bool locked) {
    flash_set_unit(locked_, block, FLASH_BLOCK_COUNT, locked);
}
