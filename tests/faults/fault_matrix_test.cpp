// The fault matrix: for each script command that talks to the target and each interface, each
// device fault the simulators inject ends the staged vantrel with the documented exit code and
// message, within a bound, and - where the link to the target still works after the fault - with
// the target left in background mode and the programming voltage off, as the simulated target
// reports when the run lets it go. A printer vanishing mid-print gives thermlink's
// communication error, to a host program and in thermdiag's log, which turns red; thermdiag
// stays usable and exits cleanly afterwards. The matrix of codes got is printed at the end of the
// run (and by `fault_matrix_tests --print-matrix` from the results of separate runs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/fault_matrix.h"
#include "tests/faults/fault_rig.h"
#include "tests/support/x11_session.h"
#include "thermdiag/diag_log.h"
#include "thermlink/thermlink.h"

namespace {

// A command row: the script lines before the command (they run without fault), the command,
// whether the flash starts holding the image, and the stuck bit that breaks the command's own
// work (offset:mask:value; none where a stuck bit cannot show).
struct TCommandRow {
    const char* name;
    const char* before;
    const char* command;
    bool programmed;
    const char* stuck_bit;
};

// The set-up row: the interface and target set-up at the start (port, cable check, reset into
// background mode) with RE, the first command that needs the target, after it. Its faults strike
// from the first frame on.
const TCommandRow SET_UP{"set-up", "", "RE", true, nullptr};
const TCommandRow CM{"CM", "", "CM SIMFLASH.PCP 0", true, nullptr};
// SS only names the S-record file: it reads no target, so no device fault can strike in it and it
// has no row (its own errors are file errors).
// An erase reads its blocks back: a bit stuck at 0 in the programmed flash keeps the erase from
// taking.
const TCommandRow EM{"EM", "CM SIMFLASH.PCP 0\n", "EM", true, "0x10:0x08:0"};
const TCommandRow BM{"BM", "CM SIMFLASH.PCP 0\n", "BM", false, "0x10:0x08:0"};
const TCommandRow PM{"PM", "CM SIMFLASH.PCP 0\nSS IMAGE.S19\n", "PM", false, "0x10:0x08:1"};
const TCommandRow VM{"VM", "CM SIMFLASH.PCP 0\nSS IMAGE.S19\n", "VM", true, "0x10:0x08:1"};
const TCommandRow VC{"VC", "CM SIMFLASH.PCP 0\nSS IMAGE.S19\n", "VC", true, "0x10:0x08:1"};
// An upload saves what the flash holds, stuck bits included: nothing for it to notice.
const TCommandRow UM{"UM", "CM SIMFLASH.PCP 0\n", "UM OUT.S19", true, nullptr};
// The serial number's first character '0' (0x30) reads back as '1' with bit 0 stuck at 1.
const TCommandRow PS{"PS", "CM SIMFLASH.PCP 0\nCS NUM.SER\n", "PS", false, "0x1000:0x01:1"};
const TCommandRow PRINT_STRIP{"PrintStrip", "", "", false, nullptr};

enum class TFault {
    NOT_READY,           // [target] not_ready: the development port never answers
    NO_BACKGROUND_MODE,  // [target] no_background_mode
    HALT_IGNORED,        // [target] halt_ignored: breakpoint requests do nothing
    LINK_DROP,           // the cable or card goes dead, the pod stops replying, mid-transfer
    STUCK_BIT,           // a flash bit stuck (the row's stuck_bit)
    ERASE_FAILURE,       // [flash] erase_failing_blocks: block 0 ignores erase
    POD_VANISHING,       // [pod] fault = unplugged mid-transfer
    PRINTER_VANISHING,   // mx7310_sim --disconnect-after: the printer hangs up mid-print
};

const char* fault_name(TFault fault) {
    switch (fault) {
        case TFault::NOT_READY:
            return "not ready";
        case TFault::NO_BACKGROUND_MODE:
            return "no background mode";
        case TFault::HALT_IGNORED:
            return "halt ignored";
        case TFault::LINK_DROP:
            return "link drop";
        case TFault::STUCK_BIT:
            return "stuck bit";
        case TFault::ERASE_FAILURE:
            return "erase failure";
        case TFault::POD_VANISHING:
            return "pod vanishing";
        case TFault::PRINTER_VANISHING:
            return "printer vanishing";
    }
    return "?";
}

const char* interface_name(TFaultInterface interface) {
    switch (interface) {
        case TFaultInterface::CABLE:
            return "cable";
        case TFaultInterface::CARD:
            return "card";
        case TFaultInterface::POD:
            return "pod";
        case TFaultInterface::PRINTER:
            return "printer";
        case TFaultInterface::THERMDIAG:
            return "thermdiag";
        case TFaultInterface::PPDEV:
            return "ppdev";
        case TFaultInterface::FTDI:
            return "ftdi";
    }
    return "?";
}

const std::vector<std::string> COLUMNS = {"cable", "ppdev",   "card",     "pod",
                                          "ftdi",  "printer", "thermdiag"};

struct TFaultCase {
    const TCommandRow* row;
    TFaultInterface interface;
    TFault fault;
    int code;             // exit code (the printer, thermdiag: PrintStrip's status)
    const char* message;  // a fragment the output holds
};

std::string case_name(const TFaultCase& c) {
    std::string name =
        std::string(c.row->name) + "_" + fault_name(c.fault) + "_" + interface_name(c.interface);
    for (char& ch : name) {
        ch = (ch == ' ' || ch == '-') ? '_' : ch;
    }
    return name;
}

void PrintTo(const TFaultCase& c, std::ostream* os) {
    *os << case_name(c);
}

constexpr auto CABLE = TFaultInterface::CABLE;
constexpr auto CARD = TFaultInterface::CARD;
constexpr auto POD = TFaultInterface::POD;
constexpr auto PPDEV = TFaultInterface::PPDEV;
constexpr auto FTDI = TFaultInterface::FTDI;

bool over_pod(TFaultInterface interface) {
    return interface == POD || interface == FTDI;
}

const char* const NO_BACKGROUND = "Cannot enter background mode. Check connections.";
const char* const CABLE_GONE = "PowerPC Cable not detected.";
// A pod that stops answering mid-command ends the script at the link's next check, with no text
// of its own before the error line.
const char* const POD_GONE = "ERROR 45 during script!";
// A pod that does not answer when the interface is opened (the set-up, and CM's initialisation).
const char* const POD_CONTACT =
    "Could not contact Quorlan Hardware Interface. Check Power and Connections.";

// Faults that are there from power-on (not ready, no background mode) strike at the first
// command that initialises the target: they have rows for the set-up and CM only, as every later
// command runs after a CM that already failed. Halt ignored only matters where the host stops a
// running core: the timing runs of CM (routines end with a trap, RE resets into background mode).
// An erase failure only shows in an erase. The cable through vantrel's ppdev backend (ppdev) runs
// the cases where the port itself matters: every link drop, and one case each where the port
// never answers, where the host must still stop the core and where it must switch the voltage off.
// The pod through the real-pod library over libftdi1 and the emulated USB device (ftdi) runs the
// pod's link faults: its replies stopping, and the pod vanishing.
const std::vector<TFaultCase> CASES = {
    {&SET_UP, CABLE, TFault::NOT_READY, 34, NO_BACKGROUND},
    {&SET_UP, CARD, TFault::NOT_READY, 34, NO_BACKGROUND},
    {&SET_UP, POD, TFault::NOT_READY, 34, NO_BACKGROUND},
    {&SET_UP, PPDEV, TFault::NOT_READY, 34, NO_BACKGROUND},
    {&SET_UP, CABLE, TFault::NO_BACKGROUND_MODE, 34, NO_BACKGROUND},
    {&SET_UP, CARD, TFault::NO_BACKGROUND_MODE, 34, NO_BACKGROUND},
    {&SET_UP, POD, TFault::NO_BACKGROUND_MODE, 34, NO_BACKGROUND},
    {&SET_UP, CABLE, TFault::LINK_DROP, 34, NO_BACKGROUND},
    {&SET_UP, CARD, TFault::LINK_DROP, 34, NO_BACKGROUND},
    {&SET_UP, PPDEV, TFault::LINK_DROP, 34, NO_BACKGROUND},
    {&SET_UP, POD, TFault::LINK_DROP, 49, CABLE_GONE},
    {&SET_UP, FTDI, TFault::LINK_DROP, 49, CABLE_GONE},
    {&SET_UP, POD, TFault::POD_VANISHING, 49, POD_CONTACT},
    {&SET_UP, FTDI, TFault::POD_VANISHING, 49, POD_CONTACT},

    {&CM, CABLE, TFault::NOT_READY, 34, NO_BACKGROUND},
    {&CM, CARD, TFault::NOT_READY, 34, NO_BACKGROUND},
    {&CM, POD, TFault::NOT_READY, 34, NO_BACKGROUND},
    {&CM, CABLE, TFault::NO_BACKGROUND_MODE, 34, NO_BACKGROUND},
    {&CM, CARD, TFault::NO_BACKGROUND_MODE, 34, NO_BACKGROUND},
    {&CM, POD, TFault::NO_BACKGROUND_MODE, 34, NO_BACKGROUND},
    {&CM, CABLE, TFault::HALT_IGNORED, 38, "Initialization canceled by user."},
    {&CM, CARD, TFault::HALT_IGNORED, 38, "Initialization canceled by user."},
    {&CM, POD, TFault::HALT_IGNORED, 38, "Initialization canceled by user."},
    {&CM, PPDEV, TFault::HALT_IGNORED, 38, "Initialization canceled by user."},
    {&CM, CABLE, TFault::LINK_DROP, 34, NO_BACKGROUND},
    {&CM, CARD, TFault::LINK_DROP, 34, NO_BACKGROUND},
    {&CM, PPDEV, TFault::LINK_DROP, 34, NO_BACKGROUND},
    {&CM, POD, TFault::LINK_DROP, 34, POD_CONTACT},
    {&CM, FTDI, TFault::LINK_DROP, 34, POD_CONTACT},
    {&CM, POD, TFault::POD_VANISHING, 34, POD_CONTACT},
    {&CM, FTDI, TFault::POD_VANISHING, 34, POD_CONTACT},

    {&EM, CABLE, TFault::LINK_DROP, 24, "Module could not be erased."},
    {&EM, CARD, TFault::LINK_DROP, 24, "Module could not be erased."},
    {&EM, PPDEV, TFault::LINK_DROP, 24, "Module could not be erased."},
    {&EM, POD, TFault::LINK_DROP, 45, POD_GONE},
    {&EM, POD, TFault::POD_VANISHING, 45, POD_GONE},
    {&EM, FTDI, TFault::POD_VANISHING, 45, POD_GONE},
    {&EM, CABLE, TFault::STUCK_BIT, 24, "Module could not be erased."},
    {&EM, CARD, TFault::STUCK_BIT, 24, "Module could not be erased."},
    {&EM, POD, TFault::STUCK_BIT, 24, "Module could not be erased."},
    {&EM, CABLE, TFault::ERASE_FAILURE, 24, "Module could not be erased."},
    {&EM, CARD, TFault::ERASE_FAILURE, 24, "Module could not be erased."},
    {&EM, POD, TFault::ERASE_FAILURE, 24, "Module could not be erased."},
    {&EM, PPDEV, TFault::ERASE_FAILURE, 24, "Module could not be erased."},

    {&BM, CABLE, TFault::LINK_DROP, 49, CABLE_GONE},
    {&BM, CARD, TFault::LINK_DROP, 49, CABLE_GONE},
    {&BM, PPDEV, TFault::LINK_DROP, 49, CABLE_GONE},
    {&BM, POD, TFault::LINK_DROP, 45, POD_GONE},
    {&BM, FTDI, TFault::LINK_DROP, 45, POD_GONE},
    {&BM, POD, TFault::POD_VANISHING, 45, POD_GONE},
    {&BM, CABLE, TFault::STUCK_BIT, 25, "Module word not erased at address $00000010"},
    {&BM, CARD, TFault::STUCK_BIT, 25, "Module word not erased at address $00000010"},
    {&BM, POD, TFault::STUCK_BIT, 25, "Module word not erased at address $00000010"},

    {&PM, CABLE, TFault::LINK_DROP, 18, "Error during programming."},
    {&PM, CARD, TFault::LINK_DROP, 18, "Error during programming."},
    {&PM, PPDEV, TFault::LINK_DROP, 18, "Error during programming."},
    {&PM, POD, TFault::LINK_DROP, 45, POD_GONE},
    {&PM, POD, TFault::POD_VANISHING, 45, POD_GONE},
    {&PM, FTDI, TFault::POD_VANISHING, 45, POD_GONE},
    {&PM, CABLE, TFault::STUCK_BIT, 18, "Error during programming."},
    {&PM, CARD, TFault::STUCK_BIT, 18, "Error during programming."},
    {&PM, POD, TFault::STUCK_BIT, 18, "Error during programming."},

    {&VM, CABLE, TFault::LINK_DROP, 3, "Verify error at address $"},
    {&VM, CARD, TFault::LINK_DROP, 3, "Verify error at address $"},
    {&VM, PPDEV, TFault::LINK_DROP, 3, "Verify error at address $"},
    {&VM, POD, TFault::LINK_DROP, 45, POD_GONE},
    {&VM, FTDI, TFault::LINK_DROP, 45, POD_GONE},
    {&VM, POD, TFault::POD_VANISHING, 45, POD_GONE},
    {&VM, CABLE, TFault::STUCK_BIT, 3, "Byte in module is $6F and should be $67."},
    {&VM, CARD, TFault::STUCK_BIT, 3, "Byte in module is $6F and should be $67."},
    {&VM, POD, TFault::STUCK_BIT, 3, "Byte in module is $6F and should be $67."},

    {&VC, CABLE, TFault::LINK_DROP, 51, "Error in block."},
    {&VC, CARD, TFault::LINK_DROP, 51, "Error in block."},
    {&VC, PPDEV, TFault::LINK_DROP, 51, "Error in block."},
    {&VC, POD, TFault::LINK_DROP, 45, POD_GONE},
    {&VC, POD, TFault::POD_VANISHING, 45, POD_GONE},
    {&VC, CABLE, TFault::STUCK_BIT, 51, "Error in block."},
    {&VC, CARD, TFault::STUCK_BIT, 51, "Error in block."},
    {&VC, POD, TFault::STUCK_BIT, 51, "Error in block."},

    {&UM, CABLE, TFault::LINK_DROP, 9, "Module read error during upload."},
    {&UM, CARD, TFault::LINK_DROP, 9, "Module read error during upload."},
    {&UM, PPDEV, TFault::LINK_DROP, 9, "Module read error during upload."},
    {&UM, POD, TFault::LINK_DROP, 45, POD_GONE},
    {&UM, POD, TFault::POD_VANISHING, 45, POD_GONE},
    {&UM, FTDI, TFault::POD_VANISHING, 45, POD_GONE},

    {&PS, CABLE, TFault::LINK_DROP, 18, "Error during programming."},
    {&PS, CARD, TFault::LINK_DROP, 18, "Error during programming."},
    {&PS, PPDEV, TFault::LINK_DROP, 18, "Error during programming."},
    {&PS, POD, TFault::LINK_DROP, 45, POD_GONE},
    {&PS, POD, TFault::POD_VANISHING, 45, POD_GONE},
    {&PS, CABLE, TFault::STUCK_BIT, 18, "Error during programming."},
    {&PS, CARD, TFault::STUCK_BIT, 18, "Error during programming."},
    {&PS, POD, TFault::STUCK_BIT, 18, "Error during programming."},

    // thermlink's status 3 (communication error) for the strip the printer took only part of.
    {&PRINT_STRIP, TFaultInterface::PRINTER, TFault::PRINTER_VANISHING, 3, "PrintStrip 3"},
    // thermdiag's PRINT: the same status as the strip's line in its log.
    {&PRINT_STRIP, TFaultInterface::THERMDIAG, TFault::PRINTER_VANISHING, 3,
     "     Function status COMMUNICATION ERROR"},
};

// A link drop or a vanishing pod strikes this far into the command: frames through the cable or
// card, packets to the pod (every command of the table exchanges more than that).
constexpr uint64_t DROP_FRAMES_IN = 25;
constexpr uint64_t DROP_PACKETS_IN = 5;
// The printer host's calls before its strip exchange well under this many bytes, and thermdiag's
// (it makes fewer); the strip (64 lines, 1656 for thermdiag) far more.
constexpr uint64_t PRINTER_BYTES_BEFORE_VANISHING = 2000;

std::vector<TMatrixCell> planned_cells() {
    std::vector<TMatrixCell> planned;
    for (const TFaultCase& c : CASES) {
        planned.push_back({c.row->name, fault_name(c.fault), interface_name(c.interface), ""});
    }
    return planned;
}

// Keeps what a case got for the matrix.
void record(const TFaultCase& c, const std::string& got) {
    record_cell(VANTREL_FAULTS_RESULTS_DIR, case_name(c),
                {c.row->name, fault_name(c.fault), interface_name(c.interface), got});
}

// The simulator configuration that injects a fault: [target] lines, [interface] lines, sections.
struct TInjection {
    std::string target_keys;
    std::string interface_keys;
    std::string sections;
};

class FaultMatrix : public ::testing::TestWithParam<TFaultCase> {
protected:
    void SetUp() override {
        const TFaultCase& c = GetParam();
        if (c.interface == TFaultInterface::THERMDIAG && !x11_tools_installed()) {
            GTEST_SKIP()
                << "Xvfb, xdotool or xwd is not installed (scripts/bootstrap installs them)";
        }
        rig_ = std::make_unique<TFaultRig>(case_name(c), c.interface);
        rig_->set_flash_programmed(c.row->programmed);
    }

