// The staged vantrel against the simulated target, as the e2e tests set it up: one sandbox (see
// program_run.h) named after the running test, with the example algorithm files and the simulated
// pod library (QLUSBV1.so, over the staged one; the staged real one for FTDI) in its program
// folder; the simulator's configuration written for one interface kind with the test's faults;
// the simulator's port-access plugin (or, for PPDEV and FTDI, the emulated device) and that
// configuration in the environment of the programs it starts; and the flash the simulator keeps
// in its flash file, read back after a run.
//
// Contract:
// - TSimTarget() makes the sandbox and copies the files; configure() writes sim.ini, puts the
//   interface's pod library and environment in place, and may be called again between runs (the
//   next run reads it afresh).
// - run() writes the script as run.cfg and runs vantrel with the interface's parameters (or the
//   given ones) followed by "run.cfg"; every run is logged (program_run.h).
// - Nothing here changes the test process's own environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"

// PPDEV: the cable on LPT1 through vantrel's own ppdev code, the kernel's device emulated by the
// preload library libvantrel_ppdev_emu.so (no port-access plugin). FTDI: the pod through the
// staged real-pod QLUSBV1.so and Debian's libftdi1, the USB device emulated by the libusb-1.0
// library in sim-bin/ftdi-emu.
enum class TSimInterface { CABLE, CARD, POD, PPDEV, FTDI };
inline constexpr TSimInterface CABLE = TSimInterface::CABLE;
inline constexpr TSimInterface CARD = TSimInterface::CARD;
inline constexpr TSimInterface POD = TSimInterface::POD;

// vantrel's first line, and its last on a script that ran to the end.
inline const std::string VANTREL_BANNER = "vantrel Programmer Version " VANTREL_VERSION "  ";
inline const std::string ALL_STEPS_DONE = "All programming steps completed.\n";

// The simulator's port-access plugin (cable and card) and its pod library.
inline const std::string SIM_PORT_PLUGIN =
    std::string(VANTREL_SIM_BIN_DIR) + "/libvantrel_sim_port.so";
inline const std::string SIM_POD_LIBRARY = std::string(VANTREL_SIM_BIN_DIR) + "/QLUSBV1.so";
// The folder holding the emulated FTDI device's libusb-1.0.so.0.
inline const std::string FTDI_EMULATOR_DIR = std::string(VANTREL_SIM_BIN_DIR) + "/ftdi-emu";

struct TSimSetup {
    // Not explicit: a case table may name just the interface, as {TSimInterface::POD}.
    TSimSetup(TSimInterface interface_kind = TSimInterface::CABLE, std::string target_keys = "",
              std::string extra_text = "", bool keep_flash_file = true)
        : interface(interface_kind),
          target(std::move(target_keys)),
          extra(std::move(extra_text)),
          keep_flash(keep_flash_file) {}

    TSimInterface interface;
    std::string target;  // more keys of the [target] section (faults)
    std::string extra;   // after the interface's section: more of its keys, other sections
    bool keep_flash;     // the simulator keeps its flash in "flash.bin" in the program folder
};

// The command-line parameters that choose the interface: LPTADDR 378, PCI1, USB1 or LPT1.
std::vector<std::string> interface_parameters(TSimInterface interface);
// "cable", "card", "pod", "ppdev" or "ftdi", for test names.
const char* interface_name(TSimInterface interface);

// The running test's name as a file name ("Suite.Name", "/" made "_").
std::string current_test_name();

// Expects every text of `expected` in `out`, each after the one before.
void expect_in_order(const std::string& out, const std::vector<std::string>& expected);

class TSimTarget {
public:
    TSimTarget();

    TSandbox& sandbox() { return *sandbox_; }
    const std::filesystem::path& program_dir() const { return sandbox_->program_dir(); }

    void configure(const TSimSetup& setup);

    TProgramResult run(const std::string& script);
    TProgramResult run(const std::string& script, std::vector<std::string> parameters);
    // Starts vantrel as run() does, for a test that talks to it or sets it up otherwise.
    std::unique_ptr<TProgramRun> start(const std::string& script, const TStartOptions& options);

    // The simulator's flash file (internal flash, then the paged flash), empty when there is none.
    std::vector<uint8_t> flash() const;
    std::string file(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::unique_ptr<TSandbox> sandbox_;
    TSimInterface interface_ = TSimInterface::CABLE;
};
