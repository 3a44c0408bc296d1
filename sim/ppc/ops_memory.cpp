// Loads and stores. A faulting access leaves every register as it was. Update forms with rA = 0
// (and loads with rA = rD) are invalid forms and raise an illegal-instruction exception.
#include <array>

#include "sim/ppc/ppc_ops.h"

namespace {

using namespace ppc_field;

struct TAccess {
    unsigned size;
    bool store;
    bool sign_extend;
};

// D-form opcodes 32..45 and X-form extended opcodes 23 + 32k share one order: pairs of
// (plain, with update) for lwz, lbz, stw, stb, lhz, lha, sth.
constexpr std::array<TAccess, 7> ACCESSES = {{
    {4, false, false},  // lwz
    {1, false, false},  // lbz
    {4, true, false},   // stw
    {1, true, false},   // stb
    {2, false, false},  // lhz
    {2, false, true},   // lha
    {2, true, false},   // sth
}};

bool invalid_update(uint32_t w, bool store) {
    return ra(w) == 0 || (!store && ra(w) == rd(w));
}

bool perform(TPpcCore& c, uint32_t w, unsigned index, uint32_t ea) {
    TPpcState& s = TPpcOps::state(c);
    const TAccess& access = ACCESSES[index >> 1];
    const bool update = (index & 1) != 0;
    if (update && invalid_update(w, access.store)) {
        return TPpcOps::raise_program(c, TPpcProgramCause::ILLEGAL);
    }
    if (access.store) {
        if (!TPpcOps::store(c, ea, access.size, s.gpr[rd(w)])) {
            return false;
        }
    } else {
        uint32_t value;
        if (!TPpcOps::load(c, ea, access.size, value)) {
            return false;
        }
        s.gpr[rd(w)] =
            access.sign_extend ? static_cast<uint32_t>(static_cast<int16_t>(value)) : value;
    }
    if (update) {
        s.gpr[ra(w)] = ea;
    }
    return true;
}

uint32_t reverse_bytes(uint32_t value, unsigned size) {
    return size == 4 ? __builtin_bswap32(value) : ((value & 0xFF) << 8 | (value >> 8 & 0xFF));
}

// lmw and stmw: word-aligned, and for lmw rA must not be among the registers loaded.
bool check_multiple(TPpcCore& c, uint32_t w, uint32_t ea, bool store) {
    if (!store && ra(w) >= rd(w)) {
        return TPpcOps::raise_program(c, TPpcProgramCause::ILLEGAL);
    }
    if ((ea & 3) != 0) {
        return TPpcOps::raise_data(c, TPpcExceptionKind::ALIGNMENT, ea, store);
    }
    return true;
}

}  // namespace

namespace ppc_ops {

bool load_store(TPpcCore& c, uint32_t w) {
    const TPpcState& s = TPpcOps::state(c);
    return perform(c, w, (w >> 26) - 32, base_or_zero(s, w) + simm(w));
}

bool load_store_indexed(TPpcCore& c, uint32_t w) {
    const TPpcState& s = TPpcOps::state(c);
    return perform(c, w, (xo(w) - 23) / 32, base_or_zero(s, w) + s.gpr[rb(w)]);
}

bool byte_reversed(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t ea = base_or_zero(s, w) + s.gpr[rb(w)];
    const unsigned x = xo(w);
    const unsigned size = (x == 534 || x == 662) ? 4 : 2;
    if (x == 662 || x == 918) {  // stwbrx, sthbrx
        return TPpcOps::store(c, ea, size, reverse_bytes(s.gpr[rd(w)], size));
    }
    uint32_t value;
    if (!TPpcOps::load(c, ea, size, value)) {
        return false;
    }
    s.gpr[rd(w)] = reverse_bytes(value, size);
    return true;
}

bool lmw(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t ea = base_or_zero(s, w) + simm(w);
    if (!check_multiple(c, w, ea, false)) {
        return false;
    }
    std::array<uint32_t, 32> loaded{};
    for (unsigned r = rd(w); r < 32; ++r) {
        if (!TPpcOps::load(c, ea + 4 * (r - rd(w)), 4, loaded[r])) {
            return false;
        }
    }
    for (unsigned r = rd(w); r < 32; ++r) {
        s.gpr[r] = loaded[r];
    }
    return true;
}

bool stmw(TPpcCore& c, uint32_t w) {
    const TPpcState& s = TPpcOps::state(c);
    const uint32_t ea = base_or_zero(s, w) + simm(w);
    if (!check_multiple(c, w, ea, true)) {
        return false;
    }
    for (unsigned r = rd(w); r < 32; ++r) {
        if (!TPpcOps::store(c, ea + 4 * (r - rd(w)), 4, s.gpr[r])) {
            return false;
        }
    }
    return true;
}

}  // namespace ppc_ops
