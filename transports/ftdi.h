// The USB pod transport: the D2XX function set (transports/d2xx_api.h) loaded at run time from
// "QLUSBV1.so", the list of attached pods, one open pod, and two fixed transfer buffers.
//
// Lifecycle: Unloaded -> ftdi_load_at_start() (program folder, then the system's library search;
// only when windows_version_class() is above 1 and not 4) -> Loaded -> ftdi_enumerate() or the
// first ftdi_device_count() -> Listed -> ftdi_open(n) -> Open -> ftdi_close() -> Listed.
// ftdi_release_at_end() closes the pod and unloads the library.
//
// Contract:
// - ftdi_load_library(path) releases a loaded library, loads the file and resolves every entry
//   point in the published order; each missing name prints "<name> not found in Quorlan
//   USB-FTDI DLL." and leaves the library unloaded (false). A file that cannot be loaded: false,
//   no message.
// - Every wrapped call answers FTDI_NOT_LOADED (7) without calling anything while the library is
//   not loaded; each stores its D2XX status in ftdi_last_status().
// - ftdi_enumerate() lists at most FTDI_MAX_DEVICES pods whose serial begins with "QL4" and
//   whose description begins with "Quorlan PowerPC BDM" (both compared without regard to case),
//   in D2XX index order; texts are cut to 49 characters.
// - ftdi_open(index 1..count) closes an open pod first, opens by serial number, sets time-outs
//   of 3000 ms and a latency of 1 ms; an index out of range answers false and closes nothing.
// - ftdi_read(count)/ftdi_write(count) move bytes through ftdi_rx_buffer()/ftdi_tx_buffer();
//   a count above FTDI_BUFFER_SIZE is cut to it. They answer the bytes moved (0 on failure).
// - ftdi_device_serial/description(index 1..9) answer "" outside the list.
// - No message for a failing D2XX call. Single-threaded; ftdi_state_reset() unloads and clears
//   everything (tests).
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr const char* FTDI_LIBRARY_NAME = "QLUSBV1.so";
constexpr uint32_t FTDI_NOT_LOADED = 7;
constexpr int FTDI_MAX_DEVICES = 9;
constexpr uint32_t FTDI_BUFFER_SIZE = 32768;
constexpr uint32_t FTDI_TIMEOUT_MS = 3000;
constexpr uint8_t FTDI_LATENCY_MS = 1;
constexpr size_t FTDI_TEXT_LIMIT = 49;
constexpr const char* FTDI_SERIAL_PREFIX = "QL4";
constexpr const char* FTDI_DESCRIPTION_PREFIX = "Quorlan PowerPC BDM";

using TFtdiBuffer = std::array<uint8_t, FTDI_BUFFER_SIZE>;

bool ftdi_load_library(const std::string& path);
void ftdi_unload_library();
bool ftdi_library_loaded();
void ftdi_load_at_start();
void ftdi_release_at_end();

void ftdi_enumerate();
int ftdi_device_count();
const std::string& ftdi_device_serial(int index);
const std::string& ftdi_device_description(int index);

bool ftdi_open(int index);
void ftdi_close();
bool ftdi_device_open();
void ftdi_reset();
uint32_t ftdi_rx_queue_count();
uint32_t ftdi_read(uint32_t count);
uint32_t ftdi_write(uint32_t count);
TFtdiBuffer& ftdi_rx_buffer();
TFtdiBuffer& ftdi_tx_buffer();
uint32_t ftdi_last_status();

void ftdi_state_reset();
