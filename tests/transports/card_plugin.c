/* A port-access plugin with cards for the transport's tests: card 2 with four regions, card 3
 * with region 2 not mapped; a 32-bit cell per region handle. Built twice; CARD_PLUGIN_PARTIAL
 * leaves out read32 and write32. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static uint8_t ports[65536];

EXPORT uint8_t vantrel_hw_inb(uint16_t address) {
    return ports[address];
}

EXPORT void vantrel_hw_outb(uint16_t address, uint8_t value) {
    ports[address] = value;
}

EXPORT int vantrel_hw_card_open(uint32_t card, uint64_t region_base[4]) {
    if (card != 2 && card != 3) {
        return 0;
    }
    for (uint32_t region = 0; region < 4; ++region) {
        region_base[region] = card * 16 + region + 1;
    }
    if (card == 3) {
        region_base[1] = 0;
    }
    return 1;
}

#ifndef CARD_PLUGIN_PARTIAL
static uint32_t cells[256];

EXPORT uint32_t vantrel_hw_card_read32(uint64_t region_base) {
    return cells[region_base & 0xFF];
}

EXPORT void vantrel_hw_card_write32(uint64_t region_base, uint32_t value) {
    cells[region_base & 0xFF] = value;
}
#endif
