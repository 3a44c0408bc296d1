// Load-and-reserve and store-conditional, the string loads and stores, the cache-block hints and
// the floating-point instructions of a core without a floating-point unit.
#include <array>

#include "sim/ppc/ppc_ops.h"

namespace {

using namespace ppc_field;

constexpr unsigned XO_LSWX = 533;
constexpr unsigned XO_STSWX = 661;
constexpr uint32_t XER_BYTE_COUNT = 0x7F;
constexpr uint32_t CR_EQ = 2;

// X-form address: (rA|0) + rB.
uint32_t indexed_address(const TPpcState& s, uint32_t w) {
    return base_or_zero(s, w) + s.gpr[rb(w)];
}

// The string instructions' address and byte count: lswi/stswi take (rA|0) and NB (0 means 32),
// lswx/stswx (rA|0) + rB and XER[25:31].
struct TStringAccess {
    uint32_t ea;
    unsigned count;
};

TStringAccess string_access(const TPpcState& s, uint32_t w) {
    const unsigned x = xo(w);
    if (x == XO_LSWX || x == XO_STSWX) {
        return {indexed_address(s, w), s.xer & XER_BYTE_COUNT};
    }
    const unsigned nb = rb(w);
    return {base_or_zero(s, w), nb == 0 ? 32u : nb};
}

// Whether register r is among the registers a string of `count` bytes from rD fills.
bool in_string_range(unsigned first, unsigned count, unsigned r) {
    const unsigned registers = (count + 3) / 4;
    return (r - first) % 32 < registers;
}

bool word_aligned(TPpcCore& c, uint32_t ea, bool store) {
    if ((ea & 3) != 0) {
        return TPpcOps::raise_data(c, TPpcExceptionKind::ALIGNMENT, ea, store);
    }
    return true;
}

}  // namespace

namespace ppc_ops {

bool lwarx(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t ea = indexed_address(s, w);
    uint32_t value;
    if (!word_aligned(c, ea, false) || !TPpcOps::load(c, ea, 4, value)) {
        return false;
    }
    s.gpr[rd(w)] = value;
    TPpcOps::reserve(c, ea);
    return true;
}

bool stwcx(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const uint32_t ea = indexed_address(s, w);
    if (!word_aligned(c, ea, true)) {
        return false;
    }
    const bool held = TPpcOps::take_reservation(c, ea);
    if (held && !TPpcOps::store(c, ea, 4, s.gpr[rd(w)])) {
        return false;
    }
    ppc_cr::set_field(s, 0, (held ? CR_EQ : 0) | ((s.xer & PPC_XER_SO) != 0 ? 1 : 0));
    return true;
}

bool load_string(TPpcCore& c, uint32_t w) {
    TPpcState& s = TPpcOps::state(c);
    const TStringAccess access = string_access(s, w);
    if (access.count == 0) {
        return true;
    }
    const unsigned first = rd(w);
    const bool indexed = xo(w) == XO_LSWX;
    if (in_string_range(first, access.count, ra(w)) ||
        (indexed && in_string_range(first, access.count, rb(w)))) {
        return TPpcOps::raise_program(c, TPpcProgramCause::ILLEGAL);
    }
    std::array<uint8_t, XER_BYTE_COUNT + 1> bytes{};
    for (unsigned i = 0; i < access.count; ++i) {
        uint32_t byte;
        if (!TPpcOps::load(c, access.ea + i, 1, byte)) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(byte);
    }
    // Whole registers, the last one padded with zero bytes.
    for (unsigned i = 0; i < access.count; i += 4) {
        uint32_t value = 0;
        for (unsigned k = 0; k < 4; ++k) {
            value = value << 8 | bytes[i + k];
        }
        s.gpr[(first + i / 4) % 32] = value;
    }
    return true;
}

bool store_string(TPpcCore& c, uint32_t w) {
    const TPpcState& s = TPpcOps::state(c);
    const TStringAccess access = string_access(s, w);
    for (unsigned i = 0; i < access.count; ++i) {
        const uint32_t value = s.gpr[(rd(w) + i / 4) % 32];
        if (!TPpcOps::store(c, access.ea + i, 1, value >> (24 - 8 * (i % 4)))) {
            return false;
        }
    }
    return true;
}

bool cache_hint(TPpcCore&, uint32_t) {
    return true;
}

bool floating_point(TPpcCore& c, uint32_t) {
    return TPpcOps::raise_floating_point_unavailable(c);
}

}  // namespace ppc_ops
