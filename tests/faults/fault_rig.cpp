/*
 * Builds and drives the sandbox for one fault case. The constructor stages the algorithm, the
 * chosen pod library, an S-record image and a serial file, and sets environment variables that
 * point vantrel at the hardware plugin and at a sim.ini path. run_vantrel then writes that sim.ini
 * fresh on every run, runs vantrel, and reads back the final-state file the simulator leaves.
 * Which flash.bin the simulator finds is whatever set_flash_programmed last left. The printer
 * cases first start mx7310_sim, which publishes its port through THERMLINK_LPT1, and only then run
 * the host program or thermdiag, so the printer outlives the program using it.
 */
#include "tests/faults/fault_rig.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/e2e/ppdev_emulator.h"
#include "tests/support/srecord_text.h"
#include "tests/support/thermdiag_ui.h"
#include "thermlink/thermlink.h"

namespace fs = std::filesystem;

namespace {

const std::string PLUGIN = std::string(VANTREL_SIM_BIN_DIR) + "/libvantrel_sim_port.so";
const std::string SIM_POD = std::string(VANTREL_SIM_BIN_DIR) + "/QLUSBV1.so";
const std::string ALGORITHM = std::string(VANTREL_SOURCE_DIR) + "/examples/algorithms/SIMFLASH.PCP";
// Flash file size: the internal array, then the paged flash's four pages.
constexpr uint32_t FLASH_SIZE = 0x70000;
// 0x70000 plus four 0x10000 pages gives 0xB0000 bytes in the flash file.
constexpr uint32_t FLASH_FILE_SIZE = FLASH_SIZE + 4 * 0x10000;
// The image: two runs of 64 bytes, the first holding IMAGE_BYTE at IMAGE_BYTE_OFFSET.
constexpr uint32_t IMAGE_RUNS[] = {0x0, 0x2000};
// 0x40 bytes per run at 16 bytes a record gives four records per run, eight in the image.
constexpr uint32_t IMAGE_RUN_LENGTH = 0x40;
// Serial number 010 of three characters at 0x1000: wrap, current and restart per place.
constexpr const char* SERIAL_FILE = "0300001000393030393130393030";
// thermdiag's PRINT button, and the image file it presets (program folder + test.raw) of the
// Strip Height field's initial height.
constexpr int PRINT_BUTTON_X = 460, PRINT_BUTTON_Y = 380;
constexpr const char* THERMDIAG_IMAGE = "test.raw";
// 1656 rows of one strip width each; run_thermdiag_print fills the file with 0x80 bytes.
constexpr size_t THERMDIAG_IMAGE_BYTES = size_t{1656} * THERMLINK_STRIP_WIDTH;
constexpr uint32_t RED = 0xFF0000;

// Offsets are absolute addresses, so IMAGE.S19 and flash.bin get the same byte at each address.
// Example: offset 0x2001 gives 8193*7+1 = 57352 = 0xE008, which truncates to 0x08. Offset 0x10
// would give 0x71 but yields IMAGE_BYTE instead.
uint8_t image_byte(uint32_t offset) {
    return offset == IMAGE_BYTE_OFFSET ? IMAGE_BYTE : static_cast<uint8_t>(offset * 7 + 1);
}

// S3 records of 16 bytes over the image runs.
std::string image_srecords() {
    std::string text;
    for (const uint32_t run : IMAGE_RUNS) {
        // Each run length is a multiple of 16, so every record is full and none crosses the run's
        // end.
        for (uint32_t at = run; at < run + IMAGE_RUN_LENGTH; at += 16) {
            std::vector<uint8_t> data;
            for (uint32_t i = 0; i < 16; ++i) {
                data.push_back(image_byte(at + i));
            }
            // One S3 record per 16 bytes, addressed at the absolute offset of its first byte.
            text += s3_record(at, data);
        }
    }
    return text;
}

std::string flash_with_image() {
    // Erased flash is 0xFF throughout. Only the image runs are overwritten, at file offsets equal
    // to their addresses, so a programmed flash matches IMAGE.S19.
    std::string flash(FLASH_FILE_SIZE, '\xFF');
    for (const uint32_t run : IMAGE_RUNS) {
        for (uint32_t at = run; at < run + IMAGE_RUN_LENGTH; ++at) {
            flash[at] = static_cast<char>(image_byte(at));
        }
    }
    return flash;
}

// POD, PRINTER, THERMDIAG and FTDI all fall to the default pod section.
std::string interface_section(TFaultInterface interface) {
    switch (interface) {
        case TFaultInterface::CABLE:
            return "[interface]\nkind = parallel\nbase = 0x378\n";
        case TFaultInterface::CARD:
            return "[interface]\nkind = pci\nport = 1\n";
        case TFaultInterface::PPDEV:
            return "[interface]\nkind = parallel\nport = 1\nbase = 0x378\n";
        default:
            return "[interface]\nkind = pod\n";
    }
}

// Passed to vantrel ahead of the script name and chosen by the same interface as the [interface]
// section, so the command line and the simulator agree.
std::vector<std::string> port_parameters(TFaultInterface interface) {
    switch (interface) {
        case TFaultInterface::CABLE:
            return {"LPTADDR", "378"};
        case TFaultInterface::CARD:
            return {"PCI1"};
        case TFaultInterface::PPDEV:
            return {"LPT1"};
        default:
            return {"USB1"};
    }
}

// Returns nullopt when the simulator wrote no report. Reading stops at the first line that is not
// three tokens ending in an unsigned number, keeping what came before. A repeated key keeps its
// last value.
std::optional<TFinalState> read_final_state(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    TFinalState state;
    std::string key;
    std::string equals;
    uint64_t value = 0;
    while (in >> key >> equals >> value) {
        state[key] = value;
    }
    return state;
}

}  // namespace

