/*
 * Keeps the current debug port and the pod's identity in one module-level state record that every
 * function here shares. select_port checks a port number, closes any open pod and opens the new
 * port according to its number range. open_interface then handles a USB pod: it resets the pod,
 * reads its identification, may start its application firmware, sends the send delay and prints
 * the detection line. The first successful contact also starts the firmware-update check.
 * interface_reset returns this state and the interface selection to their defaults and is
 * registered with the INTERFACES reset layer.
 */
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
// identify reads the four version bytes at one of these two addresses and checks the word at the
// top of the same 16 KB area (0x7FFE or 0xFFFE).
constexpr uint16_t UPDATE_IDENTIFICATION = 0x4058;
constexpr uint16_t BOOT_IDENTIFICATION = 0xC058;
constexpr uint16_t KEY_WORD = 0x7FFE;
constexpr uint16_t APPLICATION_START = 0x4000;
// A type code above this means the update area's identification is unusable, so contact_pod
// identifies the boot area instead; ERASED (255) always exceeds it.
constexpr uint8_t HIGHEST_KNOWN_TYPE = 16;
constexpr uint8_t ERASED = 255;

struct TInterfaceState {
    TPortKind port_kind = TPortKind::PARALLEL;
    uint32_t data_port = 0;  // the parallel port's I/O address, 0 for any other port
    bool selected = false;   // a port is selected and reachable
    uint16_t current_port = 0;
    // open_port is the port actually open; it can differ from current_port, which set_current_port
    // changes without opening anything.
    uint16_t open_port = 0;
    bool port_open = false;
    uint8_t usb_send_delay = 0;
    TInterfaceIdentity identity;
    // Cleared at the first contact that reaches the detection line, so the update check runs once
    // until interface_reset.
    bool update_check_pending = true;
};

TInterfaceState state;

bool parallel_port_open() {
    return state.selected && state.port_kind == TPortKind::PARALLEL;
}

bool fail_selection() {
    state.current_port = 0;
    state.data_port = 0;
    state.selected = false;
    return false;
}

bool open_card(uint16_t port) {
    // Ports 10..19 map to card regions 0..9; an unmapped card fails without changing any state.
    const TCardRegions regions = card_regions(port - 10);
    if (!regions.mapped()) {
        return false;
    }
    card_use_regions(regions);
    card_region4_write(CARD_LINES_AT_OPEN);
    card_region3_write(0xFFFF'FFFF);
    state.data_port = 0;
    state.selected = true;
    return true;
}

// The port kind and address of port p; false when p cannot be opened.
bool open_by_range(uint16_t port) {
    // The parallel range always answers true; selected records whether port_presence found an I/O
    // address.
    if (port <= 9) {
        state.port_kind = TPortKind::PARALLEL;
        state.data_port = port_presence(port);
        state.selected = state.data_port != 0;
        return true;
    }
    if (port <= 19) {
        state.port_kind = TPortKind::PCI_CARD;
        return open_card(port);
    }
    // Ports 20..39 open device index 0..19. selected is set before the open, and a failed open is
    // undone by fail_selection in select_port.
    if (port <= 39) {
        state.port_kind = TPortKind::USB_POD;
        state.data_port = 0;
        state.selected = true;
        return ftdi_open(port - 20);
    }
    // Serial and network kinds are recorded but never opened; numbers above 99 keep the previous
    // kind and also answer false.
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
    usb_put(POD_GROUP_MEMORY);
    usb_put(static_cast<uint8_t>(address >> 8));
    usb_put(static_cast<uint8_t>(address));
    usb_send(0x02);
    return usb_read_word();
}

// A version character as it may be shown: anything but a printable character becomes "?".
char shown(uint8_t c) {
    // Example: 0x35 shows as '5', while 0xFF read from erased flash shows as '?'.
    return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
}

// Reads four bytes at address as two words. w1's high byte is the type digit, and w2's two bytes
// are the version digits: '5','1','2' gives type 5, version 12 and text "512". The subtraction is
// unsigned, so erased 0xFF gives type 0xCF = 207.
void identify(uint16_t address) {
    usb_put(POD_GROUP_MEMORY);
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
    // If the top word of the same 16 KB area reads 0xFFFF, the area is taken as erased and the
    // identity becomes 255, 255, "XXX".
    if (read_pod_word(static_cast<uint16_t>((address & 0xC000) + 0x3FFE)) == 0xFFFF) {
        id = TInterfaceIdentity{ERASED, ERASED, "XXX"};
    }
}

void send_pod_command(uint8_t command) {
    usb_put(POD_GROUP_PORT);
    usb_send(command);
}

void contact_pod() {
    ftdi_reset();
    clock_sleep_us(POD_RESET_WAIT_US);
    identify(UPDATE_IDENTIFICATION);
    if (state.identity.type_code > HIGHEST_KNOWN_TYPE) {
        identify(BOOT_IDENTIFICATION);
    }
    // The application is started only if the key word's low byte (the block's last byte) equals
    // the checksum the pod reports and the application's first word is not 0xFFFF.
    const uint16_t key_word = read_pod_word(KEY_WORD);
    send_pod_command(POD_PORT_CHECKSUM);
    const uint8_t checksum = usb_read_byte();
    if ((key_word & 0xFF) == checksum && read_pod_word(APPLICATION_START) != 0xFFFF) {
        send_pod_command(POD_PORT_START_APPLICATION);
    }
    // The send delay is sent on every contact, whichever firmware is running.
    usb_put(POD_GROUP_PORT);
    usb_put(POD_PORT_SEND_DELAY);
    usb_send(state.usb_send_delay);
}

void start_update_check() {
    const TInterfaceIdentity& id = state.identity;
    // Example: type 5, version 12, text "512" gives version number 512 and text "5.12".
    check_for_firmware_update(program_dir() + "/" + POD_UPDATE_PATTERN,
                              id.type_code * 100 + id.firmware_version,
                              std::string(1, id.version_text[0]) + "." + id.version_text.substr(1));
}

}  // namespace

