// Test support for the simulated core: instruction encoders and a flat RAM bus.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/ppc/ppc.h"

namespace enc {

// Opcode in bits 26..31, rt in bits 21..25, ra in bits 16..20. The immediate is masked to 16 bits,
// so a negative displacement passed as a wrapped value fits. Example: d_form(32, 5, 3, 4) =
// 0x80A30004.
constexpr uint32_t d_form(unsigned op, unsigned rt, unsigned ra, uint32_t imm) {
    return op << 26 | rt << 21 | ra << 16 | (imm & 0xFFFF);
}
// Primary opcode fixed at 31, extended opcode shifted left by one, Rc in bit 0. Register fields
// are not masked, so callers pass values below 32.
constexpr uint32_t x_form(unsigned xo, unsigned rt, unsigned ra, unsigned rb, bool rc = false) {
    return 31u << 26 | rt << 21 | ra << 16 | rb << 11 | xo << 1 | (rc ? 1 : 0);
}
// OE is bit 10 (0x400), above the extended opcode field shared with x_form.
constexpr uint32_t xo_form(unsigned xo, unsigned rt, unsigned ra, unsigned rb, bool oe, bool rc) {
    return x_form(xo, rt, ra, rb, rc) | (oe ? 0x400u : 0);
}
constexpr uint32_t rotate(unsigned op, unsigned rs, unsigned ra, unsigned sh, unsigned mb,
                          unsigned me, bool rc = false) {
    return op << 26 | rs << 21 | ra << 16 | sh << 11 | mb << 6 | me << 1 | (rc ? 1 : 0);
}
// Primary opcode 19, with LK in bit 0.
constexpr uint32_t xl_form(unsigned xo, unsigned bt, unsigned ba, unsigned bb, bool lk = false) {
    return 19u << 26 | bt << 21 | ba << 16 | bb << 11 | xo << 1 | (lk ? 1 : 0);
}
// The SPR number is split with its low five bits in the ra slot and its high bits in the rb slot.
// For example, 268 becomes ra 12 and rb 8. storage_test splits time-base numbers the same way.
constexpr uint32_t mfspr(unsigned rt, unsigned spr) {
    return x_form(339, rt, spr & 31, spr >> 5);
}
constexpr uint32_t mtspr(unsigned spr, unsigned rs) {
    return x_form(467, rs, spr & 31, spr >> 5);
}
// The displacement is masked to 0xFFFC, dropping its low two bits so that AA and LK occupy them.
// Negative values enter as two's complement.
constexpr uint32_t bc(unsigned bo, unsigned bi, int32_t displacement, bool aa = false,
                      bool lk = false) {
    return 16u << 26 | bo << 21 | bi << 16 | (static_cast<uint32_t>(displacement) & 0xFFFC) |
           (aa ? 2 : 0) | (lk ? 1 : 0);
}
// Same as bc, but with a 26-bit displacement field.
constexpr uint32_t b(int32_t displacement, bool aa = false, bool lk = false) {
    return 18u << 26 | (static_cast<uint32_t>(displacement) & 0x03FF'FFFC) | (aa ? 2 : 0) |
           (lk ? 1 : 0);
}

// Primary opcode 14. A negative imm is cast, and d_form's mask keeps its low 16 bits.
constexpr uint32_t addi(unsigned rt, unsigned ra, int32_t imm) {
    return d_form(14, rt, ra, static_cast<uint32_t>(imm));
}
constexpr uint32_t TRAP = 0x7FE0'0008;
constexpr uint32_t RFI = 0x4C00'0064;
constexpr uint32_t SC = 0x4400'0002;

}  // namespace enc

// RAM at [0, size) answered through the bus, optionally also published as a direct region.
// Everything else is a bus error.
class TFlatBus : public TPpcBus {
public:
    // Memory is zero-filled, so any address the tests never seed reads as 0.
    explicit TFlatBus(uint32_t size = 0x10000) : memory(size, 0) {}

    // Counts every call, including rejected ones. Bytes are assembled first-byte-most-significant,
    // so a size-2 read at BASE gives 0x8182. On failure, value is left as it was.
    bool read(uint32_t address, unsigned size, uint32_t& value) override {
        ++bus_accesses;
        if (!inside(address, size)) {
            return false;
        }
        value = 0;
        for (unsigned i = 0; i < size; ++i) {
            value = value << 8 | memory[address + i];
        }
        return true;
    }
    // Writes the low size bytes of value, most significant first; a size-1 write stores value &
    // 0xFF.
    bool write(uint32_t address, unsigned size, uint32_t value) override {
        ++bus_accesses;
        if (!inside(address, size)) {
            return false;
        }
        for (unsigned i = 0; i < size; ++i) {
            memory[address + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
        }
        return true;
    }

    // Seeds memory directly, bypassing the access counter and the range check.
    void put_word(uint32_t address, uint32_t word) {
        for (unsigned i = 0; i < 4; ++i) {
            memory[address + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
        }
    }
    uint32_t word(uint32_t address) const {
        uint32_t value = 0;
        for (unsigned i = 0; i < 4; ++i) {
            value = value << 8 | memory[address + i];
        }
        return value;
    }
    void put_program(uint32_t address, const std::vector<uint32_t>& words) {
        for (uint32_t w : words) {
            put_word(address, w);
            address += 4;
        }
    }
    // Spans the whole vector from address 0. The pointer stays valid only while memory is not
    // resized.
    TPpcDirectRegion region(bool writable = true) {
        return {0, static_cast<uint32_t>(memory.size()), memory.data(), writable};
    }

    std::vector<uint8_t> memory;
    // Counts read and write calls only; put_word, word and direct-region accesses do not add to
    // it.
    unsigned bus_accesses = 0;

private:
    // Compares the remaining room instead of computing address + size, which could wrap for
    // addresses near 2^32. Example: address 0xFFFE, size 4: 0x10000 - 0xFFFE = 2 < 4, so the
    // access is rejected.
    bool inside(uint32_t address, unsigned size) const {
        return address < memory.size() && memory.size() - address >= size;
    }
};
