/*
 * Turns the program's command-line words into link settings and a script, then opens the port and
 * connects to the target. process_command_line looks up the help file, loads the stored connection
 * choice, clears the module's S-record selection and calls scan_command_line. That scan passes
 * each word in order through scan_parameter, which tries one-character flags, port names,
 * INTERFACE=/PORT= and valued options, and takes any other word as a script file. After the loop
 * it opens prog.cfg when no script was named and checks PORT= against the interface. The settings
 * are then applied and the port selected before connect_target runs; every failure ends the script
 * through halt_script.
 */
#include "commands/command_line.h"

#include <cstdint>

#include "chip/algorithm_file.h"
#include "commands/command_table.h"
#include "commands/module_state.h"
#include "commands/script.h"
#include "image/range_check.h"
#include "platform/program_path.h"
#include "platform/state_reset.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/run_log.h"
#include "shell/text.h"

namespace {

constexpr const char* INVALID_PARAMETER = "Error - Invalid command line parameter.";
constexpr std::size_t PORT_TEXT_LENGTH = 100;
constexpr int NETWORK_PORT = 61;

// help_file is set on each process_command_line; it is empty when locate_file does not find the
// file.
struct TCommandLineState {
    std::string help_file;
};

TCommandLineState state;

// The working state of one scan; i is the 0-based index of the current parameter.
struct TScan {
    explicit TScan(const std::vector<std::string>& given) : parameters(given) {}

    const std::vector<std::string>& parameters;
    std::size_t i = 0;
    TLinkSettings link;
    bool script_named = false;
    bool interface_given = false;
    int interface_value = 0;
    bool port_given = false;
    std::string port_text;

