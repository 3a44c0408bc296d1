/* A port-access plugin for the tests: a 64 KiB register file in memory. */
#include <stdint.h>

static uint8_t ports[65536];

__attribute__((visibility("default"))) uint8_t vantrel_hw_inb(uint16_t address) {
    return ports[address];
}

__attribute__((visibility("default"))) void vantrel_hw_outb(uint16_t address, uint8_t value) {
    ports[address] = value;
}
