// The simulated target behind a PCI card, set up from the simulator configuration: what a test
// drives in-process and what the port-access plugin serves as card `config.port`.
//
// Contract: owns its parts. Not thread-safe.
#pragma once

#include "sim/config/sim_config.h"
#include "sim/mpc5xx/target.h"
#include "sim/pci/pci_card.h"

class TPciRig {
public:
    explicit TPciRig(const TSimConfig& config = {})
        : TPciRig(config, TPciCardConfig{config.pci_busy_reads, config.drop_after}) {}
    TPciRig(const TSimConfig& config, const TPciCardConfig& card)
        : target_(config), card_(target_.chip(), card) {}

    TSimTarget& target() { return target_; }
    TMpc5xxChip& chip() { return target_.chip(); }
    TPciCard& card() { return card_; }

private:
    TSimTarget target_;
    TPciCard card_;
};
