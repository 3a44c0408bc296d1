/*
 * Loads and saves the connection settings as keys of the desktop file. Some values are pushed
 * straight into the interface code through its setters instead of being kept here. On load, a
 * value that does not fit its variable or list falls back to a default. On save, every key is
 * written and the file is then flushed once.
 */
#include "interfaces/connection_settings.h"

#include <limits>

#include "interfaces/interface.h"
#include "platform/state_reset.h"
#include "shell/desktop.h"

namespace {

constexpr const char* SECTION = "STARTUP";
constexpr const char* PORT_SECTION = "PORT";
constexpr int32_t PCI_CLOCK_HZ = 33'000'000;
constexpr int32_t USB_CLOCK_HZ = 1'000'000;

TConnectionSettings settings;

int32_t read_key(const char* key, int32_t def, bool flush_first = false) {
    return ini_read_integer(DESKTOP_FILE, SECTION, key, def, flush_first);
}

// A stored value that does not fit its variable reads as the default.
template <typename T>
T read_fitting(const char* key, T def, bool flush_first = false) {
    // A RESET_DELAY of 70000 does not fit uint16_t, so it reads as the default.
    const int32_t value = read_key(key, def, flush_first);
    const bool fits =
        value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
    return fits ? static_cast<T>(value) : def;
}

int32_t read_index(const char* key, int32_t def, std::size_t count) {
    const int32_t value = read_key(key, def);
    // Outside 0..count-1 the answer is 0, not def.
    return value >= 0 && static_cast<std::size_t>(value) < count ? value : 0;
}

void write_key(const char* key, int32_t value) {
    ini_write_integer(DESKTOP_FILE, SECTION, key, value, false);
}

std::string clock_text(int n, int32_t hz) {
    return " " + std::to_string(n) + "  -  BDM CLOCK FREQ  =  " + std::to_string(hz) + " Hz";
}

}  // namespace

TConnectionSettings& connection_settings() {
    return settings;
}

void load_connection_settings() {
    // Only this first read passes flush_first; the later reads do not.
    settings.io_delay_count = read_fitting<uint16_t>("IO_DELAY_CNT", 0, true);
    settings.pci_delay = read_key("PCI_DELAY", 2);
    // The current delay serves as the default, so an absent or unfitting key keeps it.
    set_usb_send_delay(read_fitting<uint8_t>("usbserravo_send_delay", usb_send_delay()));
    settings.reset_delay_ms = read_fitting<uint16_t>("RESET_DELAY", settings.reset_delay_ms);
    settings.port = read_fitting<uint16_t>("PORT", 1);
    set_current_port(settings.port);
    const int32_t selection = read_key("interface_selection", 1);
    // A selection outside INTERFACE_LIST falls back to 1, not 0.
    set_interface_selection(
        selection >= 0 && static_cast<std::size_t>(selection) < INTERFACE_LIST.size() ? selection
                                                                                      : 1);
    settings.show_dialog = read_key("SHOWDIALOG", 1) != 0;
    settings.cpu_target_type = read_index("CPUTARGETTYPE", 0, CPU_TARGET_LIST.size());
    settings.network_address = ini_read_string(DESKTOP_FILE, PORT_SECTION, "IP", "", false);
}

void save_connection_settings() {
    write_key("IO_DELAY_CNT", settings.io_delay_count);
    write_key("PCI_DELAY", settings.pci_delay);
    write_key("usbserravo_send_delay", usb_send_delay());
    write_key("RESET_DELAY", settings.reset_delay_ms);
    write_key("PORT", settings.port);
    write_key("interface_selection", interface_selection());
    write_key("SHOWDIALOG", settings.show_dialog ? 1 : 0);
    write_key("CPUTARGETTYPE", settings.cpu_target_type);
    ini_write_string(DESKTOP_FILE, PORT_SECTION, "IP", settings.network_address, false);
    // The writes above pass false, and this single flush follows them.
    ini_flush(DESKTOP_FILE);
}

std::string pci_clock_text(int n) {
    // n = 0 gives 33 000 000 / 5 = 6 600 000 Hz; n = 31 gives 33 000 000 / 67 = 492 537 Hz.
    return clock_text(n, PCI_CLOCK_HZ / (2 * n + 5));
}

std::string usb_clock_text(int n) {
    // Adding half the divisor rounds to the nearest value: n = 5 gives 1 000 003 / 6 = 166 667 Hz,
    // where plain division gives 166 666.
    return clock_text(n, (USB_CLOCK_HZ + (n + 1) / 2) / (n + 1));
}

void connection_settings_reset() {
    settings = TConnectionSettings{};
}

const TStateReset STATE_RESET(TResetLayer::INTERFACES, "interfaces/connection_settings",
                              connection_settings_reset);
