// vantrel's entry point: the shell's start-up with the command engine plugged in.
#include <csignal>

#include "app/firmware_update_view.h"
#include "commands/command_line.h"
#include "commands/command_table.h"
#include "commands/script.h"
#include "image/image_store.h"
#include "interfaces/connection_settings.h"
#include "interfaces/interface.h"
#include "shell/run_log.h"
#include "shell/startup.h"
#include "transports/ftdi.h"
#include "transports/wdusb.h"

namespace {

// The port's name as the command line gives it (LPT1, PCI1, USB1, COM1, a network address).
std::string port_name(uint16_t port) {
    struct TRange {
        uint16_t first, last;
        const char* prefix;
        uint16_t base;
    };
    static constexpr TRange RANGES[] = {{1, 9, "LPT", 0},
                                        {10, 19, "PCI", 10},
                                        {20, 39, "USB", 20},
                                        {40, 59, "COM", 40},
                                        {100, 119, "USB", 100}};
    for (const TRange& r : RANGES) {
        if (port >= r.first && port <= r.last) {
            return r.prefix + std::to_string(port - r.base);
        }
    }
    if (port >= 60 && port <= 99 && !connection_settings().network_address.empty()) {
        return connection_settings().network_address;
    }
    return std::to_string(port);
}

// The interface and port the run used, for the run log.
void log_interface() {
    const auto selection = static_cast<size_t>(interface_selection());
    if (selection < INTERFACE_LIST.size()) {
        run_log_set_interface(INTERFACE_LIST[selection]);
    }
    run_log_set_port(port_name(connection_settings().port));
}

// The end of the interface layers: the connection settings written back, the pod closed and both
// USB libraries released.
void end_interfaces() {
    log_interface();
    save_connection_settings();
    ftdi_release_at_end();
    wdusb_unload();
}

}  // namespace

int main(int argc, char** argv) {
    // Output into a pipe whose reader has gone (vantrel ... | head -1) fails with an error the
    // output routines drop, instead of killing the process before its shutdown steps run and its
    // exit code is returned.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit (ulimit -f, a quota) fails with EFBIG instead of killing
    // the process, so the upload and the serial-file write-back end with their own errors and
    // remove their temporary files.
    std::signal(SIGXFSZ, SIG_IGN);
    register_shutdown_step(TShutdownSlot::CONNECTION_SETTINGS, end_interfaces);
    register_shutdown_step(TShutdownSlot::COMMAND_SETTINGS, save_command_settings);
    register_shutdown_step(TShutdownSlot::IMAGE_STORE, clear_image);
    install_firmware_update_window();
    TStartupHooks hooks;
    hooks.process_command_line = [] {
        ftdi_load_at_start();
        wdusb_load();
        process_command_line(command_line_parameters());
    };
    hooks.run_command_loop = run_command_loop;
    return run_vantrel(argc, argv, hooks);
}
