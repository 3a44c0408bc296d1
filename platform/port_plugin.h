// The port-access plugin interface: a shared library named by the environment variable
// VANTREL_HW_PLUGIN, loaded on first use, through which the product reaches hardware it cannot
// reach itself (simulators, unusual machines). All functions have C linkage and default
// visibility.
//
// Parallel-port registers (required):
//   uint8_t vantrel_hw_inb(uint16_t address);
//   void    vantrel_hw_outb(uint16_t address, uint8_t value);
// A plugin answers every address; one it does not serve reads 0xFF and ignores writes.
//
// PCI cards (optional; all three or none):
//   int      vantrel_hw_card_open(uint32_t card, uint64_t region_base[4]);
//   uint32_t vantrel_hw_card_read32(uint64_t region_base);
//   void     vantrel_hw_card_write32(uint64_t region_base, uint32_t value);
// card_open answers 1 and fills the handles of the card's four register regions when card
// (1..6) is present, 0 when it is not. A handle is a value of the plugin's choosing, non-zero for
// a region it maps, 0 for one it does not; read32/write32 take such a handle and make one
// aligned 32-bit load or store at offset 0 of that region.
//
// The variable is read with secure_getenv: a process running with privileges its caller does not
// have (set-user-id, file capabilities such as CAP_SYS_RAWIO) loads no plugin, so an unprivileged
// user's library never runs with them.
// A plugin that cannot be loaded, or lacks the register functions, is reported once on standard
// error and not used; one with only some of the card functions serves no cards (reported once).
#pragma once

#include <cstdint>

constexpr const char* PORT_PLUGIN_ENV = "VANTREL_HW_PLUGIN";

extern "C" {
using TPluginInb = uint8_t (*)(uint16_t address);
using TPluginOutb = void (*)(uint16_t address, uint8_t value);
using TPluginCardOpen = int (*)(uint32_t card, uint64_t region_base[4]);
using TPluginCardRead32 = uint32_t (*)(uint64_t region_base);
using TPluginCardWrite32 = void (*)(uint64_t region_base, uint32_t value);
}

// The card functions of the loaded plugin, all set or all null.
struct TPluginCardFunctions {
    TPluginCardOpen open = nullptr;
    TPluginCardRead32 read32 = nullptr;
    TPluginCardWrite32 write32 = nullptr;
    bool present() const { return open != nullptr; }
};

// Loads the plugin on first use; the card functions it exports (none without a plugin).
TPluginCardFunctions port_plugin_card_functions();
