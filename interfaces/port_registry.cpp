/*
 * Builds the table of present ports, indexed directly by port number, in one scan whose result
 * later calls only read. scan_ports fills it in a fixed order of priority: the system's parallel
 * ports, then key-store addresses for LPT slots still free, then the command-line address, then
 * PCI cards, USB pods and the serial ports. The scanned flag keeps that result until
 * invalidate_port_scan clears it. The LPT address values in the key store are read and written
 * here under names built by value_name.
 */
#include "interfaces/port_registry.h"

#include <string>

#include "platform/key_store.h"
#include "platform/state_reset.h"
#include "transports/ftdi.h"
#include "transports/wdusb.h"

namespace {

constexpr int FIRST_CARD_PORT = 10;
constexpr int FIRST_POD_PORT = 20;
constexpr int FIRST_SERIAL_PORT = 41;
constexpr int LAST_SERIAL_PORT = 44;

struct TPortRegistryState {
    // Index 0 is unused, so port p sits at index p.
    std::array<uint32_t, MAX_PORT_NUMBER + 1> presence{};
    std::array<bool, MAX_PORT_NUMBER + 1> from_registry{};
    std::array<TCardRegions, PCI_CARD_COUNT + 1> cards{};
    int parallel_found = 0;
    int pods_found = 0;
    bool scanned = false;
    bool command_line_address_set = false;
    uint32_t command_line_address = 0;
};

TPortRegistryState state;

std::string value_name(int n) {
    return "virtuallpt" + std::to_string(n);
}

// LPT1..LPT3 from the kernel's list, or from the second enumerator when it names none.
void find_system_lpt_ports() {
    qldrv_open_card(1);
    qldrv_enable_port_io();
    bool found = false;
    for (int n = 1; n <= BIOS_LPT_COUNT; ++n) {
        uint16_t address = 0;
        if (qldrv_bios_lpt_address(n, address) == QLDRV_SUCCESS && address != 0) {
            state.presence[n] = address;
            found = true;
        }
    }
    if (found) {
        return;
    }
    // The second enumerator's table is copied as it stands, zeros included, and only when the
    // kernel list named no port.
    std::array<uint16_t, BIOS_LPT_COUNT + 1> table{};
    if (vichw_read_lpt_addresses(table)) {
        for (int n = 1; n <= BIOS_LPT_COUNT; ++n) {
            state.presence[n] = table[n];
        }
    }
    vichw_close();
}

void fill_from_key_store() {
    for (int n = 1; n <= LPT_COUNT; ++n) {
        if (state.presence[n] != 0) {
            continue;
        }
        const uint32_t address = registry_lpt_address(n);
        if (address != 0) {
            state.presence[n] = address;
            state.from_registry[n] = true;
        }
    }
}

// The command-line address goes to the first of LPT1..LPT5 that is free or already holds it.
void file_command_line_address() {
    if (!state.command_line_address_set) {
        return;
    }
    const uint32_t address = state.command_line_address;
    for (int n = 1; n <= LPT_COUNT; ++n) {
        if (state.presence[n] == address) {
            return;
        }
        // Example: LPT1 holds 0x378 and LPT2 is free, so address 0x278 lands in LPT2 and is
        // written to the key store. If all five slots hold other addresses, it is not filed.
        if (state.presence[n] == 0) {
            state.presence[n] = address;
            state.from_registry[n] = true;
            store_registry_lpt_address(n, address);
            return;
        }
    }
}

void find_cards() {
    for (int card = 1; card <= PCI_CARD_COUNT; ++card) {
        if (qldrv_open_card(card) == QLDRV_SUCCESS) {
            // Card 1 is port 11; cards are marked with REMOTE_PORT_PRESENT, not an address.
            state.presence[FIRST_CARD_PORT + card] = REMOTE_PORT_PRESENT;
            state.cards[card] = qldrv_region_base();
        }
    }
}

void find_pods() {
    ftdi_enumerate();
    state.pods_found = ftdi_device_count();
    for (int pod = 1; pod <= state.pods_found; ++pod) {
        // Pod 1 of the D2XX list is port 21.
        state.presence[FIRST_POD_PORT + pod] = REMOTE_PORT_PRESENT;
    }
}

}  // namespace

void scan_ports() {
    if (state.scanned) {
        return;
    }
    state.scanned = true;
    // Closed before the pods are enumerated again.
    ftdi_close();
    state.presence.fill(0);
    state.from_registry.fill(false);
    state.cards.fill(TCardRegions{});
    state.parallel_found = state.pods_found = 0;
    find_system_lpt_ports();
    fill_from_key_store();
    file_command_line_address();
    find_cards();
    // Counted after the command-line address is filed, so that address is included; cards, at port
    // 11 and up, are not.
    for (int n = 1; n <= LPT_COUNT; ++n) {
        state.parallel_found += state.presence[n] != 0 ? 1 : 0;
    }
    find_pods();
    for (int port = FIRST_SERIAL_PORT; port <= LAST_SERIAL_PORT; ++port) {
        // Serial ports are marked present without probing.
        state.presence[port] = REMOTE_PORT_PRESENT;
    }
    if (!wdusb_load_attempted()) {
        wdusb_load();
    }
}

bool ports_scanned() {
    return state.scanned;
}

void invalidate_port_scan() {
    state.scanned = false;
}

uint32_t port_presence(int port) {
    return port >= 1 && port <= MAX_PORT_NUMBER ? state.presence[port] : 0;
}

bool port_from_registry(int port) {
    return port >= 1 && port <= MAX_PORT_NUMBER && state.from_registry[port];
}

TCardRegions card_regions(int card) {
    return card >= 1 && card <= PCI_CARD_COUNT ? state.cards[card] : TCardRegions{};
}

int parallel_ports_found() {
    return state.parallel_found;
}

int usb_pods_found() {
    return state.pods_found;
}

uint32_t registry_lpt_address(int n) {
    if (n < 1 || n > LPT_COUNT) {
        return 0;
    }
    // A value missing from the key store reads 0, the same as an empty slot.
    return key_store_read_integer(PARALLEL_PORT_KEY, value_name(n)).value_or(0);
}

void store_registry_lpt_address(int n, uint32_t address) {
    if (n >= 1 && n <= LPT_COUNT) {
        key_store_write_integer(PARALLEL_PORT_KEY, value_name(n), address);
    }
}

// Only recorded; it takes effect at the next scan, which after an earlier scan needs
// invalidate_port_scan first.
void set_command_line_lpt_address(uint32_t address) {
    state.command_line_address_set = true;
    state.command_line_address = address;
}

void port_registry_reset() {
    state = TPortRegistryState{};
}

const TStateReset STATE_RESET(TResetLayer::INTERFACES, "interfaces/port_registry",
                              port_registry_reset);
