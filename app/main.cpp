// vantrel's entry point: the shell's start-up with the command engine plugged in.
#include <csignal>

#include "commands/command_line.h"
#include "commands/command_table.h"
#include "commands/script.h"
#include "image/image_store.h"
#include "interfaces/connection_settings.h"
#include "interfaces/firmware_update_view.h"
#include "shell/startup.h"
#include "transports/ftdi.h"
#include "transports/wdusb.h"

namespace {

// The end of the interface layers: the connection settings written back, the pod closed and both
// USB libraries released.
void end_interfaces() {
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