    // Frames (cable, card) or pod packets the script lines before the command take, with the
    // set-up; 0 for the set-up row, whose faults strike from the start.
    uint64_t exchanges_before(const TFaultCase& c) {
        if (c.row == &SET_UP) {
            return 0;
        }
        const std::string script = std::string(c.row->before) + "; the command's turn\n";
        const TFaultRun run = rig_->run_vantrel(script);
        EXPECT_EQ(run.result.exit_code, 0) << run.result.out;
        const char* key = over_pod(c.interface) ? "pod_packets" : "port_frames";
        const std::optional<uint64_t> count = final_value(run, key);
        EXPECT_TRUE(count.has_value()) << "no " << key << " in the final state report";
        return count.value_or(0);
    }

    TInjection injection(const TFaultCase& c) {
        switch (c.fault) {
            case TFault::NOT_READY:
                return {"not_ready = 1\n", "", ""};
            case TFault::NO_BACKGROUND_MODE:
                return {"no_background_mode = 1\n", "", ""};
            case TFault::HALT_IGNORED:
                return {"halt_ignored = 1\n", "", ""};
            case TFault::STUCK_BIT:
                return {"", "", std::string("[flash]\nstuck_bits = ") + c.row->stuck_bit + "\n"};
            case TFault::ERASE_FAILURE:
                return {"", "", "[flash]\nerase_failing_blocks = 0\n"};
            case TFault::LINK_DROP:
            case TFault::POD_VANISHING:
                return link_fault(c);
            case TFault::PRINTER_VANISHING:
                break;
        }
        return {};
    }

