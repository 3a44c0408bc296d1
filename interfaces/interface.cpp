#include "interfaces/interface.h"

#include "interfaces/firmware_update.h"
#include "interfaces/pod_link.h"
#include "interfaces/port_registry.h"
#include "platform/clock.h"
#include "platform/program_path.h"
#include "platform/state_reset.h"
#include "shell/output.h"
#include "transports/ftdi.h"

namespace {

constexpr uint64_t POD_RESET_WAIT_US = 200'000;
constexpr uint16_t UPDATE_IDENTIFICATION = 0x4058;
constexpr uint16_t BOOT_IDENTIFICATION = 0xC058;
constexpr uint16_t KEY_WORD = 0x7FFE;
constexpr uint16_t APPLICATION_START = 0x4000;
constexpr uint8_t HIGHEST_KNOWN_TYPE = 16;
constexpr uint8_t ERASED = 255;
constexpr uint8_t CARD_CONTROL_XOR = 0x0B;
constexpr uint32_t MIN_PORT_ADDRESS = 65;

struct TInterfaceState {
    int interface_selection = 1;
    TPortKind port_kind = TPortKind::PARALLEL;
    uint32_t data_port = 0;
    uint16_t current_port = 0;
    uint16_t open_port = 0;
    bool port_open = false;
    uint8_t data_shadow = 0;
    bool data_written = false;
    uint8_t control_shadow = 0;
    bool control_written = false;
    uint32_t card_lines = 0;  // the card's region-4 line word as last written
    uint8_t usb_send_delay = 0;
    TInterfaceIdentity identity;
    bool update_check_pending = true;
};

TInterfaceState state;

bool fail_selection() {
    state.current_port = 0;
    state.data_port = 0;
    return false;
}

bool open_card(uint16_t port) {
    const TCardRegions regions = card_regions(port - 10);
    if (!regions.mapped()) {
        return false;
    }
    card_use_regions(regions);
    state.card_lines = 0xFF;
    card_region4_write(state.card_lines);
    card_region3_write(0xFFFF'FFFF);
    state.data_port = REMOTE_DATA_PORT;
    return true;
}

// The port kind and address of port p; false when p cannot be opened.
bool open_by_range(uint16_t port) {
    if (port <= 9) {
        state.port_kind = TPortKind::PARALLEL;
        state.data_port = port_presence(port);
        return true;
    }
    if (port <= 19) {
        state.port_kind = TPortKind::PCI_CARD;
        return open_card(port);
    }
    if (port <= 39) {
        state.port_kind = TPortKind::USB_POD;
        state.data_port = REMOTE_DATA_PORT;
        return ftdi_open(port - 20);
    }
    if (port <= 59) {
        state.port_kind = TPortKind::SERIAL;
    } else if (port <= 99) {
        state.port_kind = TPortKind::NETWORK;
    }
    return false;
}

// One word of the pod's memory; unlike usb_read_memory_word a lost link does not end the script
// (open_interface reports it with its own line).
uint16_t read_pod_word(uint16_t address) {
    usb_put(0x04);
    usb_put(static_cast<uint8_t>(address >> 8));
    usb_put(static_cast<uint8_t>(address));
    usb_send(0x02);
    return usb_read_word();
}

// A version character as it may be shown: anything but a printable character becomes "?".
char shown(uint8_t c) {
    return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
}

void identify(uint16_t address) {
    usb_put(0x04);
    usb_put(static_cast<uint8_t>(address >> 8));
    usb_put(static_cast<uint8_t>(address));
    usb_send(0x04);
    const uint16_t w1 = usb_read_word();
    const uint16_t w2 = usb_read_word();
    const uint8_t w1_high = static_cast<uint8_t>(w1 >> 8);
    const uint8_t w2_high = static_cast<uint8_t>(w2 >> 8);
    const uint8_t w2_low = static_cast<uint8_t>(w2);
    TInterfaceIdentity& id = state.identity;
    id.type_code = static_cast<uint8_t>(w1_high - 0x30);
    id.version_text = {shown(w1_high), shown(w2_high), shown(w2_low)};
    id.firmware_version = static_cast<uint8_t>((w2_high - 0x30) * 10 + (w2_low - 0x30));
    if (read_pod_word(static_cast<uint16_t>((address & 0xC000) + 0x3FFE)) == 0xFFFF) {
        id = TInterfaceIdentity{ERASED, ERASED, "XXX"};
    }
}

void send_pod_command(uint8_t command) {
    usb_put(0x07);
    usb_send(command);
}

void contact_pod() {
    ftdi_reset();
    clock_sleep_us(POD_RESET_WAIT_US);
    identify(UPDATE_IDENTIFICATION);
    if (state.identity.type_code > HIGHEST_KNOWN_TYPE) {
        identify(BOOT_IDENTIFICATION);
    }
    const uint16_t key_word = read_pod_word(KEY_WORD);
    send_pod_command(0x95);
    const uint8_t checksum = usb_read_byte();
    if ((key_word & 0xFF) == checksum && read_pod_word(APPLICATION_START) != 0xFFFF) {
        send_pod_command(0x90);
    }
    usb_put(0x07);
    usb_put(0x0A);
    usb_send(state.usb_send_delay);
}

void start_update_check() {
    const TInterfaceIdentity& id = state.identity;
    check_for_firmware_update(program_dir() + "/" + POD_UPDATE_PATTERN,
                              id.type_code * 100 + id.firmware_version,
                              std::string(1, id.version_text[0]) + "." + id.version_text.substr(1));
}

// The card's line word: data in bits 7-0, the control byte XOR 0x0B in bits 15-8.
void write_card_lines(bool data, uint8_t value) {
    uint32_t& lines = state.card_lines;
    lines =
        data ? (lines & ~0xFFu) | value
             : (lines & ~0xFF00u) | (uint32_t{static_cast<uint8_t>(value ^ CARD_CONTROL_XOR)} << 8);
    card_region4_write(lines);
}

uint8_t pod_status() {
    if (!state.data_written || !link_ok()) {
        return 0xFF;
    }
    send_pod_command(0x00);
    const uint8_t c = static_cast<uint8_t>(usb_read_word());
    const bool loop_out = (state.data_shadow & 0x10) != 0;
    return loop_out ? static_cast<uint8_t>(c & ~0x20) : static_cast<uint8_t>(c | 0x20);
}

uint8_t card_status() {
    const uint32_t r = card_region4_read();
    const uint8_t lines = static_cast<uint8_t>(((r >> 28) << 4) | (((r >> 21) & 1) << 3));
    return lines ^ 0x80;
}

}  // namespace

int interface_selection() {
    return state.interface_selection;
}

void set_interface_selection(int selection) {
    state.interface_selection = selection;
}

int interface_kind() {
    const int selection = state.interface_selection;
    return selection <= 0 ? 0 : (selection == 1 ? 1 : 2);
}

uint8_t port_class_mask() {
    static constexpr uint8_t MASKS[] = {0x03, 0x04, 0x08, 0x10, 0x20};
    const int selection = state.interface_selection;
    return selection >= 0 && selection <= 4 ? MASKS[selection] : 0;
}

bool select_port(uint16_t port) {
    if (!ports_scanned()) {
        scan_ports();
    }
    if (port == 0 || port > MAX_PORT_NUMBER || port_presence(port) == 0) {
        state.current_port = 0;
        return false;
    }
    if (state.port_open && state.open_port == port && state.data_port != 0) {
        return true;
    }
    ftdi_close();
    state.port_open = false;
    state.data_written = state.control_written = false;
    if (!open_by_range(port)) {
        return fail_selection();
    }
    state.current_port = port;
    if (state.data_port != 0) {
        state.open_port = port;
        state.port_open = true;
    }
    return true;
}

uint16_t current_port() {
    return state.current_port;
}

void set_current_port(uint16_t port) {
    state.current_port = port;
}

TPortKind port_kind() {
    return state.port_kind;
}

uint32_t data_port() {
    return state.data_port;
}

uint32_t status_port() {
    return state.data_port == 0 ? 0 : state.data_port + 1;
}

uint32_t control_port() {
    return state.data_port == 0 ? 0 : state.data_port + 2;
}

void open_interface() {
    set_link_ok(true);
    if (interface_kind() == 1) {
        contact_pod();
    }
    // The stand-alone programmer (kind 2) has no path here: nothing was contacted, so nothing can
    // be reported as detected.
    if (!link_ok() || interface_kind() == 2) {
        print_line(COULD_NOT_CONTACT);
        return;
    }
    const std::string& text = state.identity.version_text;
    print_line(interface_name(state.identity.type_code) + "detected - Flash Version " + text[0] +
               "." + text.substr(1));
    if (state.update_check_pending && link_ok()) {
        state.update_check_pending = false;
        start_update_check();
    }
}

void close_interface() {
    ftdi_close();
    state.port_open = false;
}

void remote_port_write(uint32_t port, uint8_t value) {
    if (port < MIN_PORT_ADDRESS || port == REMOTE_STATUS_PORT) {
        return;
    }
    if (port != REMOTE_DATA_PORT && port != REMOTE_CONTROL_PORT) {
        port_register_write(static_cast<uint16_t>(port), value);
        return;
    }
    const bool data = port == REMOTE_DATA_PORT;
    (data ? state.data_shadow : state.control_shadow) = value;
    (data ? state.data_written : state.control_written) = true;
    if (state.port_kind == TPortKind::PCI_CARD) {
        write_card_lines(data, value);
    } else if (data && interface_kind() == 1) {
        usb_put(0x07);
        usb_put(0x01);
        usb_send(value);
    }
}

uint8_t remote_port_read(uint32_t port) {
    if (port < MIN_PORT_ADDRESS) {
        return 0xFF;
    }
    switch (port) {
        case REMOTE_DATA_PORT:
            return state.data_written ? state.data_shadow : 0xFF;
        case REMOTE_CONTROL_PORT:
            return state.control_written ? state.control_shadow : 0xFF;
        case REMOTE_STATUS_PORT:
            return state.port_kind == TPortKind::PCI_CARD ? card_status() : pod_status();
        default:
            return port_register_read(static_cast<uint16_t>(port));
    }
}

const TInterfaceIdentity& interface_identity() {
    return state.identity;
}

std::string interface_name(uint8_t type_code) {
    switch (type_code) {
        case 2:
            return "TETHER12 ";
        case 3:
            return "TETHER12HS ";
        case 4:
            return "BDM SERRAVO ";
        case 5:
            return "USB-SV-PPCBDM ";
        case 6:
            return "ZEPHLON PRO ";
        case 7:
            return "ZEPHLON MAX ";
        default:
            return "Quorlan Interface ";
    }
}

uint8_t usb_send_delay() {
    return state.usb_send_delay;
}

void set_usb_send_delay(uint8_t delay) {
    state.usb_send_delay = delay;
}

void interface_reset() {
    state = TInterfaceState{};
}

const TStateReset STATE_RESET(TResetLayer::INTERFACES, "interfaces/interface", interface_reset);