// The sandbox name is prefixed with "faults_" so each case gets its own folder.
TFaultRig::TFaultRig(const std::string& name, TFaultInterface interface)
    : sandbox_(
          std::make_unique<TSandbox>("faults_" + name, VANTREL_STAGE_DIR, VANTREL_FAULTS_LOG_DIR)),
      interface_(interface) {
    const fs::path dir = sandbox_->program_dir();
    fs::copy_file(ALGORITHM, dir / "SIMFLASH.PCP");
    // FTDI uses the staged real-pod library, which finds its USB emulation through
    // LD_LIBRARY_PATH. Every other interface gets the simulated pod. overwrite_existing lets
    // either replace any QLUSBV1.so already in the program folder.
    const bool real_pod = interface == TFaultInterface::FTDI;
    fs::copy_file(real_pod ? fs::path(VANTREL_STAGE_DIR) / "QLUSBV1.so" : fs::path(SIM_POD),
                  dir / "QLUSBV1.so", fs::copy_options::overwrite_existing);
    if (real_pod) {
        sandbox_->set_env("LD_LIBRARY_PATH", std::string(VANTREL_SIM_BIN_DIR) + "/ftdi-emu");
    }
    sandbox_->write_file("IMAGE.S19", image_srecords());
    sandbox_->write_file("NUM.SER", SERIAL_FILE);
    sandbox_->set_env("VANTREL_HW_PLUGIN", PLUGIN);
    // sim.ini does not exist yet at this point; run_vantrel writes it before each run.
    sandbox_->set_env("VANTREL_SIM_CONFIG", (dir / "sim.ini").string());
    if (interface == TFaultInterface::PPDEV) {
        // Only PPDEV needs the emulated kernel device's variables.
        for (const auto& [variable, value] : ppdev_emulator_env()) {
            sandbox_->set_env(variable, value);
        }
    }
}

// Removing flash.bin, rather than writing an erased one, is how the erased start is set up.
void TFaultRig::set_flash_programmed(bool programmed) {
    if (programmed) {
        sandbox_->write_file("flash.bin", flash_with_image());
    } else {
        sandbox_->remove_file("flash.bin");
    }
}

TFaultRun TFaultRig::run_vantrel(const std::string& script, const std::string& target_keys,
                                 const std::string& interface_keys, const std::string& sections) {
    const fs::path dir = sandbox_->program_dir();
    const fs::path final_state = dir / "final_state.txt";
    // Removed first so a run that never lets the target go reads back nullopt, not an earlier
    // run's report.
    fs::remove(final_state);
    // target_keys sits between the fixed [target] lines and the "[interface]" header, and
    // interface_keys sits after the interface lines. Each caller string therefore needs its own
    // trailing newline for the next line or header to start cleanly.
    sandbox_->write_file("sim.ini", "[target]\nflash_file = " + (dir / "flash.bin").string() +
                                        "\nfinal_state_file = " + final_state.string() + "\n" +
                                        target_keys + interface_section(interface_) +
                                        interface_keys + sections);
    sandbox_->write_file("run.cfg", script);
    // For CABLE this becomes {"LPTADDR", "378", "run.cfg"}.
    std::vector<std::string> parameters = port_parameters(interface_);
    parameters.push_back("run.cfg");
    TFaultRun run;
    run.result = sandbox_->run("vantrel", parameters, RUN_BOUND_MS);
    run.final_state = read_final_state(final_state);
    return run;
}

