// The simulated chip's internal flash module and its controller.
//
// The array: 448 KiB at FLASH_BASE, 14 blocks of 32 KiB, each block a column of 512 pages
// (rows) of 64 bytes. Erased bytes read 0xFF; programming can only clear bits. A block's page p
// lives at block * 0x8000 + p * 64, so the page-row offset inside a block is the same number for
// every block: one program operation writes the same row in as many blocks as were loaded.
//
// The controller: 32-bit registers at FLASH_CONTROLLER_BASE (offsets below), big-endian, any
// naturally aligned 1, 2 or 4 byte access; a sub-word write changes only its own bytes. An
// offset outside the table is a bus error.
//
//   0x00 FLC_CTL    VPP (0x01) programming voltage on; PGM (0x02) program mode; ERS (0x04)
//                   erase mode; EHV (0x08) write 1 to start the selected operation, reads 1
//                   while it runs. Writes while busy are refused (ERR_ACC).
//   0x04 FLC_STAT   BUSY (0x01); DONE (0x02) the last operation completed without error;
//                   ERR_VPP (0x04) started without voltage; ERR_PROT (0x08) touched a protected
//                   block; ERR_ACC (0x10) sequence error. Bits 0x02..0x10 clear on writing 1.
//   0x08 FLC_BLKSEL blocks to erase: bit (31 - k) selects block k.
//   0x0C FLC_PROT   protection: bit (31 - k) protects block k from program and erase. It is kept
//                   across a chip reset, as protection bits held in flash are.
//   0x10 FLC_ID     read only: block count << 24 | log2 block size << 16 | log2 page size << 8
//                   | 1 (0x0E0F0601).
//
// Programming: set PGM (and VPP). Array writes then fill page latches instead of the array: the
// first write fixes the page row; writes to that row of any block fill that block's latch (a
// latch starts as 0xFF); a write to another row is refused (ERR_ACC) and dropped. Setting EHV
// programs every loaded latch (array &= latch) and empties the latches; clearing PGM empties
// them too. Erasing: set ERS and VPP, select blocks in FLC_BLKSEL, set EHV.
// An operation that cannot start (no voltage, a protected block, nothing latched or selected,
// PGM and ERS together) sets its error bit and changes nothing. One that starts sets BUSY for
// its busy time; its effect appears in the array when it completes, so software must wait for
// BUSY to clear and read back what it wrote. Outside program mode an array write is a bus error.
//
// Time: the chip supplies a time source in core cycles (set_time_source); an operation completes
// once the source has advanced by its busy time. Without a source operations complete at once.
// The device catches up on every call; a chip that lets its core read the array straight from
// array_data() calls update() first so the buffer shows every completed operation.
//
// Faults for tests: a bit stuck at 0 or 1 (the cell never changes from it, whatever is erased
// or programmed), a block that ignores erase (reports success, keeps its data), a block locked
// so that it reads and acts as protected whatever FLC_PROT is given.
//
// Not thread-safe; the chip drives one instance from its one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sim/mpc5xx/memory_map.h"

constexpr uint32_t FLASH_BLOCK_SIZE = 0x8000;
constexpr uint32_t FLASH_BLOCK_COUNT = mpc5xx_map::FLASH_SIZE / FLASH_BLOCK_SIZE;  // 14
constexpr uint32_t FLASH_PAGE_SIZE = 64;
constexpr uint32_t FLASH_PAGE_BITS = 6;
constexpr uint32_t FLASH_ARRAY_BITS = 15;

// Register offsets from FLASH_CONTROLLER_BASE and their bits (shared with the paged flash).
constexpr uint32_t FLC_CTL = 0x00;
constexpr uint32_t FLC_STAT = 0x04;
constexpr uint32_t FLC_BLKSEL = 0x08;
constexpr uint32_t FLC_PROT = 0x0C;
constexpr uint32_t FLC_ID = 0x10;

constexpr uint32_t FLC_CTL_VPP = 0x01;
constexpr uint32_t FLC_CTL_PGM = 0x02;
constexpr uint32_t FLC_CTL_ERS = 0x04;
constexpr uint32_t FLC_CTL_EHV = 0x08;

constexpr uint32_t FLC_STAT_BUSY = 0x01;
constexpr uint32_t FLC_STAT_DONE = 0x02;
constexpr uint32_t FLC_STAT_ERR_VPP = 0x04;
constexpr uint32_t FLC_STAT_ERR_PROT = 0x08;
constexpr uint32_t FLC_STAT_ERR_ACC = 0x10;
constexpr uint32_t FLC_STAT_CLEARABLE =
    FLC_STAT_DONE | FLC_STAT_ERR_VPP | FLC_STAT_ERR_PROT | FLC_STAT_ERR_ACC;

constexpr uint32_t FLC_ID_VALUE =
    (FLASH_BLOCK_COUNT << 24) | (FLASH_ARRAY_BITS << 16) | (FLASH_PAGE_BITS << 8) | 0x01;

// Busy times in core cycles (at 40 MHz: 50 us to program a page row, 5 ms to erase).
struct TFlashTiming {
    uint64_t program_cycles = 2000;
    uint64_t erase_cycles = 200000;
};

