// Puts a parallel cable's three registers at an I/O address for the product's port access
// (platform/port_io.h): installed in-process as a hook by tests, or wrapped by a port-access
// plugin. Addresses outside base..base + 2 are not reached (the access reports false).
//
// Contract: the cable is not owned and must outlive the hook. Not thread-safe.
#pragma once

#include <cstdint>

#include "platform/port_io.h"
#include "sim/cable/cable.h"

class TCablePortHook : public TPortIoHook {
public:
    TCablePortHook(TParallelCable& cable, uint16_t base) : cable_(cable), base_(base) {}

    bool read_byte(uint16_t address, uint8_t& value) override {
        if (!reaches(address)) {
            return false;
        }
        value = cable_.read(address - base_);
        return true;
    }
    bool write_byte(uint16_t address, uint8_t value) override {
        if (!reaches(address)) {
            return false;
        }
        cable_.write(address - base_, value);
        return true;
    }

private:
    bool reaches(uint16_t address) const { return address >= base_ && address - base_ <= 2; }

    TParallelCable& cable_;
    uint16_t base_;
};
