// vantrel's entry point: the shell's start-up with the command engine plugged in.
#include "commands/command_line.h"
#include "commands/command_table.h"
#include "commands/script.h"
#include "image/image_store.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    register_shutdown_step(TShutdownSlot::COMMAND_SETTINGS, save_command_settings);
    register_shutdown_step(TShutdownSlot::IMAGE_STORE, clear_image);
    TStartupHooks hooks;
    hooks.process_command_line = [] { process_command_line(command_line_parameters()); };
    hooks.run_command_loop = run_command_loop;
    return run_vantrel(argc, argv, hooks);
}
