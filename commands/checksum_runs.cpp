// CRC routine image and run cutting: see commands/checksum_runs.h.
#include "commands/checksum_runs.h"

#include "image/crc16.h"
#include "image/image_store.h"
#include "image/range_check.h"
#include "shell/output.h"

namespace {

constexpr std::array<uint32_t, 14> CRC_ROUTINE_CODE = {
    0x429E0005,  // bcl 20,30,+4: LR := routine + 4
    0x7D4802A6,  // mflr r10
    0x394A0034,  // addi r10,r10,0x34: the table at routine + 0x38
    0x3884FFFF,  // addi r4,r4,-1
    0x540B442E,  // loop: rlwinm r11,r0,8,16,23
    0x7C0C3E70,  // srawi r12,r0,7
    0x718C01FE,  // andi. r12,r12,0x1FE: twice the CRC's high byte
    0x8C040001,  // lbzu r0,1(r4)
    0x7C005A78,  // xor r0,r0,r11
    0x7D6A622E,  // lhzx r11,r10,r12
    0x7C005A78,  // xor r0,r0,r11
    0x34A5FFFF,  // addic. r5,r5,-1
    0x4082FFE0,  // bne loop
    0x7FE00008,  // trap
};

std::array<uint32_t, CRC_ROUTINE_WORDS> build_routine() {
    std::array<uint32_t, CRC_ROUTINE_WORDS> words{};
    for (size_t i = 0; i < CRC_ROUTINE_CODE.size(); ++i) {
        words[i] = CRC_ROUTINE_CODE[i];
    }
    for (size_t i = 0; i < CRC16_TABLE.size(); i += 2) {
        words[CRC_ROUTINE_CODE.size() + i / 2] =
            static_cast<uint32_t>(CRC16_TABLE[i]) << 16 | CRC16_TABLE[i + 1];
    }
    return words;
}

struct TCrcRunState {
    TCrcPages pages;
    bool have_byte = false;
    int32_t address = 0;
    uint8_t byte = 0;
};

TCrcRunState state;

// Moves to the next image byte inside the module; false at the end of the image.
bool next_module_byte() {
    while (image_next_byte(state.address, state.byte)) {
        if (address_in_module(static_cast<uint32_t>(state.address))) {
            return true;
        }
    }
    return false;
}

uint32_t page_of(uint32_t address) {
    return (address + state.pages.offset) & state.pages.page_mask;
}

// The byte found last continues the run that ends at `last`.
bool continues_run(int32_t last) {
    const auto next = static_cast<uint32_t>(state.address);
    const auto previous = static_cast<uint32_t>(last);
    return next == previous + 1 && page_of(next) == page_of(previous);
}

}  // namespace

const std::array<uint32_t, CRC_ROUTINE_WORDS>& crc_routine_image() {
    static const std::array<uint32_t, CRC_ROUTINE_WORDS> words = build_routine();
    return words;
}

bool crc_runs_start(TCrcPages pages) {
    state.pages = pages;
    image_rewind();
    state.have_byte = next_module_byte();
    return state.have_byte;
}

bool crc_run_next(TCrcRun& run) {
    if (!state.have_byte) {
        return false;
    }
    run = TCrcRun{state.address, state.address, 0};
    do {
        run.last = state.address;
        run.crc = crc16_update(run.crc, state.byte);
        state.have_byte = next_module_byte();
    } while (state.have_byte && continues_run(run.last) && !abort_requested());
    if (abort_requested()) {
        state.have_byte = false;
    }
    return true;
}
