// The simulated-target set-up of the e2e tests: see sim_target.h.
#include "sim_target.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ppdev_emulator.h"

namespace fs = std::filesystem;

namespace {

// The test's own value of an environment variable ("" when unset).
std::string inherited(const char* name) {
    // getenv returns null for an unset variable, and that becomes "".
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// What each interface kind needs: its section of the simulator's configuration and the
// command-line parameters that choose it.
struct TInterfaceInfo {
    const char* name;
    const char* section;
    std::vector<std::string> parameters;
};

// Returns the static entry for the given kind. CABLE breaks out of the switch, and so does any
// value not listed, both ending at the CABLE return.
const TInterfaceInfo& interface_info(TSimInterface interface) {
    static const TInterfaceInfo CABLE{
        "cable", "[interface]\nkind = parallel\nbase = 0x378\n", {"LPTADDR", "378"}};
    static const TInterfaceInfo CARD{"card", "[interface]\nkind = pci\nport = 1\n", {"PCI1"}};
    static const TInterfaceInfo POD{"pod", "[interface]\nkind = pod\n", {"USB1"}};
    // FTDI uses the same section and parameters as POD. configure tells them apart only by the pod
    // library it installs.
    static const TInterfaceInfo FTDI{"ftdi", "[interface]\nkind = pod\n", {"USB1"}};
    static const TInterfaceInfo PPDEV{
        "ppdev", "[interface]\nkind = parallel\nport = 1\nbase = 0x378\n", {"LPT1"}};
    switch (interface) {
        case TSimInterface::CARD:
            return CARD;
        case TSimInterface::POD:
            return POD;
        case TSimInterface::PPDEV:
            return PPDEV;
        case TSimInterface::FTDI:
            return FTDI;
        case TSimInterface::CABLE:
            break;
    }
    return CABLE;
}

}  // namespace

std::vector<std::string> interface_parameters(TSimInterface interface) {
    return interface_info(interface).parameters;
}

const char* interface_name(TSimInterface interface) {
    return interface_info(interface).name;
}

// Replaces '/' with '_' in the suite and test name, e.g. "Inst/Suite.Test/0" becomes
// "Inst_Suite.Test_0".
std::string current_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        c = c == '/' ? '_' : c;
    }
    return name;
}

// Each text must appear after the end of the previous match. If one is missing, it is reported and
// the search continues from the last match. Example: with out "a b" and expected {"b","a"}, "b"
// ends at 3, "a" is not found after 3, and the check fails.
void expect_in_order(const std::string& out, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& text : expected) {
        const size_t found = out.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing: " << text << "\nin:\n" << out;
        at = found == std::string::npos ? at : found + text.size();
    }
}

TSimTarget::TSimTarget()
    : sandbox_(
          std::make_unique<TSandbox>(current_test_name(), VANTREL_STAGE_DIR, VANTREL_E2E_LOG_DIR)) {
    // Every .PCP algorithm file is copied into the program folder, so scripts can name one with
    // CM.
    for (const auto& file : fs::directory_iterator(VANTREL_ALGORITHMS_DIR)) {
        if (file.path().extension() == ".PCP") {
            fs::copy_file(file.path(), program_dir() / file.path().filename());
        }
    }
    sandbox_->set_env("VANTREL_SIM_CONFIG", (program_dir() / "sim.ini").string());
    // Applies the default setup, so a target can run even if the test never calls configure.
    configure({});
}

// Rewrites the environment, the pod library and sim.ini from scratch. It can be called again to
// replace the constructor's default setup.
void TSimTarget::configure(const TSimSetup& setup) {
    interface_ = setup.interface;
    if (setup.interface == TSimInterface::PPDEV) {
        for (const auto& [name, value] : ppdev_emulator_env()) {
            sandbox_->set_env(name, value);
        }
    } else {
        // Non-ppdev kinds get the test's own LD_PRELOAD back and load the simulated port plugin
        // instead.
        sandbox_->set_env("LD_PRELOAD", inherited("LD_PRELOAD"));
        sandbox_->set_env("VANTREL_HW_PLUGIN", SIM_PORT_PLUGIN);
    }
    const bool real_pod = setup.interface == TSimInterface::FTDI;
    sandbox_->set_env("LD_LIBRARY_PATH",
                      real_pod ? FTDI_EMULATOR_DIR : inherited("LD_LIBRARY_PATH"));
    // FTDI installs the staged QLUSBV1.so and finds the emulator through LD_LIBRARY_PATH. Other
    // kinds install the simulated pod library under that same name. Overwriting allows configure
    // to be called more than once.
    fs::copy_file(real_pod ? fs::path(VANTREL_STAGE_DIR) / "QLUSBV1.so" : fs::path(SIM_POD_LIBRARY),
                  program_dir() / "QLUSBV1.so", fs::copy_options::overwrite_existing);
    // With keep_flash, sim.ini names flash.bin as the flash file, which flash() reads back.
    const std::string flash_file = setup.keep_flash ? "flash_file = flash.bin\n" : "";
    sandbox_->write_file("sim.ini", "[target]\n" + flash_file + setup.target +
                                        interface_info(setup.interface).section + setup.extra);
}

TProgramResult TSimTarget::run(const std::string& script) {
    return run(script, interface_parameters(interface_));
}

TProgramResult TSimTarget::run(const std::string& script, std::vector<std::string> parameters) {
    sandbox_->write_file("run.cfg", script);
    // The script name always comes after the interface parameters.
    parameters.push_back("run.cfg");
    return sandbox_->run("vantrel", parameters);
}

std::unique_ptr<TProgramRun> TSimTarget::start(const std::string& script,
                                               const TStartOptions& options) {
    sandbox_->write_file("run.cfg", script);
    std::vector<std::string> parameters = interface_parameters(interface_);
    parameters.push_back("run.cfg");
    return sandbox_->start("vantrel", parameters, options);
}

std::vector<uint8_t> TSimTarget::flash() const {
    std::ifstream in(program_dir() / "flash.bin", std::ios::binary);
    // Returns an empty vector when flash.bin does not exist, because the stream fails to open.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string TSimTarget::file(const std::string& name) const {
    std::ifstream in(program_dir() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TSimTarget::exists(const std::string& name) const {
    return fs::exists(program_dir() / name);
}
