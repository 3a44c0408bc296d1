// A bench for running algorithm-file routines on the simulated core against the simulated flash
// modules, the way the programmer runs them: the routine's S-records of one section loaded into
// internal RAM, the argument registers set, the core run from the entry until it traps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/mpc5xx/flash.h"
#include "sim/mpc5xx/paged_flash.h"
#include "sim/ppc/ppc.h"

// What the programmer reads from an algorithm file.
struct TAlgorithmFile {
    struct TRecord {
        uint32_t address = 0;
        std::vector<uint8_t> data;
    };
    std::vector<std::string> lines;
    std::vector<TRecord> records;
    bool trailer_ok = false;
    std::optional<uint32_t> section_mask;
    unsigned timing_length = 0;
    bool cmf = false;
    unsigned cmf_block_count_minus_1 = 15;
    unsigned cmf_page_bits = 6;
    unsigned cmf_array_bits = 15;
    unsigned cmf_max_pages = 9999;
    std::optional<std::pair<uint32_t, uint32_t>> paging;  // mask, value
    unsigned user_commands = 0;
    uint32_t routine_base = 0;
};

// Reads examples/algorithms/<name>; fails the calling test on a malformed file.
TAlgorithmFile read_algorithm_file(const std::string& name);

struct TRoutineResult {
    bool trapped = false;  // ended on its trap (anything else is described in `problem`)
    std::string problem;
    uint32_t r0 = 0;
    uint32_t r4 = 0;
};

// Core arguments for one call; unset registers keep what the last routine left.
struct TRoutineArgs {
    std::optional<uint32_t> r0{}, r4{}, r5{}, r6{}, r7{}, r8{};
};

constexpr uint32_t RIG_TIMING_FACTOR_R2 = 22;  // what the programmer measures on a 40 MHz part
constexpr uint32_t RIG_TIMING_FACTOR_R3 = 40;

struct TRigOptions {
    std::optional<TFlashTiming> timing{};  // both flashes; their own defaults when unset
    uint32_t paged_pages = PAGED_FLASH_DEFAULT_PAGES;
    uint32_t timing_factor_r2 = RIG_TIMING_FACTOR_R2;
};

class TAlgorithmRig : public TPpcBus {
public:
    static constexpr uint64_t INSTRUCTION_LIMIT = 50'000'000;

    explicit TAlgorithmRig(const std::string& file_name, TRigOptions options = {});

    // Loads section 0 and reads the entry table; runs the enable routine when the table has one
    // and scales its time-out table as the programmer does. False when enable answered -1.
    bool choose_module();

    uint32_t entry(unsigned n) const { return entries_.at(n - 1); }
    const TAlgorithmFile& file() const { return file_; }
    uint32_t module_start() const { return entry(4); }
    uint32_t module_size() const { return entry(5); }
    bool paged() const { return file_.paging.has_value(); }
    // The unit an erase or a protection bit covers: a block, or a page of the paged flash.
    uint32_t erase_unit() const { return paged() ? PAGED_FLASH_PAGE_SIZE : FLASH_BLOCK_SIZE; }

    // Runs the routine of entry n (loading its section first). r1..r3 as the programmer sets
    // them.
    TRoutineResult run(unsigned n, const TRoutineArgs& args = {});
    // Switches the programming voltage with entries 13/14.
    void voltage(bool on);
    // Copies bytes into the RAM buffer (entry 2).
    void fill_buffer(const std::vector<uint8_t>& bytes);

    // The flash the module's routines drive, by module offset.
    TFlashCells& cells() { return paged() ? paged_flash_.cells() : flash_.cells(); }
    uint8_t module_byte(uint32_t offset) { return cells().data()[offset]; }
    void set_locked(uint32_t unit, bool locked);
    void set_erase_failure(uint32_t unit, bool failing);
    TFlashModule& flash() { return flash_; }
    TPagedFlash& paged_flash() { return paged_flash_; }
    TPpcCore& core() { return *core_; }
    uint32_t loaded_section() const { return loaded_section_; }
    // Loads the routine's S-records of one section (address bits above the section mask).
    void load_section(uint32_t section);

    bool read(uint32_t address, unsigned size, uint32_t& value) override;
    bool write(uint32_t address, unsigned size, uint32_t value) override;

private:
    void set_arguments(const TRoutineArgs& args);
    TRoutineResult run_to_trap();
    uint32_t section_of(uint32_t address) const;
    uint32_t in_section(uint32_t address) const;
    uint8_t* ram_at(uint32_t address, unsigned size);

    TAlgorithmFile file_;
    uint32_t timing_factor_r2_;
    TFlashModule flash_;
    TPagedFlash paged_flash_;
    std::vector<uint8_t> ram_;
    std::unique_ptr<TPpcCore> core_;
    std::vector<uint32_t> entries_;
    uint32_t loaded_section_ = 0;
};
