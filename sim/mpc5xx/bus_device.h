// A device on the simulated chip's internal bus (flash arrays, their controllers, register
// blocks), and the chip clock such a device may read.
//
// Contract:
// - The chip calls read/write with the absolute bus address, so one device object may be mapped
//   at several ranges (an array and its controller) and tell them apart by address. size is 1, 2
//   or 4 and the address is a multiple of size; values are right-aligned in big-endian
//   significance. Returning false is a bus error: the core takes a machine check (or, frozen,
//   reports the exception through the development port).
// - direct_view(base): the bytes of the range mapped at base, in target order, when reads and
//   instruction fetches may bypass read() (plain arrays); nullptr when every read must call
//   read(). Writes always call write(). The chip asks again after every write to any device and
//   after every reset, so a device may change what a range shows (a page switch) on a write.
// - attach_clock: called once when the device is mapped; the clock outlives the mapping. Devices
//   that take time (programming, erasing) measure it in chip cycles.
// - reset(): the chip's reset (HRESET or an internal reset) reached the device.
// - Not thread-safe: the chip's thread drives its devices.
#pragma once

#include <cstdint>

class TChipClock {
public:
    virtual ~TChipClock() = default;
    // Chip clock cycles since power-on; advances with the core while it runs and with the real
    // time while the core is frozen or held in reset.
    virtual uint64_t cycle() const = 0;
    virtual uint64_t clock_hz() const = 0;
};

class TBusDevice {
public:
    virtual ~TBusDevice() = default;
    virtual bool read(uint32_t address, unsigned size, uint32_t& value) = 0;
    virtual bool write(uint32_t address, unsigned size, uint32_t value) = 0;
    virtual uint8_t* direct_view(uint32_t base) {
        (void)base;
        return nullptr;
    }
    virtual void attach_clock(const TChipClock& clock) { (void)clock; }
    virtual void reset() {}
};
