// The simulated chip's paged (external) flash: PAGED_FLASH_PAGE_SIZE-byte pages seen one at a
// time through the 64 KiB window at PAGED_WINDOW_BASE, chosen by a page register.
//
// Registers at PAGED_FLASH_CONTROLLER_BASE, 32-bit, big-endian, any naturally aligned 1, 2 or
// 4 byte access (a sub-word write changes only its own bytes); other offsets are bus errors:
//
//   0x00 PFL_PAGE   page number in bits 0..7; WEN (0x100) opens the window. With WEN clear, or
//                   a page number at or beyond the page count, window accesses are bus errors.
//   0x04 PFL_CTL    VPP (0x01), PGM (0x02), ERS (0x04), EHV (0x08): as the internal flash's
//                   FLC_CTL; EHV starts an erase only (program mode programs each write).
//   0x08 PFL_STAT   BUSY, DONE, ERR_VPP, ERR_PROT, ERR_ACC as FLC_STAT; write 1 to clear.
//   0x0C PFL_ERASE  pages to erase: bit (31 - k) selects page k.
//   0x10 PFL_PROT   protection: bit (31 - k) protects page k; kept across a chip reset.
//   0x14 PFL_ID     read only: page count << 24 | 16 << 16 | 2.
//
// Programming: with PGM and VPP set, each write through the window programs its bytes at once
// (cells &= value) and sets BUSY for the program time; the effect shows when BUSY clears. A
// write while busy is refused (ERR_ACC); without voltage or to a protected page it sets the error
// bit and changes nothing; outside program mode a window write is a bus error. Erasing: set ERS
// and VPP, select pages in PFL_ERASE, set EHV. Time and faults work as in flash.h (a page plays
// the part of a block).
//
// On the bus: the board's chip select decodes PAGED_CHIP_SELECT_SIZE bytes from the window's
// base, while the device sees only the low 16 address lines (the page register drives the rest).
// A real board therefore answers every access inside the chip-select block, the window repeating
// every 64 KiB: a read just past the window's end returns the start of the same page, as a
// host's block read or read-ahead near a page's end gets data there instead of a bus error.
// Writes reach the device the same way. Past the chip-select block nothing answers.
//
// Not thread-safe; the chip drives one instance from its one thread.
#pragma once

#include <cstdint>

#include "sim/mpc5xx/flash.h"

constexpr uint32_t PAGED_FLASH_PAGE_SIZE = mpc5xx_map::PAGED_WINDOW_SIZE;
constexpr uint32_t PAGED_FLASH_DEFAULT_PAGES = 4;
constexpr uint32_t PAGED_FLASH_MAX_PAGES = 32;
// A word program takes about 10 us at 40 MHz; erasing a page as long as a block of the internal
// flash.
constexpr TFlashTiming PAGED_FLASH_TIMING{.program_cycles = 400, .erase_cycles = 200000};

constexpr uint32_t PFL_PAGE = 0x00;
constexpr uint32_t PFL_CTL = 0x04;
constexpr uint32_t PFL_STAT = 0x08;
constexpr uint32_t PFL_ERASE = 0x0C;
constexpr uint32_t PFL_PROT = 0x10;
constexpr uint32_t PFL_ID = 0x14;

constexpr uint32_t PFL_PAGE_NUMBER = 0xFF;
constexpr uint32_t PFL_PAGE_WEN = 0x100;

class TPagedFlash {
public:
    // page_count is clamped to 1..PAGED_FLASH_MAX_PAGES.
    explicit TPagedFlash(uint32_t page_count = PAGED_FLASH_DEFAULT_PAGES, TFlashTiming timing = {});

    void set_time_source(TFlashTimeSource source) { time_ = std::move(source); }

    // Window, offset from PAGED_WINDOW_BASE. False: bus error.
    bool read_window(uint32_t offset, unsigned size, uint32_t& value);
    bool write_window(uint32_t offset, unsigned size, uint32_t value);
    // Controller, offset from PAGED_FLASH_CONTROLLER_BASE. False: bus error.
    bool read_register(uint32_t offset, unsigned size, uint32_t& value);
    bool write_register(uint32_t offset, unsigned size, uint32_t value);

    // Chip reset: registers to reset values (PFL_PROT kept), an operation abandoned; contents kept.
    void reset();
    void update();

    uint32_t page_count() const { return page_count_; }
    uint32_t id() const { return (page_count_ << 24) | (16u << 16) | 2u; }
    // All pages in order (page k at k * PAGED_FLASH_PAGE_SIZE).
    TFlashCells& cells() { return cells_; }

    void add_stuck_bits(uint32_t offset, uint8_t mask, bool value);
    void set_erase_failure(uint32_t page, bool failing);
    void set_locked(uint32_t page, bool locked);

    uint32_t control() const { return control_; }
    uint32_t status() const { return status_; }
    uint32_t protection() const { return protection_ | locked_; }

private:
    enum class TOperation { NONE, PROGRAM, ERASE };

    uint64_t now() const { return time_ ? time_() : 0; }
    uint64_t end_after(uint64_t cycles) const { return time_ ? time_() + cycles : 0; }
    bool busy() const { return operation_ != TOperation::NONE; }
    bool window_offset(uint32_t offset, unsigned size, uint32_t& linear) const;
    void program(uint32_t linear, unsigned size, uint32_t value);
    void write_control(uint32_t value);
    void finish_operation();
    uint32_t all_pages() const;

    uint32_t page_count_;
    TFlashTiming timing_;
    TFlashTimeSource time_;
    TFlashCells cells_;
    uint32_t page_ = 0;
    uint32_t control_ = 0;
    uint32_t status_ = 0;
    uint32_t erase_select_ = 0;
    uint32_t protection_ = 0;
    uint32_t locked_ = 0;
    uint32_t erase_failing_ = 0;
    TOperation operation_ = TOperation::NONE;
    uint64_t operation_end_ = 0;
    uint32_t program_offset_ = 0;  // pending program: linear offset, size and value
    unsigned program_size_ = 0;
    uint32_t program_value_ = 0;
    uint32_t erase_pages_ = 0;
};