bool select_port(uint16_t port) {
    if (!ports_scanned()) {
        scan_ports();
    }
    // Port 0, numbers above MAX_PORT_NUMBER and ports the scan did not find clear only
    // current_port; an already open pod stays open.
    if (port == 0 || port > MAX_PORT_NUMBER || port_presence(port) == 0) {
        state.current_port = 0;
        return false;
    }
    // Selecting the open port again returns at once, so the pod is not closed and reopened.
    if (state.port_open && state.open_port == port && state.selected) {
        return true;
    }
    // Any open pod is closed before another port is tried, even if the new port then fails.
    ftdi_close();
    state.port_open = false;
    if (!open_by_range(port)) {
        return fail_selection();
    }
    state.current_port = port;
    // current_port is set for every port that opened, but open_port and port_open only when the
    // port is also selected.
    if (state.selected) {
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

bool port_selected() {
    return state.selected;
}

uint32_t data_port() {
    return state.data_port;
}

uint32_t status_port() {
    return parallel_port_open() ? state.data_port + 1 : 0;
}

uint32_t control_port() {
    return parallel_port_open() ? state.data_port + 2 : 0;
}

void open_interface() {
    // Set usable first, so a failure from an earlier exchange does not block this contact.
    set_link_ok(true);
    if (interface_kind() == TInterfaceKind::USB_POD) {
        contact_pod();
    }
    // The stand-alone programmer has no path here: nothing was contacted, so nothing can be
    // reported as detected.
    if (!link_ok() || interface_kind() == TInterfaceKind::STAND_ALONE) {
        print_line(COULD_NOT_CONTACT);
        return;
    }
    const std::string& text = state.identity.version_text;
    print_line(interface_name(state.identity.type_code) + "detected - Flash Version " + text[0] +
               "." + text.substr(1));
    // The flag is cleared before the check starts, so an open_interface call made from the check
    // or its update window does not start a second check.
    if (state.update_check_pending && link_ok()) {
        state.update_check_pending = false;
        start_update_check();
    }
}

void close_interface() {
    ftdi_close();
    state.port_open = false;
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
    interface_selection_reset();
    // The interface selection is reset first, then this module's state, including
    // update_check_pending; the transports are left alone.
    state = TInterfaceState{};
}

const TStateReset STATE_RESET(TResetLayer::INTERFACES, "interfaces/interface", interface_reset);
