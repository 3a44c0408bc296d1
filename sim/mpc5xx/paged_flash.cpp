/*
 * Models the paged external flash. The page register selects which PAGED_FLASH_PAGE_SIZE slice of
 * TFlashCells the window maps. A window write in program mode starts its own program operation,
 * saving offset, size and value. EHV in the control register starts an erase of the pages chosen
 * in PFL_ERASE. As in the internal flash, every access calls update first; finish_operation
 * applies the change to the cells and sets DONE once the time source reaches operation_end_. Page
 * masks use flash_block_bit, so page k is bit 31 - k.
 */
#include "sim/mpc5xx/paged_flash.h"

#include <algorithm>
#include <array>

// Clamping keeps all_pages' shift of 32 - page_count_ within 0..31. page_count_ is declared before
// cells_, so it is set before the default four pages size cells_ to 256 KiB.
TPagedFlash::TPagedFlash(uint32_t page_count, TFlashTiming timing)
    : page_count_(std::clamp<uint32_t>(page_count, 1, PAGED_FLASH_MAX_PAGES)),
      timing_(timing),
      cells_(page_count_ * PAGED_FLASH_PAGE_SIZE) {}

uint32_t TPagedFlash::all_pages() const {
    // 4 pages give ~0u << 28 = 0xF0000000; 32 pages give a shift of 0, all ones.
    return ~0u << (32 - page_count_);
}

void TPagedFlash::update() {
    if (busy() && now() >= operation_end_) {
        finish_operation();
    }
}

// protection_, locked_ and erase_failing_ survive. A pending program or erase is dropped without
// touching the cells.
void TPagedFlash::reset() {
    operation_ = TOperation::NONE;
    page_ = 0;
    control_ = 0;
    status_ = 0;
    erase_select_ = 0;
}

bool TPagedFlash::window_offset(uint32_t offset, unsigned size, uint32_t& linear) const {
    uint32_t page = page_ & PFL_PAGE_NUMBER;
    if (!flash_access_aligned(offset, size) || offset >= PAGED_FLASH_PAGE_SIZE ||
        (page_ & PFL_PAGE_WEN) == 0 || page >= page_count_) {
        return false;
    }
    // Page 2 at offset 0x10 maps to linear 0x20010.
    linear = page * PAGED_FLASH_PAGE_SIZE + offset;
    return true;
}

bool TPagedFlash::read_window(uint32_t offset, unsigned size, uint32_t& value) {
    update();
    uint32_t linear = 0;
    if (!window_offset(offset, size, linear)) {
        return false;
    }
    value = flash_load_be(cells_.data() + linear, size);
    return true;
}

bool TPagedFlash::write_window(uint32_t offset, unsigned size, uint32_t value) {
    update();
    uint32_t linear = 0;
    // A closed window, a page out of range or program mode off is a bus error; every other outcome
    // returns true, errors being reported through status bits.
    if (!window_offset(offset, size, linear) || (control_ & FLC_CTL_PGM) == 0) {
        return false;
    }
    if (busy()) {
        status_ |= FLC_STAT_ERR_ACC;
    } else if ((control_ & FLC_CTL_VPP) == 0) {
        status_ |= FLC_STAT_ERR_VPP;
    } else if (protection() & flash_block_bit(linear / PAGED_FLASH_PAGE_SIZE)) {
        status_ |= FLC_STAT_ERR_PROT;
    } else {
        program(linear, size, value);
    }
    return true;
}

void TPagedFlash::program(uint32_t linear, unsigned size, uint32_t value) {
    // The value is saved because the cells change only when the operation completes. Without a
    // time source the update() below completes it immediately.
    status_ &= ~FLC_STAT_DONE;
    operation_ = TOperation::PROGRAM;
    program_offset_ = linear;
    program_size_ = size;
    program_value_ = value;
    operation_end_ = end_after(timing_.program_cycles);
    update();
}

bool TPagedFlash::read_register(uint32_t offset, unsigned size, uint32_t& value) {
    if (!flash_access_aligned(offset, size)) {
        return false;
    }
    update();
    uint32_t word = 0;
    switch (offset & ~3u) {
        case PFL_PAGE:
            word = page_;
            break;
        case PFL_CTL:
            // EHV reads 1 only during an erase, not during a word program.
            word = control_ | (operation_ == TOperation::ERASE ? FLC_CTL_EHV : 0);
            break;
        case PFL_STAT:
            word = status_ | (busy() ? FLC_STAT_BUSY : 0);
            break;
        case PFL_ERASE:
            word = erase_select_;
            break;
        case PFL_PROT:
            word = protection();
            break;
        case PFL_ID:
            word = id();
            break;
        default:
            return false;
    }
    value = flash_lanes_read(word, offset, size);
    return true;
}

