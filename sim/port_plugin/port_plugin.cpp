// The port-access plugin for the simulated target (VANTREL_HW_PLUGIN=.../libvantrel_sim_port.so):
// the real programs reach the simulated chip through it, at the parallel cable's I/O address or
// as PCI card `port`, as the configuration in VANTREL_SIM_CONFIG says ([interface] kind =
// parallel or pci). The target is built on first use; a configuration that cannot be read is
// reported once on standard error and leaves every port empty (reads 0xFF) and no card present.
//
// Card region handles: card number × 16 + region (1..4).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/port_plugin.h"
#include "sim/cable/cable_rig.h"
#include "sim/config/sim_config.h"
#include "sim/pci/pci_rig.h"

namespace {

struct TSimPorts {
    TSimConfig config;
    std::unique_ptr<TCableRig> cable;
    std::unique_ptr<TPciRig> card;
};

TSimPorts& ports() {
    static std::unique_ptr<TSimPorts> instance;
    if (!instance) {
        instance = std::make_unique<TSimPorts>();
        std::string error;
        if (!sim_config_load(instance->config, error)) {
            std::fprintf(stderr, "Simulated target: %s\n", error.c_str());
        } else if (instance->config.interface == TSimInterface::PARALLEL) {
            instance->cable = std::make_unique<TCableRig>(instance->config);
        } else if (instance->config.interface == TSimInterface::PCI) {
            instance->card = std::make_unique<TPciRig>(instance->config);
        }
    }
    return *instance;
}

TPciCard* card_for(uint64_t handle) {
    TSimPorts& sim = ports();
    const bool ours = sim.card && handle / 16 == sim.config.port;
    return ours ? &sim.card->card() : nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint8_t vantrel_hw_inb(uint16_t address) {
    uint8_t value = 0xFF;
    TSimPorts& sim = ports();
    if (sim.cable) {
        sim.cable->hook().read_byte(address, value);
    }
    return value;
}

__attribute__((visibility("default"))) void vantrel_hw_outb(uint16_t address, uint8_t value) {
    TSimPorts& sim = ports();
    if (sim.cable) {
        sim.cable->hook().write_byte(address, value);
    }
}

__attribute__((visibility("default"))) int vantrel_hw_card_open(uint32_t card,
                                                                uint64_t region_base[4]) {
    TSimPorts& sim = ports();
    if (!sim.card || card != sim.config.port) {
        return 0;
    }
    for (uint64_t region = 1; region <= 4; ++region) {
        region_base[region - 1] = card * 16 + region;
    }
    return 1;
}

__attribute__((visibility("default"))) uint32_t vantrel_hw_card_read32(uint64_t region_base) {
    TPciCard* card = card_for(region_base);
    return card != nullptr ? card->read(static_cast<unsigned>(region_base % 16)) : 0;
}

__attribute__((visibility("default"))) void vantrel_hw_card_write32(uint64_t region_base,
                                                                    uint32_t value) {
    TPciCard* card = card_for(region_base);
    if (card != nullptr) {
        card->write(static_cast<unsigned>(region_base % 16), value);
    }
}
}