    bool has_current() const { return i < parameters.size(); }
    const std::string& p() const { return parameters[i]; }
    // The upper-case copy is used for parameter names; p keeps the given case for file names and
    // digits.
    std::string u() const { return upper_case(p()); }
};

[[noreturn]] void fail(const std::string& message, int32_t code) {
    print_line(message);
    halt_script(code);
}

bool in_range(char c, char low, char high) {
    return c >= low && c <= high;
}

// "<prefix><digit>" with the digit in low..high, checked on the upper-case and the given form.
bool prefixed_digit(const std::string& u, const std::string& p, const char* prefix, char high) {
    // Only the prefix and the fourth character are checked: "usb3" gives u "USB3" and p[3] '3'.
    return u.size() >= 4 && u.starts_with(prefix) && in_range(p[3], '1', high);
}

void set_port(TScan& scan, int port, int interface_selection) {
    scan.link.current_port = static_cast<uint16_t>(port);
    scan.link.interface_selection = interface_selection;
}

// A one-character word is only ever one of these flags; any other character ends with the
// parameter error, even when a file of that name exists.
void scan_one_character(TScan& scan) {
    const char c = upcase_char(scan.p()[0]);
    if (c == '!') {
        set_keep_open_on_error(true);
    } else if (in_range(c, '1', '8')) {
        set_port(scan, c - '0', 0);
    } else if (c == '?') {
        set_keep_open_always(true);
    } else if (c == 'V') {
        scan.link.skip_range_check = true;
    } else {
        fail(INVALID_PARAMETER, ERROR_COMMAND_LINE_PARAMETER);
    }
}

// Moves to the value of a parameter that takes one and converts it; a missing or unconvertible
// value ends with error 42 and `message`.
template <typename T>
T read_value(TScan& scan, bool (*convert)(const std::string&, T&), const std::string& message) {
    // At the end of the list has_current is false, so a trailing FREQ without a value ends with
    // the message as a bad value does.
    ++scan.i;
    T value{};
    if (!scan.has_current() || !convert(scan.p(), value)) {
        fail(message, ERROR_COMMAND_LINE_VALUE);
    }
    return value;
}

void scan_lpt_address(TScan& scan) {
    ++scan.i;
    const std::string text = scan.has_current() ? scan.p() : std::string();
    int32_t value = 0;
    // The value is always read as hexadecimal: "378" and "$378" parse alike.
    if (!scan.has_current() || !parse_long(text.starts_with('$') ? text : "$" + text, value)) {
        fail("Error in lptport address on command line.(" + text + ")", ERROR_COMMAND_LINE_VALUE);
    }
    // Port 1 stays when lpt_port_for_address answers 0.
    set_port(scan, 1, 0);
    const int lpt = lpt_port_for_address(static_cast<uint32_t>(value));
    if (lpt != 0) {
        scan.link.current_port = static_cast<uint16_t>(lpt);
    }
}

void give_interface(TScan& scan, int value) {
    scan.interface_given = true;
    scan.interface_value = value;
}

// The parameters below are tried in turn and the first that matches decides. A value taken by
// LPTADDR, FREQ and the like is a number, so it never matches another parameter's name.

// NOSORT and the port parameters; true when the current parameter is one of them.
bool scan_port(TScan& scan) {
    // Port numbers by kind: LPTn gives n, PCIn gives 10+n, USBn gives 20+n with interface
    // selection 1; "PCI3" gives 13. port_name maps them back.
    const std::string u = scan.u();
    const std::string& p = scan.p();
    if (u == "NOSORT") {
        scan.link.sort_enabled = false;
    } else if (prefixed_digit(u, p, "LPT", '8')) {
        set_port(scan, p[3] - '0', 0);
    } else if (u == "LPTADDR") {
        scan_lpt_address(scan);
    } else if (prefixed_digit(u, p, "PCI", '9')) {
        set_port(scan, 10 + (p[3] - '0'), 0);
    } else if (prefixed_digit(u, p, "USB", '9')) {
        set_port(scan, 20 + (p[3] - '0'), 1);
    } else {
        return false;
    }
    return true;
}

// INTERFACE= and PORT=, checked against each other once the scan is over.
bool scan_interface(TScan& scan) {
    // Matched by prefix, so text after the name is accepted. BDMSERRAVO and TETHER12 both give 0,
    // and the value is checked against PORT= only after the scan.
    static const struct {
        const char* prefix;
        int value;
    } INTERFACES[] = {{"INTERFACE=BDMSERRAVO", 0},
                      {"INTERFACE=TETHER12", 0},
                      {"INTERFACE=USBSERRAVO", 1},
                      {"INTERFACE=ZEPHLONPRO", 4}};
    const std::string u = scan.u();
    for (const auto& interface : INTERFACES) {
        if (u.starts_with(interface.prefix)) {
            give_interface(scan, interface.value);
            return true;
        }
    }
    if (!u.starts_with("PORT=")) {
        return false;
    }
    scan.port_given = true;
    // Kept upper-case and at most 100 characters, so the COM and USB tests in
    // fit_port_to_interface see upper case.
    scan.port_text = u.substr(5, PORT_TEXT_LENGTH);
    return true;
}

// FREQ, HIDEAPP and the connection tuning parameters, each taking the next parameter as its value.
bool scan_values(TScan& scan) {
    const std::string u = scan.u();
    TLinkSettings& link = scan.link;
    if (u == "FREQ") {
        link.bus_frequency_hz =
            read_value<int32_t>(scan, parse_long, "Error in frequency on command line.");
    } else if (u == "PCI_DELAY") {
        link.pci_clock_divider =
            read_value<int32_t>(scan, parse_long, "Error in pci_delay number on command line.");
    } else if (u == "IO_DELAY_CNT") {
        link.io_delay_count =
            read_value<uint16_t>(scan, parse_word, "Error in io_delay_cnt number on command line.");
    } else if (u == "RESET_DELAY") {
        link.reset_delay_ms =
            read_value<uint16_t>(scan, parse_word, "Error in reset_delay number on command line.");
    } else {
        // HIDEAPP is accepted here but takes no value and changes no setting.
        return u == "HIDEAPP";
    }
    return true;
}

void open_script(const std::string& name) {
    preprocess_script(name);
    script_open(name);
    run_log_set_script(name);
}

void scan_parameter(TScan& scan) {
    if (scan.p().size() == 1) {
        scan_one_character(scan);
        return;
    }
    if (scan_port(scan) || scan_interface(scan) || scan_values(scan)) {
        return;
    }
    // A word that matched nothing must name an existing file; it becomes the script.
    if (!file_exists_plain(scan.p())) {
        fail(INVALID_PARAMETER, ERROR_COMMAND_LINE_PARAMETER);
    }
    open_script(scan.p());
    scan.script_named = true;
}

void open_default_script() {
    const std::string name = program_dir() + "/" + DEFAULT_SCRIPT_NAME;
    if (!file_exists_plain(name)) {
        print_line("");
        fail("Configuration file not specified and file prog.cfg does not exist.", ERROR_NO_SCRIPT);
    }
    open_script(name);
}

// PORT= without INTERFACE=: the interface follows from the port text, when it tells one.
void derive_interface(TScan& scan) {
    // "1".."4" gives 0, "COM…" gives 2 and text with a dot gives 3. Other text gives no interface,
    // so resolve_port_and_interface skips the check and the port chosen so far stays.
    const std::string& text = scan.port_text;
    if (text.size() == 1 && in_range(text[0], '1', '4')) {
        give_interface(scan, 0);
    } else if (text.starts_with("COM")) {
        give_interface(scan, 2);
    } else if (text.find('.') != std::string::npos) {
        give_interface(scan, 3);
    }
}

// The port text must fit the interface value; true when it did.
bool fit_port_to_interface(TScan& scan) {
    // Traces: interface 1 with "USB2" gives port 22, selection 1; interface 4 with "USB2" gives
    // 102, selection 4; interface 0 needs "1".."4"; COMn gives 40+n, selection 2, for interfaces
    // other than 0 and 1; dotted text gives port 61, selection 3, and keeps the address.
    const std::string& text = scan.port_text;
    const bool four = text.size() == 4;
    if (scan.interface_value == 0) {
        const bool fits = text.size() == 1 && in_range(text[0], '1', '4');
        if (fits) {
            set_port(scan, text[0] - '0', 0);
        }
        return fits;
    }
    if (four && text.starts_with("USB") && in_range(text[3], '1', '9')) {
        set_port(scan, (scan.interface_value == 1 ? 20 : 100) + (text[3] - '0'),
                 scan.interface_value == 1 ? 1 : 4);
        return true;
    }
    if (scan.interface_value == 1) {
        return false;
    }
    if (four && text.starts_with("COM") && in_range(text[3], '1', '9')) {
        set_port(scan, 40 + (text[3] - '0'), 2);
        return true;
    }
    if (text.find('.') != std::string::npos) {
        set_port(scan, NETWORK_PORT, 3);
        scan.link.network_address = text;
        return true;
    }
    return false;
}

// This runs after every word is scanned, so INTERFACE= and PORT= may come in either order, and a
// fitting PORT= replaces any earlier LPTn or digit.
void resolve_port_and_interface(TScan& scan) {
    if (!scan.port_given) {
        return;
    }
    if (!scan.interface_given) {
        derive_interface(scan);
    }
    if (scan.interface_given && !fit_port_to_interface(scan)) {
        fail("Error in Port/Interface settings on commandline.", ERROR_PORT_INTERFACE_SETTINGS);
    }
}

// The port as the user named it: LPTn, PCIn, USBn, COMn or the network address; other numbers
// (from stored settings) as they are.
std::string port_name(const TLinkSettings& link) {
    static const struct {
        int base;
        const char* prefix;
    } KINDS[] = {{0, "LPT"}, {10, "PCI"}, {20, "USB"}, {40, "COM"}, {100, "USB"}};
    const int port = link.current_port;
    if (port == NETWORK_PORT && !link.network_address.empty()) {
        return link.network_address;
    }
    for (const auto& kind : KINDS) {
        // Each kind covers base+1..base+9, so 22 and 102 both read "USB2"; 61 without an address
        // falls through to "61".
        if (port > kind.base && port <= kind.base + 9) {
            return kind.prefix + std::to_string(port - kind.base);
        }
    }
    return std::to_string(port);
}

void find_help_file() {
    std::string name = program_dir() + "/" + HELP_FILE_NAME;
    state.help_file = locate_file(name, static_cast<int>(MAX_TEXT)) ? name : std::string();
}

}  // namespace

