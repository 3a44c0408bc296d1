// The second USB path: the WinDriver-based library "QLUSBWD1.so", loaded, resolved and released
// and nothing more (no device is opened through it, no transfer is made).
//
// Contract:
// - wdusb_load() marks the load attempted; when windows_version_class() is above 1 and not 4 it
//   loads the library from the program folder, else through the system's library search, and
//   resolves every entry point in the published order; each missing name prints "<name> not
//   found in Quorlan WD-USB DLL." and leaves the library unloaded. A library that is not found
//   prints nothing. The device table is cleared.
// - wdusb_unload() releases it: WDU_Uninit for a non-zero driver handle, the handle and the
//   device table cleared, a 10 ms wait (platform/clock), the library freed and its entry points
//   forgotten.
// - Single-threaded; wdusb_state_reset() unloads and clears the flags (tests).
#pragma once

constexpr const char* WDUSB_LIBRARY_NAME = "QLUSBWD1.so";

void wdusb_load();
void wdusb_unload();
bool wdusb_library_loaded();
bool wdusb_load_attempted();

void wdusb_state_reset();
