// The simulated pod library QLUSBV1.so: the D2XX function set of transports/d2xx_api.h over the
// simulated pods (sim/pod/pod.h), so vantrel finds it where it looks for the real one.
//
// The world behind it (the pods and, with [interface] kind = pod, the simulated target on the
// first pod) is built from the simulator configuration (VANTREL_SIM_CONFIG) at the first call
// that needs it and lives until the library is unloaded or vantrel_sim_pod_reset() is called. A
// configuration that cannot be read is reported once on standard error and no pod is attached.
// With [pod] own_targets every pod has a target of its own instead, built when the pod is first
// opened, so each process (each copy of the program in its own folder) builds and keeps only the
// target of the pod it opens: several processes sharing one configuration program their own
// chips side by side.
//
// D2XX behaviour: FT_ListDevices lists the configured pods by serial and description;
// FT_OpenEx opens one by serial or description, FT_Open by index; FT_Read answers at once with
// the bytes waiting (never more), FT_GetQueueStatus counts them; FT_ResetDevice and FT_Purge
// clear the queues; FT_EE_UARead gives zeros; the settings calls succeed and change nothing.
// An unplugged pod (fault = unplugged, once its fault starts) fails every call with
// FT_DEVICE_NOT_FOUND, a new open too.
// A pod is open in one process at a time among the processes reading the same configuration
// file: an open from another answers FT_DEVICE_NOT_OPENED until the first closes it or ends.
// A handle that is not open answers FT_INVALID_HANDLE.
//
// Besides the D2XX names the library exports two functions for tests and measurements:
#pragma once

#include <cstdint>

extern "C" {
// Drops the world; the next call builds it again from the configuration.
using TSimPodReset = void (*)();
// Packets the first pod has served since the world was built.
using TSimPodPackets = uint64_t (*)();
}

constexpr const char* SIM_POD_RESET_NAME = "vantrel_sim_pod_reset";
constexpr const char* SIM_POD_PACKETS_NAME = "vantrel_sim_pod_packets";