    TInjection link_fault(const TFaultCase& c) {
        const uint64_t before = exchanges_before(c);
        if (!over_pod(c.interface)) {
            return {"", "drop_after = " + std::to_string(before + DROP_FRAMES_IN) + "\n", ""};
        }
        const char* kind = c.fault == TFault::POD_VANISHING ? "unplugged" : "reply_timeout";
        return {"", "",
                std::string("[pod]\nfault = ") + kind +
                    "\nfault_after = " + std::to_string(before + DROP_PACKETS_IN) + "\n"};
    }

    std::unique_ptr<TFaultRig> rig_;
};

// Where the link still works after the fault, the host can and must leave the target in
// background mode with the programming voltage off; after a link drop, a vanished pod, a port
// that never answers or a core that never freezes it cannot reach the target any more.
bool host_keeps_control(TFault fault) {
    return fault == TFault::HALT_IGNORED || fault == TFault::STUCK_BIT ||
           fault == TFault::ERASE_FAILURE;
}

// The line after the first line ending in `call` in thermdiag's saved log, without its time
// stamp ("hh:mm:ss  ") and line end; empty when there is none.
std::string logged_after(const std::string& log, const std::string& call) {
    const size_t at = log.find(call + "\r\n");
    if (at == std::string::npos) {
        return "";
    }
    const size_t next = at + call.size() + 2;
    const size_t end = log.find("\r\n", next);
    const std::string line = log.substr(next, end == std::string::npos ? end : end - next);
    return line.size() > 10 ? line.substr(10) : "";
}

// The status code whose text a log line is, as a matrix cell; "none" for no line.
std::string logged_status(const std::string& line) {
    for (int code = STATUS_SUCCESS; code <= STATUS_PRINTER_CUTTER_NOT_HOME; ++code) {
        if (line == status_text(code)) {
            return std::to_string(code);
        }
    }
    return line.empty() ? "none" : "other";
}

void check_printer_host(const TFaultCase& c, TFaultRig& rig) {
    const TProgramResult result = rig.run_printer_host(PRINTER_BYTES_BEFORE_VANISHING);
    const size_t at = result.out.find("PrintStrip ");
    const std::string status =
        at == std::string::npos ? "none"
                                : result.out.substr(at + 11, result.out.find('\n', at) - at - 11);
    record(c, result.exit_code < 0 ? "hang" : status);
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("ReadNVRAM 0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
}

// thermdiag's PRINT: initialised, then the strip's communication error in the log, which turns
// red; the shutdown that ends the run cannot reach the printer either. Afterwards the log can
// still be saved through the menu and Exit ends the program with 0.
void check_thermdiag(const TFaultCase& c, TFaultRig& rig) {
    const TThermdiagRun run = rig.run_thermdiag_print(PRINTER_BYTES_BEFORE_VANISHING);
    ASSERT_TRUE(run.failure.empty()) << run.failure;
    const std::string strip = logged_after(run.log, "Calling Print Strip Image");
    const bool hang = !run.log_saved || run.result.exit_code < 0;
    record(c, run.ended_before_exit ? "ended" : hang ? "hang" : logged_status(strip));
    EXPECT_FALSE(run.ended_before_exit) << "thermdiag ended during the print:\n" << run.result.err;
    EXPECT_TRUE(run.log_saved) << "the print did not end, or thermdiag stopped answering";
    EXPECT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;
    EXPECT_EQ(logged_after(run.log, "Calling Initialize Printer"), status_text(STATUS_SUCCESS))
        << run.log;
    EXPECT_EQ(strip, c.message) << run.log;
    EXPECT_TRUE(run.log_turned_red);
    EXPECT_EQ(logged_after(run.log, "Calling Shutdown Printer"), c.message) << run.log;
}

TEST_P(FaultMatrix, EndsWithTheDocumentedCodeWithinItsBound) {
    const TFaultCase& c = GetParam();
    if (c.interface == TFaultInterface::PRINTER) {
        return check_printer_host(c, *rig_);
    }
    if (c.interface == TFaultInterface::THERMDIAG) {
        return check_thermdiag(c, *rig_);
    }
    const TInjection fault = injection(c);
    const TFaultRun run =
        rig_->run_vantrel(std::string(c.row->before) + c.row->command + "\n", fault.target_keys,
                          fault.interface_keys, fault.sections);
    const TProgramResult& result = run.result;
    record(c, result.exit_code < 0 ? "hang" : std::to_string(result.exit_code));
    ASSERT_GE(result.exit_code, 0) << "killed at its bound:\n" << result.out;
    EXPECT_EQ(result.exit_code, c.code) << result.out;
    EXPECT_NE(result.out.find(c.message), std::string::npos)
        << "missing: " << c.message << "\nin:\n"
        << result.out;
    EXPECT_NE(result.out.find("ERROR " + std::to_string(c.code) + " during script!"),
              std::string::npos)
        << result.out;
    if (c.row != &SET_UP) {
        EXPECT_NE(result.out.find(std::string("CMD>") + c.row->command), std::string::npos)
            << "the fault struck before the command:\n"
            << result.out;
    }
    ASSERT_TRUE(run.final_state.has_value()) << "the run never let the target go";
    if (host_keeps_control(c.fault)) {
        EXPECT_EQ(final_value(run, "background_mode"), 1u) << "the target was left running";
        EXPECT_EQ(final_value(run, "programming_voltage"), 0u) << "the voltage was left on";
    }
    if (c.row == &UM) {
        EXPECT_FALSE(rig_->file_exists(UPLOAD_FILE)) << "a failed upload left its file";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultMatrix, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return case_name(info.param); });

// Prints the matrix of the cases this process ran, when it ran more than one.
class TMatrixPrinter : public ::testing::Environment {
public:
    void TearDown() override {
        if (recorded_cells().size() > 1) {
            std::cout
                << "\nFault matrix (exit code got; the printer, thermdiag: PrintStrip's status)\n"
                << format_matrix(planned_cells(), recorded_cells(), COLUMNS);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--print-matrix") {
        // Also kept beside the results, as ctest shows a passing entry's output only with -V.
        const std::string matrix =
            "Fault matrix (exit code got; the printer, thermdiag: PrintStrip's status)\n" +
            format_matrix(planned_cells(), read_cells(VANTREL_FAULTS_RESULTS_DIR), COLUMNS);
        std::cout << matrix;
        std::ofstream(std::filesystem::path(VANTREL_FAULTS_RESULTS_DIR).parent_path() /
                      "fault_matrix.txt")
            << matrix;
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TMatrixPrinter);
    return RUN_ALL_TESTS();
}
