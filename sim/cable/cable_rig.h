// The simulated target behind a parallel cable at its I/O address, all set up from the simulator
// configuration: what an in-process test installs as the port-access hook, and what a
// port-access plugin serves.
//
// Contract: owns its parts; the hook is not installed by the rig (port_io_install_hook(&hook())
// does, and must be undone before the rig dies). Not thread-safe.
#pragma once

#include "sim/cable/cable.h"
#include "sim/cable/cable_port_hook.h"
#include "sim/config/sim_config.h"
#include "sim/mpc5xx/target.h"

class TCableRig {
public:
    explicit TCableRig(const TSimConfig& config = {})
        : target_(config),
          cable_(target_.chip(), config.plugged),
          hook_(cable_, sim_parallel_base(config)) {
        cable_.set_drop_after(config.drop_after);
    }

    TSimTarget& target() { return target_; }
    TMpc5xxChip& chip() { return target_.chip(); }
    TParallelCable& cable() { return cable_; }
    TCablePortHook& hook() { return hook_; }

private:
    TSimTarget target_;
    TParallelCable cable_;
    TCablePortHook hook_;
};
