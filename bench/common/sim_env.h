// The simulators as the real program reaches them, for benchmarks in process:
// - use_sim_config() writes a simulator configuration (sim/config/sim_config.h) into the
//   temporary folder and names it in VANTREL_SIM_CONFIG; the simulators read it when they start.
// - use_port_plugin() names the simulated port-access plugin (libvantrel_sim_port.so) in
//   VANTREL_HW_PLUGIN and drops any plugin, port and card mapping already in use, so the next
//   port access loads it afresh with the configuration in force.
// - SIM_POD_LIBRARY is the simulated pod's D2XX library (QLUSBV1.so).
#pragma once

#include <string>

extern const std::string SIM_POD_LIBRARY;

std::string use_sim_config(const std::string& name, const std::string& text);
void use_port_plugin();