// Now, in core cycles.
using TFlashTimeSource = std::function<uint64_t()>;

// Bit k of a block mask as the controller registers hold it.
constexpr uint32_t flash_block_bit(uint32_t block) {
    return 0x8000'0000u >> block;
}

// Erasable, programmable cells with stuck-bit faults: the storage shared by both flash models.
class TFlashCells {
public:
    explicit TFlashCells(uint32_t size) : data_(size, 0xFF) {}

    uint32_t size() const { return static_cast<uint32_t>(data_.size()); }
    uint8_t* data() { return data_.data(); }
    const uint8_t* data() const { return data_.data(); }

    // The caller checks ranges; these keep stuck bits.
    void erase(uint32_t offset, uint32_t length);
    void program(uint32_t offset, std::span<const uint8_t> bytes);
    // Sets bytes as they are, apart from stuck bits (test and configuration back door).
    void load(uint32_t offset, std::span<const uint8_t> bytes);
    // Called after every erase and program (not after load), e.g. to keep a file up to date.
    void set_change_hook(std::function<void()> hook) { changed_ = std::move(hook); }

    // The bits of `mask` at `offset` stay at `value` (0 or 1) from now on.
    void add_stuck_bits(uint32_t offset, uint8_t mask, bool value);

private:
    void apply_stuck(uint32_t offset);

    struct TStuck {
        uint32_t offset;
        uint8_t mask;
        bool value;
    };
    std::vector<uint8_t> data_;
    std::vector<TStuck> stuck_;
    std::function<void()> changed_;
};

// Big-endian value of `size` bytes at `bytes`.
uint32_t flash_load_be(const uint8_t* bytes, unsigned size);
void flash_store_be(uint8_t* bytes, unsigned size, uint32_t value);

// Register access helpers for both controllers: whether an access is 1, 2 or 4 bytes and
// naturally aligned; the lanes of a 32-bit register a read at `offset` sees; the register after
// a write of `size` bytes at `offset` replaced its lanes of `old`.
bool flash_access_aligned(uint32_t offset, unsigned size);
uint32_t flash_lanes_read(uint32_t word, uint32_t offset, unsigned size);
uint32_t flash_lanes_merge(uint32_t old, uint32_t offset, unsigned size, uint32_t value);
// Sets (on) or clears the bit of `unit` (a block or page) in a fault or lock mask; units at or
// beyond `count` are ignored.
void flash_set_unit(uint32_t& mask, uint32_t unit, uint32_t count, bool on);

class TFlashModule {
public:
    explicit TFlashModule(TFlashTiming timing = {});

    void set_time_source(TFlashTimeSource source) { time_ = std::move(source); }

    // Array, offset from FLASH_BASE; size 1, 2 or 4, aligned. False: bus error.
    bool read_array(uint32_t offset, unsigned size, uint32_t& value);
    bool write_array(uint32_t offset, unsigned size, uint32_t value);
    // Controller, offset from FLASH_CONTROLLER_BASE. False: bus error.
    bool read_register(uint32_t offset, unsigned size, uint32_t& value);
    bool write_register(uint32_t offset, unsigned size, uint32_t value);

    // Chip reset: controller registers to their reset values (FLC_PROT kept), latches emptied,
    // an operation in progress abandoned without effect. The array keeps its contents.
    void reset();
    // Completes an operation whose busy time has passed.
    void update();

    // The array bytes (FLASH_SIZE, target order), for a direct region and for tests.
    uint8_t* array_data() { return cells_.data(); }
    TFlashCells& cells() { return cells_; }

    // Faults.
    void add_stuck_bits(uint32_t offset, uint8_t mask, bool value);
    void set_erase_failure(uint32_t block, bool failing);
    void set_locked(uint32_t block, bool locked);

    // Register values as software sees them.
    uint32_t control() const;
    uint32_t status() const { return status_; }
    uint32_t protection() const { return protection_ | locked_; }

private:
    enum class TOperation { NONE, PROGRAM, ERASE };

    uint64_t now() const { return time_ ? time_() : 0; }
    bool busy() const { return operation_ != TOperation::NONE; }
    void write_control(uint32_t value);
    void start_operation();
    void begin(TOperation operation, uint32_t blocks, uint64_t cycles);
    bool check_start(uint32_t blocks);
    void finish_operation();
    void latch(uint32_t offset, unsigned size, uint32_t value);
    void clear_latches();

    TFlashTiming timing_;
    TFlashTimeSource time_;
    TFlashCells cells_;
    uint32_t control_ = 0;  // VPP, PGM, ERS
    uint32_t status_ = 0;
    uint32_t block_select_ = 0;
    uint32_t protection_ = 0;
    uint32_t locked_ = 0;
    uint32_t erase_failing_ = 0;
    std::optional<uint32_t> latched_row_;
    uint32_t latched_blocks_ = 0;
    std::vector<uint8_t> latches_;  // FLASH_BLOCK_COUNT pages
    TOperation operation_ = TOperation::NONE;
    uint32_t operation_blocks_ = 0;
    uint64_t operation_end_ = 0;
};