TLinkSettings scan_command_line(const std::vector<std::string>& parameters,
                                const TConnectionChoice& stored) {
    TScan scan(parameters);
    // The stored choice is the starting port and interface, kept unless a parameter replaces it.
    scan.link.current_port = stored.current_port;
    scan.link.interface_selection = stored.interface_selection;
    for (scan.i = 0; scan.i < parameters.size(); ++scan.i) {
        scan_parameter(scan);
    }
    if (!scan.script_named) {
        open_default_script();
    }
    resolve_port_and_interface(scan);
    return scan.link;
}

void process_command_line(const std::vector<std::string>& parameters) {
    find_help_file();
    const TConnectionChoice stored = load_connection_choice();
    TModuleState& module = module_state();
    // The S-record selection is cleared before the scan, so nothing counts as selected until the
    // script selects a file.
    module.srecord_selected = false;
    module.srecord_file_name = "none";
    module.entry[ENTRY_ENABLE_MODULE] = 0;
    print_text(IDENTIFICATION_LINE);
    const TLinkSettings link = scan_command_line(parameters, stored);
    apply_link_settings(link);
    set_skip_range_check(link.skip_range_check);
    if (!link.sort_enabled) {
        module_description().sort_enabled = false;
    }
    // connect_target does nothing more when no port opened, so the check after it reports the
    // missing port, naming it by port_name for every kind.
    select_port(link.current_port);
    connect_target();
    if (!port_selected()) {
        fail("Parallel printer port " + port_name(link) + " is not available.",
             ERROR_PORT_NOT_AVAILABLE);
    }
    reset_command_tables();
}

const std::string& help_file() {
    return state.help_file;
}

void command_line_reset() {
    state = TCommandLineState();
}

const TStateReset STATE_RESET(TResetLayer::COMMANDS, "commands/command_line", command_line_reset);