bool TPagedFlash::write_register(uint32_t offset, unsigned size, uint32_t value) {
    if (!flash_access_aligned(offset, size)) {
        return false;
    }
    update();
    uint32_t reg = offset & ~3u;
    switch (reg) {
        case PFL_STAT:
            // PFL_STAT and PFL_PAGE writes are accepted even while busy; the registers below get
            // ERR_ACC instead.
            status_ &= ~(flash_lanes_merge(0, offset, size, value) & FLC_STAT_CLEARABLE);
            return true;
        case PFL_PAGE:
            // Only the page number and WEN bits are kept.
            page_ =
                flash_lanes_merge(page_, offset, size, value) & (PFL_PAGE_NUMBER | PFL_PAGE_WEN);
            return true;
        case PFL_CTL:
        case PFL_ERASE:
        case PFL_PROT:
            break;
        default:
            return false;
    }
    if (busy()) {
        status_ |= FLC_STAT_ERR_ACC;
    } else if (reg == PFL_CTL) {
        write_control(flash_lanes_merge(control_, offset, size, value));
    } else if (reg == PFL_ERASE) {
        erase_select_ = flash_lanes_merge(erase_select_, offset, size, value);
    } else {
        // Protection bits beyond the page count are dropped.
        protection_ = flash_lanes_merge(protection_, offset, size, value) & all_pages();
    }
    return true;
}

void TPagedFlash::write_control(uint32_t value) {
    // control_ takes the new mode even when EHV is not set, so this write alone can enable or
    // disable program mode.
    control_ = value & (FLC_CTL_VPP | FLC_CTL_PGM | FLC_CTL_ERS);
    if ((value & FLC_CTL_EHV) == 0) {
        return;
    }
    status_ &= ~FLC_STAT_DONE;
    // Exactly ERS must be set, and the selection must be non-empty and within existing pages;
    // otherwise ERR_ACC.
    if ((control_ & (FLC_CTL_PGM | FLC_CTL_ERS)) != FLC_CTL_ERS || erase_select_ == 0 ||
        (erase_select_ & ~all_pages()) != 0) {
        status_ |= FLC_STAT_ERR_ACC;
    } else if ((control_ & FLC_CTL_VPP) == 0) {
        status_ |= FLC_STAT_ERR_VPP;
    } else if (erase_select_ & protection()) {
        status_ |= FLC_STAT_ERR_PROT;
    } else {
        operation_ = TOperation::ERASE;
        // The selection is captured so the erase acts on the pages chosen when it started.
        erase_pages_ = erase_select_;
        operation_end_ = end_after(timing_.erase_cycles);
        update();
    }
}

void TPagedFlash::finish_operation() {
    if (operation_ == TOperation::PROGRAM) {
        std::array<uint8_t, 4> bytes{};
        // The value is laid out big-endian, then ANDed into the cells, so it can only clear bits.
        flash_store_be(bytes.data(), program_size_, program_value_);
        cells_.program(program_offset_, std::span<const uint8_t>(bytes.data(), program_size_));
    } else {
        for (uint32_t page = 0; page < page_count_; ++page) {
            uint32_t bit = flash_block_bit(page);
            // Pages set to fail erase keep their data, yet DONE is still set below.
            if ((erase_pages_ & bit) != 0 && (erase_failing_ & bit) == 0) {
                cells_.erase(page * PAGED_FLASH_PAGE_SIZE, PAGED_FLASH_PAGE_SIZE);
            }
        }
    }
    operation_ = TOperation::NONE;
    status_ |= FLC_STAT_DONE;
}

void TPagedFlash::add_stuck_bits(uint32_t offset, uint8_t mask, bool value) {
    cells_.add_stuck_bits(offset, mask, value);
}

void TPagedFlash::set_erase_failure(uint32_t page, bool failing) {
    flash_set_unit(erase_failing_, page, page_count_, failing);
}

void TPagedFlash::set_locked(uint32_t page, bool locked) {
    flash_set_unit(locked_, page, page_count_, locked);
}
