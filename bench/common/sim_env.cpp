/*
 * Sets the environment the in-process simulators start from: a configuration text written to a
 * temporary .ini named after the caller and exported, and the port-plugin path exported before all
 * of the program's state is reset.
 */
#include "bench/common/sim_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/port_io.h"
#include "platform/port_plugin.h"
#include "platform/state_reset.h"
#include "sim/config/sim_config.h"
#include "transports/parallel_port.h"

const std::string SIM_POD_LIBRARY = std::string(VANTREL_SIM_BIN_DIR) + "/QLUSBV1.so";

std::string use_sim_config(const std::string& name, const std::string& text) {
    const std::string path = (std::filesystem::temp_directory_path() / (name + ".ini")).string();
    std::ofstream(path) << text;
    setenv(SIM_CONFIG_ENV, path.c_str(), 1);
    return path;
}

void use_port_plugin() {
    setenv(PORT_PLUGIN_ENV, SIM_PORT_PLUGIN_PATH, 1);
    reset_all_state();
}