// The simulator's first output line is the port path. It is exported as THERMLINK_LPT1, so only
// programs started after this call see it.
std::unique_ptr<TProgramRun> TFaultRig::start_vanishing_printer(uint64_t disconnect_after,
                                                                std::string& error) {
    const fs::path dir = sandbox_->program_dir();
    fs::copy_file(fs::path(VANTREL_SIM_BIN_DIR) / "mx7310_sim", dir / "mx7310_sim");
    std::unique_ptr<TProgramRun> printer =
        sandbox_->start("mx7310_sim", {"--nvram", (dir / "nvram.bin").string(),
                                       "--disconnect-after", std::to_string(disconnect_after)});
    // Waits up to RUN_BOUND_MS for a full first line.
    if (!printer->wait_for_output("\n", RUN_BOUND_MS)) {
        error = "the simulated printer did not start: " + printer->out_so_far();
        return nullptr;
    }
    const std::string output = printer->out_so_far();
    // Drops everything from the first newline on.
    sandbox_->set_env("THERMLINK_LPT1", output.substr(0, output.find('\n')));
    return printer;
}

TProgramResult TFaultRig::run_printer_host(uint64_t disconnect_after) {
    const fs::path dir = sandbox_->program_dir();
    std::string error;
    const std::unique_ptr<TProgramRun> printer = start_vanishing_printer(disconnect_after, error);
    if (!printer) {
        // Exit code -1, as a bounded run reports when it is killed, with the start error as
        // stderr.
        return {-1, "", error};
    }
    fs::copy_file(PRINTER_HOST_PROGRAM, dir / "printer_host");
    return sandbox_->run("printer_host", {(dir / "libthermlink.so").string(), "1", "64"},
                         RUN_BOUND_MS);
}

// The steps run in order and stop at the first failure, which leaves the remaining fields at their
// defaults. The order is: display, printer, a 0x80-filled image file, thermdiag, its window,
// PRINT, waiting for red log text, saving the log, Exit, and the end.
TThermdiagRun TFaultRig::run_thermdiag_print(uint64_t disconnect_after) {
    TThermdiagRun run;
    const TX11Session session;
    if (!session.started()) {
        run.failure = session.error();
        return run;
    }
    const std::unique_ptr<TProgramRun> printer =
        start_vanishing_printer(disconnect_after, run.failure);
    if (!printer) {
        return run;
    }
    // Written before thermdiag starts, since thermdiag presets this file as its image.
    sandbox_->write_file(THERMDIAG_IMAGE, std::string(THERMDIAG_IMAGE_BYTES, '\x80'));
    sandbox_->set_env("DISPLAY", session.display());
    const std::unique_ptr<TProgramRun> thermdiag = sandbox_->start("thermdiag", {});
    // 0 means no window with that title appeared.
    const unsigned long window = session.wait_for_window(THERMDIAG_TITLE);
    if (window == 0) {
        run.failure = "no thermdiag window: " + thermdiag->out_so_far();
        return run;
    }
    // The log is saved only after the red text is waited for, so it holds the print's error.
    click_thermdiag_button(session, window, PRINT_BUTTON_X, PRINT_BUTTON_Y);
    run.log_turned_red = wait_for_thermdiag_log_colour(session, RED, THERMDIAG_STEP_BOUND_MS);
    const fs::path log = sandbox_->program_dir() / "print.log";
    run.log_saved = save_thermdiag_log(session, window, log);
    // Sampled after the print and the save but before Exit, to tell a thermdiag that quit on its
    // own from one that was closed.
    run.ended_before_exit = !thermdiag->running();
    open_thermdiag_menu_item(session, window, "x", "");
    run.result = thermdiag->finish(THERMDIAG_STEP_BOUND_MS);
    sandbox_->log({"PRINT, then Exit"}, run.result);
    // Read after thermdiag has finished; the log file was written by the menu save above.
    run.log = read_whole_file(log);
    sandbox_->log({"(the log it saved)"}, {0, run.log, ""});
    return run;
}

bool TFaultRig::file_exists(const std::string& name) const {
    return fs::exists(sandbox_->program_dir() / name);
}

// Both a missing report and a missing key answer nullopt, so a caller cannot tell them apart from
// the result alone.
std::optional<uint64_t> final_value(const TFaultRun& run, const std::string& key) {
    if (!run.final_state) {
        return std::nullopt;
    }
    const auto found = run.final_state->find(key);
    return found == run.final_state->end() ? std::nullopt : std::optional(found->second);
}
