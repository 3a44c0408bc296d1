// A small host side of the development port for the simulator tests: frames through the
// parallel cable bit by bit (as a PC drives the port's registers) or straight into the chip at
// frame level, and instruction stuffing on top. Deliberately minimal and independent of the
// product's own development-port code.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/cable/cable.h"
#include "sim/mpc5xx/chip.h"

namespace bdm_host {

constexpr uint32_t MFSPR = 0x7C00'02A6;
constexpr uint32_t MTSPR = 0x7C00'03A6;
constexpr uint32_t AND_R0 = 0x7C00'0038;
constexpr uint32_t MFCR = 0x7C00'0026;
constexpr uint32_t MTCRF_ALL = 0x7C0F'F120;
constexpr uint32_t MTMSR = 0x7C00'0124;
constexpr uint32_t RFI = 0x4C00'0064;
constexpr uint32_t R31_AT_R30 = 0x03FE'0000;
constexpr uint32_t STB = 0x9800'0000, STH = 0xB000'0000, STW = 0x9000'0000;
constexpr uint32_t LBZ = 0x8800'0000, LHZ = 0xA000'0000, LWZ = 0x8000'0000;
constexpr unsigned SPR_DSISR = 18, SPR_DAR = 19, SPR_SRR0 = 26, SPR_SRR1 = 27, SPR_PVR = 287;

constexpr uint32_t spr_field(unsigned spr) {
    return ((spr & 0x1F) << 16) | ((spr & 0x3E0) << 6);
}
constexpr uint32_t gpr_field(unsigned gpr) {
    return gpr << 21;
}

struct TFrameResult {
    bool not_ready = false;
    uint8_t status = 0;
    bool freeze = false;
    bool second = false;
    uint32_t value = 0;
};

class TFrameLink {
public:
    virtual ~TFrameLink() = default;
    virtual TFrameResult frame(bool command, bool control, uint32_t value) = 0;
    // Pulses HRESET with DSCK high (background mode requested) or low.
    virtual void reset_target(bool background) = 0;
};

// Splits a received field of `bits` bits the way the host reads it.
inline TFrameResult decode(bool not_ready, uint8_t status, uint32_t field, unsigned bits) {
    TFrameResult r{not_ready, status, false, false, field};
    if (status != 0) {
        r.freeze = (field >> (bits - 1)) & 1;
        r.second = (field >> (bits - 2)) & 1;
        r.value = field & ((1u << (bits - 2)) - 1);
    }
    return r;
}

// Frame level, as an interface with its own shift engine sees the chip.
class TChipLink : public TFrameLink {
public:
    explicit TChipLink(TMpc5xxChip& chip) : chip_(chip) {}
    TFrameResult frame(bool command, bool control, uint32_t value) override {
        bool not_ready = !chip_.port_ready();
        TPortReply reply = chip_.port_transfer({command, control, command ? value & 0x7F : value});
        unsigned bits = command ? 7 : 32;
        uint32_t field = command ? reply.data >> 25 : reply.data;
        return decode(not_ready, reply.status, field, bits);
    }
    void reset_target(bool background) override {
        chip_.set_hreset(true, background);
        chip_.set_hreset(false, background);
    }

private:
    TMpc5xxChip& chip_;
};

// Bit by bit through the cable's registers: status read XOR 0x90, DSCK low, DSDI, sample DSDO,
// DSCK high.
class TCableLink : public TFrameLink {
public:
    explicit TCableLink(TParallelCable& cable) : cable_(cable) { put(0x0E); }

    TFrameResult frame(bool command, bool control, uint32_t value) override {
        unsigned clocks = command ? 10 : 35;
        uint32_t shift = command ? value << 25 : value;
        bool not_ready = false;
        uint8_t status = 0;
        uint32_t field = 0;
        for (unsigned i = 1; i <= clocks; ++i) {
            put(data_ & ~CABLE_DSCK);
            bool bit = true;
            if (i == 1) {
                not_ready = !wait_ready();
            } else if (i == 2) {
                bit = command;
            } else if (i == 3) {
                bit = control;
            } else {
                bit = (shift >> 31) != 0;
                shift <<= 1;
            }
            put(static_cast<uint8_t>((data_ & ~CABLE_DSDI) | (bit ? CABLE_DSDI : 0)));
            unsigned in = dsdo();
            put(data_ | CABLE_DSCK);
            if (i == 1 && keep_alive_) {
                keep_alive_ = false;
                put(data_ | CABLE_LOOP_OUT);
                put(data_ & ~CABLE_DSCK);
                put(data_ | CABLE_DSCK);
                put(data_ & ~CABLE_LOOP_OUT);
            }
            if (i == 2 || i == 3) {
                status = static_cast<uint8_t>((status << 1) | in);
            } else if (i >= 4) {
                field = (field << 1) | in;
            }
        }
        put(data_ & ~CABLE_DSDI);
        return decode(not_ready, status, field, command ? 7 : 32);
    }

    void reset_target(bool background) override {
        uint8_t lines = background ? 0x0E : 0x0C;
        put(lines & ~CABLE_HRESET);
        put(lines);
        put(0x0E);
    }

    uint8_t status_port() { return cable_.read(CABLE_STATUS) ^ 0x90; }
    void put(uint8_t value) {
        data_ = value;
        cable_.write(CABLE_DATA, value);
    }
    uint8_t lines() const { return data_; }
    // The next frame carries the keep-alive pulse after its start bit.
    void keep_alive() { keep_alive_ = true; }

private:
    unsigned dsdo() { return status_port() >> 7; }
    bool wait_ready() {
        for (int poll = 0; poll < 500; ++poll) {
            if (dsdo() == 0) {
                return true;
            }
        }
        return false;
    }

