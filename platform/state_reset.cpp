/*
 * Keeps the registered resets in one vector, sorted by layer and then module name as each
 * registrar inserts itself, so reset_all_state only walks it.
 */
#include "platform/state_reset.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

struct TRegisteredReset {
    TResetLayer layer;
    // Views the registrar's text without copying it, so that text must outlive the registry, as
    // string literals do.
    std::string_view module;
    void (*reset)();
};

std::vector<TRegisteredReset>& registry() {
    static std::vector<TRegisteredReset> resets;
    return resets;
}

bool runs_before(const TRegisteredReset& a, const TRegisteredReset& b) {
    return std::tie(a.layer, a.module) < std::tie(b.layer, b.module);
}

}  // namespace

TStateReset::TStateReset(TResetLayer layer, const char* module, void (*reset)()) {
    auto& resets = registry();
    const TRegisteredReset entry{layer, module, reset};
    // upper_bound places an entry after equal ones, so duplicates keep their registration order.
    resets.insert(std::upper_bound(resets.begin(), resets.end(), entry, runs_before), entry);
}

void reset_all_state() {
    for (const TRegisteredReset& entry : registry()) {
        entry.reset();
    }
}
