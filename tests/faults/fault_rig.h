// The set-up of one fault case, in one place: a sandbox (a copy of the stage folder, see
// tests/e2e/program_run.h) holding the algorithm file, an S-record image, a serial-number file,
// the simulated pod library and the simulator's configuration with the fault injected; the staged
// vantrel run against the simulated target over the cable, the card or the pod; the simulator's
// final state report read back. The printer cases run a host program on the staged libthermlink.so
// against mx7310_sim, or the staged thermdiag on a private virtual display (Xvfb), driven as a
// user would.
//
// Contract: every run is bounded (RUN_BOUND_MS; a run killed at the bound answers exit code -1);
// a rig owns its sandbox and removes it when it goes. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/e2e/program_run.h"

// PPDEV: the cable on LPT1 through vantrel's ppdev backend and the emulated kernel device. FTDI:
// the pod through the staged real-pod QLUSBV1.so, libftdi1 and the emulated USB device.
enum class TFaultInterface { CABLE, CARD, POD, PRINTER, THERMDIAG, PPDEV, FTDI };

// The state the simulated target reported when the run let it go: "key = value" lines.
using TFinalState = std::map<std::string, uint64_t>;

// What one run left behind.
struct TFaultRun {
    TProgramResult result;
    std::optional<TFinalState> final_state;  // empty: the target was never let go
};

// What thermdiag showed of a PRINT on a printer that vanished mid-strip, and how it ended.
struct TThermdiagRun {
    std::string failure;             // what kept the run from being made; empty when it was made
    bool log_turned_red = false;     // the log list showed red text after PRINT was pressed
    bool log_saved = false;          // the log could be saved through the menu after the print
    bool ended_before_exit = false;  // thermdiag was gone before Exit was chosen
    TProgramResult result;           // thermdiag's end after Exit from the menu
    std::string log;                 // the saved log, top to bottom, CR LF line ends
};

constexpr int RUN_BOUND_MS = 30'000;
// The bound of each step of a thermdiag run: the print's error showing, its end, the exit.
constexpr int THERMDIAG_STEP_BOUND_MS = 10'000;
// The image holds IMAGE_BYTE at module offset IMAGE_BYTE_OFFSET, where the stuck-bit cases put
// their bit (bit 3: 0x67 reads 0x6F with it stuck at 1); the serial number lies at 0x1000.
constexpr uint32_t IMAGE_BYTE_OFFSET = 0x10;
constexpr uint8_t IMAGE_BYTE = 0x67;
// The file an upload writes.
constexpr const char* UPLOAD_FILE = "OUT.S19";

class TFaultRig {
public:
    TFaultRig(const std::string& name, TFaultInterface interface);

    // The flash starts holding the image (true) or erased.
    void set_flash_programmed(bool programmed);
    // vantrel on `script` with the simulator configured by `target_keys` (lines of [target]),
    // `interface_keys` (more lines of [interface]) and `sections` (whole sections).
    TFaultRun run_vantrel(const std::string& script, const std::string& target_keys = "",
                          const std::string& interface_keys = "", const std::string& sections = "");
    // The printer host program printing one strip on a printer that vanishes once it has read
    // `disconnect_after` bytes.
    TProgramResult run_printer_host(uint64_t disconnect_after);
    // thermdiag's PRINT (one image of the Strip Height field's initial height, from the image
    // file it presets) on a printer that vanishes once it has read `disconnect_after` bytes: the
    // log saved through the menu once the print has ended, then Exit from the menu. Needs Xvfb,
    // xdotool and xwd (x11_tools_installed()).
    TThermdiagRun run_thermdiag_print(uint64_t disconnect_after);

    bool file_exists(const std::string& name) const;

private:
    // Starts mx7310_sim in the sandbox, vanishing after `disconnect_after` bytes, and points
    // THERMLINK_LPT1 at it; nullptr, with `error` set, when it did not start.
    std::unique_ptr<TProgramRun> start_vanishing_printer(uint64_t disconnect_after,
                                                         std::string& error);

    std::unique_ptr<TSandbox> sandbox_;
    TFaultInterface interface_;
};

// The value of `key` in the run's final state, or nullopt (no report, or no such line).
std::optional<uint64_t> final_value(const TFaultRun& run, const std::string& key);
