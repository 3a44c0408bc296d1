/*
 * Sets up one engine session in a folder of its own and runs command lines and scripts through it.
 * The constructor resets the process-wide state and fills a fresh folder with the .PCP algorithm
 * files and the simulated pod library. It then makes that folder the program path and the working
 * folder, and points the key store, the simulator configuration and the port scan at it. Last, it
 * installs a TSeamLink in pass mode as the engine's link. run_to_end turns the exits the engine
 * throws into exit codes. The destructor resets the state, restores the working folder,
 * environment and program path, and removes the folder.
 */
#include "bench/common/command_session.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "bench/common/sim_env.h"
#include "chip/algorithm_file.h"
#include "chip/bdm.h"
#include "chip/interface_link.h"
#include "chip/target_init.h"
#include "commands/checksum_verify.h"
#include "commands/command_line.h"
#include "commands/command_table.h"
#include "commands/module_select.h"
#include "commands/module_state.h"
#include "commands/programming.h"
#include "commands/read_cache.h"
#include "commands/routine_calls.h"
#include "commands/script.h"
#include "image/image_store.h"
#include "image/module_layout.h"
#include "image/range_check.h"
#include "interfaces/connection_settings.h"
#include "interfaces/interface.h"
#include "interfaces/pod_link.h"
#include "interfaces/port_registry.h"
#include "platform/key_store.h"
#include "platform/port_io.h"
#include "platform/program_path.h"
#include "platform/state_reset.h"
#include "shell/abort.h"
#include "shell/desktop.h"
#include "shell/halt.h"
#include "shell/main_window.h"
#include "shell/output.h"
#include "shell/text.h"
#include "transports/ftdi.h"
#include "transports/parallel_port.h"

namespace {

// A TProcessExit carries its own code, a CommandException answers the code the engine has set, and
// a normal return gives 0. Other exceptions propagate to the caller.
template <typename TBody>
int run_to_end(TBody body) {
    try {
        body();
    } catch (const TProcessExit& exit) {
        return exit.code;
    } catch (const CommandException&) {
        return exit_code();
    }
    return 0;
}

}  // namespace

// The folder name holds the process id, so two benchmark processes never share a folder.
// remove_all clears anything left from an earlier run with the same name.
TCommandSession::TCommandSession(const std::string& name, const std::string& sim_config)
    : previous_dir_(std::filesystem::current_path()),
      dir_(std::filesystem::temp_directory_path() /
           ("vantrel_bench_" + name + "_" + std::to_string(::getpid()))) {
    // The state is reset before anything else so that nothing from an earlier session carries
    // over.
    reset_all_state();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "root");
    for (const auto& file : std::filesystem::directory_iterator(VANTREL_ALGORITHMS_DIR)) {
        if (file.path().extension() == ".PCP") {
            // copy_file fails if the target already exists, which the remove_all above prevents.
            std::filesystem::copy_file(file.path(), dir_ / file.path().filename());
        }
    }
    std::filesystem::copy_file(SIM_POD_LIBRARY, dir_ / "QLUSBV1.so");
    program_path_override((dir_ / "vantrel").string());
    // Scripts name their files relative to the working folder, as a run from the folder does.
    std::filesystem::current_path(dir_);
    // The final 1 overwrites any value that is already set.
    setenv(KEY_STORE_ENV, (dir_ / "registry.ini").c_str(), 1);
    use_sim_config("vantrel_bench_" + name, sim_config);
    use_port_plugin();
    // The port scan sees no ports of this machine, only the plugin's.
    port_io_set_system_root((dir_ / "root").string());
    status_window_create();
    use_interface_link();
    // The seam wraps the product's own hardware access and starts in pass mode, so start-up
    // reaches the simulated devices.
    seam_ = std::make_unique<TSeamLink>(interface_access());
    seam_->pass();
    bdm_install_link(&seam_->link());
}

TCommandSession::~TCommandSession() {
    reset_all_state();
    std::filesystem::current_path(previous_dir_);
    unsetenv(KEY_STORE_ENV);
    program_path_override("");
    std::filesystem::remove_all(dir_);
}

std::string TCommandSession::write_file(const std::string& name, const std::string& content) {
    const std::filesystem::path path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // name is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

int TCommandSession::start(std::vector<std::string> parameters) {
    // The empty start.cfg goes last, as the script the command line names.
    parameters.push_back(write_file("start.cfg", ""));
    return run_to_end([&] {
        ftdi_load_at_start();
        process_command_line(parameters);
    });
}

int TCommandSession::run_script(const std::string& lines) {
    // The script starts with no command running and no abort or key pending; how the run ends
    // (exit code, keep-open, quit) stays as start-up left it.
    set_command_busy(false);
    set_abort_requested(false);
    set_last_key(0);
    // Each call overwrites run.cfg with the new lines.
    const std::string script = write_file("run.cfg", lines);
    return run_to_end([&] {
        script_open(script);
        run_command_loop();
    });
}

std::string TCommandSession::output() const {
    std::string text;
    // This covers every status line since the session started, not only those of the last script.
    for (const std::string& line : status_lines()) {
        text += line + "\n";
    }
    return text;
}
