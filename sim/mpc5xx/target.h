// The simulated target board: the chip with its internal flash module and the paged flash mapped
// at the addresses of memory_map.h, set up from the simulator configuration (clock, RAM, port
// faults, flash faults).
//
// Contract: the target owns its parts; chip() stays valid for the target's life. Construction
// leaves the chip out of reset and running (from erased flash, which stalls it) until a cable or
// an interface model drives its reset line.
#pragma once

#include <memory>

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

private:
    TFlashModule flash_;
    TPagedFlash paged_flash_;
    std::unique_ptr<TBusDevice> flash_bus_;
    std::unique_ptr<TBusDevice> paged_flash_bus_;
    std::unique_ptr<TMpc5xxChip> chip_;
};

// The chip settings of a simulator configuration.
TChipConfig chip_config_from(const TSimConfig& config);
