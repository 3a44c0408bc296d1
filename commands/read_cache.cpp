// The module read cache: see commands/read_cache.h.
#include "commands/read_cache.h"

#include <array>

#include "chip/algorithm_file.h"
#include "chip/bdm.h"
#include "commands/routine_calls.h"
#include "platform/state_reset.h"

namespace {

struct TCacheSlot {
    uint32_t base = 0;
    bool used = false;
    std::array<uint8_t, CACHE_SLOT_SIZE> data{};
    std::array<uint8_t, CACHE_SLOT_SIZE> failed{};
};

struct TReadCacheState {
    bool cache_valid = false;
    std::array<TCacheSlot, CACHE_SLOT_COUNT> slots{};
    uint32_t cache_next = CACHE_SLOT_COUNT - 1;
};

TReadCacheState state;

// A slot answers for the addresses it read. On a paged module the bytes read past the end of the
// base's page come from the window repeating (the same page again), not from the next page, so
// they are not taken: the address misses and is read through its own page.
bool slot_holds(const TCacheSlot& slot, uint32_t target) {
    if (!slot.used || target - slot.base >= CACHE_SLOT_SIZE) {
        return false;
    }
    const TModuleDescription& d = module_description();
    return !d.paging_set || ((target ^ slot.base) & ~d.paging_mask) == 0;
}

uint16_t slot_byte(const TCacheSlot& slot, uint32_t target) {
    const uint32_t at = target - slot.base;
    return slot.failed.at(at) != 0 ? READ_FAILED : slot.data.at(at);
}

void fill_slot(TCacheSlot& slot, uint32_t slot_base) {
    slot.base = slot_base;
    slot.used = true;
    select_page(slot_base);
    slot.failed.fill(0);
    if (!bdm_read_block(paged_address(slot_base), CACHE_SLOT_SIZE, 4, slot.data, slot.failed)) {
        slot.failed.fill(1);
    }
}

}  // namespace

uint16_t read_module_byte_cached(uint32_t target) {
    if (!state.cache_valid) {
        for (TCacheSlot& slot : state.slots) {
            slot.used = false;
        }
        state.cache_next = CACHE_SLOT_COUNT - 1;
        state.cache_valid = true;
    }
    for (const TCacheSlot& slot : state.slots) {
        if (slot_holds(slot, target)) {
            return slot_byte(slot, target);
        }
    }
    state.cache_next = (state.cache_next + 1) % CACHE_SLOT_COUNT;
    TCacheSlot& slot = state.slots.at(state.cache_next);
    fill_slot(slot, target & 0xFFFFFFF0);
    return slot_byte(slot, target);
}

void invalidate_module_cache() {
    state.cache_valid = false;
}

void read_cache_reset() {
    state = TReadCacheState();
}

const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/read_cache", read_cache_reset);
