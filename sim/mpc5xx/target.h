// The simulated target board: the chip with its internal flash module and the paged flash mapped
// at the addresses of memory_map.h, set up from the simulator configuration (clock, RAM, port
// faults, flash faults).
//
// Contract: the target owns its parts; chip() stays valid for the target's life. Construction
// leaves the chip out of reset and running (from erased flash, which stalls it) until a cable or
// an interface model drives its reset line.
//
// Flash file (config.flash_file, when not empty): the contents of the internal array followed by
// the paged flash's pages, raw, exactly FLASH_SIZE + pages * PAGED_FLASH_PAGE_SIZE bytes.
// Construction loads it (stuck bits still apply); a missing file or one of another size leaves
// the flash erased and says so on stderr. save_flash() writes it through a temporary file that
// is renamed over the old one, so a failed or interrupted save never leaves a cut file behind;
// the destructor saves too, so a host that lets its target go at its end keeps the flash for the
// next run; with config.flash_file_sync every completed erase and program saves it as well.
// Protection bits and pending operations are not kept.
//
// Final state file (config.final_state_file, when not empty): written by the destructor, after
// the flash file, as "key = value" lines (see sim_config.h): the state the host left the target
// in, as it stands at that moment (the core is not run on first), with the notes an interface
// model added. A failed write says so on stderr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/config/sim_config.h"
#include "sim/mpc5xx/chip.h"
#include "sim/mpc5xx/flash.h"
#include "sim/mpc5xx/paged_flash.h"

class TSimTarget {
public:
    explicit TSimTarget(const TSimConfig& config = {});
    ~TSimTarget();
    TSimTarget(const TSimTarget&) = delete;
    TSimTarget& operator=(const TSimTarget&) = delete;

    TMpc5xxChip& chip() { return *chip_; }
    TFlashModule& flash() { return flash_; }
    TPagedFlash& paged_flash() { return paged_flash_; }

    // Writes the flash file; true when there is none to write or it was written.
    bool save_flash();
    // A line "key = value" more in the final state file (an interface model's own counts).
    void note_final_state(const std::string& key, uint64_t value);

private:
    void load_flash();
    void write_final_state();

    std::string flash_file_;
    std::string final_state_file_;
    std::vector<std::pair<std::string, uint64_t>> final_notes_;
    TFlashModule flash_;
    TPagedFlash paged_flash_;
    std::unique_ptr<TBusDevice> flash_bus_;
    std::unique_ptr<TBusDevice> paged_flash_bus_;
    std::unique_ptr<TMpc5xxChip> chip_;
};

// The chip settings of a simulator configuration.
TChipConfig chip_config_from(const TSimConfig& config);