    TParallelCable& cable_;
    uint8_t data_ = 0;
    bool keep_alive_ = false;
};

// What the host saves when it finds the core halted and writes back before the core resumes.
struct TContext {
    bool valid = false;
    uint32_t r30 = 0, r31 = 0, dar = 0, dsisr = 0, cr = 0, srr1 = 0;
    uint32_t der = 0x30C2'000F;
};

// Instruction stuffing over either link, with r30/r31 as scratch registers.
class THost {
public:
    explicit THost(TFrameLink& link) : link_(link) {}

    TFrameResult instruction(uint32_t word) { return link_.frame(false, false, word); }
    TFrameResult data(uint32_t word) { return link_.frame(false, true, word); }
    TFrameResult command(uint32_t code) { return link_.frame(true, true, code); }

    void write_gpr(unsigned n, uint32_t value) {
        instruction(MFSPR | gpr_field(n) | spr_field(MPC5XX_SPR_DPDR));
        data(value);
    }
    uint32_t read_gpr(unsigned n) {
        instruction(MTSPR | gpr_field(n) | spr_field(MPC5XX_SPR_DPDR));
        return instruction(AND_R0).value;
    }
    // The verdict of the instruction before: two no-operations, the second decides after a
    // sequencing error.
    bool raised_exception() {
        TFrameResult first = command(0);
        TFrameResult second = command(0);
        return (first.status == 1 ? second.status : first.status) == 2;
    }
    uint32_t read_spr(unsigned spr) {
        instruction(MFSPR | gpr_field(30) | spr_field(spr));
        raised_exception();
        return read_gpr(30);
    }
    void write_spr(unsigned spr, uint32_t value) {
        write_gpr(30, value);
        instruction(MTSPR | gpr_field(30) | spr_field(spr));
        raised_exception();
    }
    // False when the access raised an exception.
    bool read_memory(uint32_t address, unsigned size, uint32_t& value) {
        write_gpr(30, address);
        instruction((size == 1 ? LBZ : size == 2 ? LHZ : LWZ) | R31_AT_R30);
        bool failed = raised_exception();
        value = read_gpr(31);
        return !failed;
    }
    bool write_memory(uint32_t address, unsigned size, uint32_t value) {
        write_gpr(31, value);
        write_gpr(30, address);
        instruction((size == 1 ? STB : size == 2 ? STH : STW) | R31_AT_R30);
        return !raised_exception();
    }
    // Fast download of whole words; true when the port's download flag says it went through.
    bool write_block(uint32_t address, const std::vector<uint32_t>& words,
                     bool closing_frame = true) {
        write_gpr(30, address - 4);
        command(PORT_CMD_START_DOWNLOAD);
        for (uint32_t word : words) {
            data(word);
        }
        command(PORT_CMD_END_DOWNLOAD);
        if (closing_frame) {
            data(0xDEAD'BEEF);
        }
        TFrameResult first = command(0);
        TFrameResult second = command(0);
        return (first.status == 1 ? second : first).second;
    }
    uint32_t read_cr() {
        instruction(MFCR | gpr_field(30));
        return read_gpr(30);
    }
    void write_cr(uint32_t value) {
        write_gpr(30, value);
        instruction(MTCRF_ALL | gpr_field(30));
    }
    void write_msr(uint32_t value) {
        write_gpr(30, value);
        instruction(MTMSR | gpr_field(30));
    }
    // The host's save on finding the core halted: r30 and r31 first, since the rest goes
    // through r30.
    void save_context(TContext& context) {
        context.r30 = read_gpr(30);
        context.r31 = read_gpr(31);
        context.dar = read_spr(SPR_DAR);
        context.dsisr = read_spr(SPR_DSISR);
        context.cr = read_cr();
        context.srr1 = read_spr(SPR_SRR1);
        read_spr(MPC5XX_SPR_ECR);
        write_msr(0x2002);
        read_spr(SPR_PVR);
        context.valid = true;
    }
    void restore_context(TContext& context) {
        write_spr(MPC5XX_SPR_DER, context.der);
        write_spr(SPR_SRR1, context.srr1);
        write_cr(context.cr);
        write_spr(SPR_DAR, context.dar);
        write_spr(SPR_DSISR, context.dsisr);
        write_gpr(30, context.r30);
        write_gpr(31, context.r31);
        context.valid = false;
    }
    // The host's resume: trace off, recoverable, the saved context back, then rfi to SRR0.
    void resume(TContext& context) {
        context.srr1 = (context.srr1 & ~0x600u) | 0x2;
        read_spr(MPC5XX_SPR_ECR);
        if (context.valid) {
            restore_context(context);
        }
        instruction(RFI);
    }
    bool is_halted() {
        TFrameResult r = command(0);
        return r.freeze && r.status == 3 && !r.not_ready;
    }
    void go(uint32_t pc, uint32_t msr = 0x2002) {
        write_spr(MPC5XX_SPR_DER, 0x30C2'000F);
        write_spr(SPR_SRR0, pc);
        write_spr(SPR_SRR1, msr);
        instruction(RFI);
    }
    bool halt() {
        command(PORT_CMD_NON_MASKABLE_BREAK);
        command(PORT_CMD_NEGATE_BREAK);
        return is_halted();
    }

private:
    TFrameLink& link_;
};

}  // namespace bdm_host
