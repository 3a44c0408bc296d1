// The command line: every error with its message in the order of the steps, and what each
// parameter selects.
#include <ostream>
#include <string>
#include <vector>

#include "chip/algorithm_file.h"
#include "command_fixture.h"
#include "image/range_check.h"

namespace {

// Messages for a bad parameter are appended to the identification line, not printed on a line of
// their own.
const std::string IDENT = IDENTIFICATION_LINE;
const std::string INVALID = "Error - Invalid command line parameter.";

class CommandLineTest : public CommandFixture {
protected:
    void with_default_script() { write_file("prog.cfg", "HE\n"); }

    // Wraps process_command_line so that an exit or a command exception becomes a TRunEnd instead
    // of ending the test.
    TRunEnd process(const std::vector<std::string>& parameters) {
        return run([&] { process_command_line(parameters); });
    }
};

struct TErrorCase {
    const char* name;
    bool default_script;
    std::vector<std::string> parameters;
    int code;
    std::vector<std::string> lines;
};

// gtest uses this to show the case name instead of a byte dump of the struct.
void PrintTo(const TErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineErrorTest : public CommandLineTest,
                             public ::testing::WithParamInterface<TErrorCase> {};

TEST_P(CommandLineErrorTest, EndsWithMessageAndCode) {
    const TErrorCase& c = GetParam();
    if (c.default_script) {
        with_default_script();
    }
    EXPECT_EQ(process(c.parameters).code, c.code);
    std::vector<std::string> expected = c.lines;
    // Every failing case ends with this summary line. The whole status list is compared exactly,
    // so any extra or missing line fails.
    expected.push_back("ERROR " + std::to_string(c.code) + " during script!");
    EXPECT_EQ(lines(), expected) << dump_lines();
}

const std::string NO_SCRIPT = "Configuration file not specified and file prog.cfg does not exist.";
const std::string PORT_MISMATCH = "Error in Port/Interface settings on commandline.";

// Codes in these cases: 40 no script, 43 unknown parameter, 42 bad value after a keyword, 54 port
// not fitting the interface, 32 port not available. The value is echoed in parentheses only for
// LPTADDR: empty when it is missing, 37G when it is not hex. IO_DELAY_CNT rejects 70000 because it
// is above 65535.
INSTANTIATE_TEST_SUITE_P(
    Parameters, CommandLineErrorTest,
    ::testing::Values(
        TErrorCase{"NoParametersNoScript", false, {}, 40, {IDENT, NO_SCRIPT}},
        TErrorCase{"UnknownSingleCharacter", true, {"x"}, 43, {IDENT + INVALID}},
        TErrorCase{"LptNineIsNoPort", true, {"LPT9"}, 43, {IDENT + INVALID}},
        TErrorCase{"UnknownWordNoFile", true, {"nosuchfile.cfg"}, 43, {IDENT + INVALID}},
        TErrorCase{"LptAddressLast",
                   true,
                   {"LPTADDR"},
                   42,
                   {IDENT + "Error in lptport address on command line.()"}},
        TErrorCase{"LptAddressNotHex",
                   true,
                   {"lptaddr", "37G"},
                   42,
                   {IDENT + "Error in lptport address on command line.(37G)"}},
        TErrorCase{"FrequencyMissing",
                   true,
                   {"FREQ"},
                   42,
                   {IDENT + "Error in frequency on command line."}},
        TErrorCase{"FrequencyNotANumber",
                   true,
                   {"freq", "fast"},
                   42,
                   {IDENT + "Error in frequency on command line."}},
        TErrorCase{"PciDelayMissing",
                   true,
                   {"PCI_DELAY"},
                   42,
                   {IDENT + "Error in pci_delay number on command line."}},
        TErrorCase{"IoDelayNotSixteenBits",
                   true,
                   {"IO_DELAY_CNT", "70000"},
                   42,
                   {IDENT + "Error in io_delay_cnt number on command line."}},
        TErrorCase{"ResetDelayNotANumber",
                   true,
                   {"RESET_DELAY", "soon"},
                   42,
                   {IDENT + "Error in reset_delay number on command line."}},
        TErrorCase{"PortDoesNotFitInterface",
                   true,
                   {"INTERFACE=TETHER12", "PORT=5"},
                   54,
                   {IDENT + PORT_MISMATCH}},
        TErrorCase{"UsbPortDoesNotFitPodInterface",
                   true,
                   {"PORT=COM1", "INTERFACE=USBSERRAVO"},
                   54,
                   {IDENT + PORT_MISMATCH}},
        TErrorCase{
            "NoInterface", true, {}, 32, {IDENT + "Parallel printer port LPT1 is not available."}},
        TErrorCase{"NoPodNamesTheUsbPort",
                   true,
                   {"USB2"},
                   32,
                   {IDENT + "Parallel printer port USB2 is not available."}},
        TErrorCase{"NoCardNamesThePciPort",
                   true,
                   {"PCI9"},
                   32,
                   {IDENT + "Parallel printer port PCI9 is not available."}},
        TErrorCase{"NoParallelPortEight",
                   true,
                   {"lpt8"},
                   32,
                   {IDENT + "Parallel printer port LPT8 is not available."}},
        TErrorCase{"NoSerialPortNamesTheComPort",
                   true,
                   {"INTERFACE=ZEPHLONPRO", "PORT=COM3"},
                   32,
                   {IDENT + "Parallel printer port COM3 is not available."}},
        TErrorCase{"NoZephlonUsbPortNamesTheUsbPort",
                   true,
                   {"INTERFACE=ZEPHLONPRO", "PORT=usb4"},
                   32,
                   {IDENT + "Parallel printer port USB4 is not available."}},
        TErrorCase{"NoNetworkPortNamesTheAddress",
                   true,
                   {"PORT=10.0.0.7"},
                   32,
                   {IDENT + "Parallel printer port 10.0.0.7 is not available."}},
        // The order of the steps: parameter before script, script before port.
        TErrorCase{"BadParameterBeforeMissingScript", false, {"x"}, 43, {IDENT + INVALID}},
        TErrorCase{"MissingScriptBeforePortMismatch",
                   false,
                   {"INTERFACE=TETHER12", "PORT=5"},
                   40,
                   {IDENT, NO_SCRIPT}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLineTest, NamedScriptFailingPreprocessingStopsBeforeLaterParameters) {
    const std::string bad = write_file("bad.cfg", "HE\n:oops\n");
    EXPECT_EQ(process({bad, "x"}).code, 47);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{IDENT, "Pre-Processing Error on line 2 of script.(':oops')",
                                        "ERROR 47 during script!"}))
        << dump_lines();
}

TEST_F(CommandLineTest, RangeCheckSwitchReachesTheImageLayer) {
    write_file("prog.cfg", "HE\n");
    // Both runs end at 32 because no port is available. The switch has already been applied by
    // then, and a run without V sets it back to false.
    set_skip_range_check(false);
    EXPECT_EQ(process({"V"}).code, 32);
    EXPECT_TRUE(skip_range_check());
    EXPECT_EQ(process({}).code, 32);
    EXPECT_FALSE(skip_range_check());
}

TEST_F(CommandLineTest, SortSwitchReachesTheModuleDescription) {
    write_file("prog.cfg", "HE\n");
    algorithm_file_reset();
    // Sorting is on by default and NOSORT turns it off. The algorithm state is reset before and
    // after so the setting does not carry over.
    EXPECT_EQ(process({}).code, 32);
    EXPECT_TRUE(module_description().sort_enabled);
    EXPECT_EQ(process({"NOSORT"}).code, 32);
    EXPECT_FALSE(module_description().sort_enabled);
    algorithm_file_reset();
}

TEST_F(CommandLineTest, DefaultScriptIsPreprocessed) {
    // The default prog.cfg goes through the same preprocessing as a named script. A colon line
    // with leading spaces still fails with 47.
    write_file("prog.cfg", "  : nothing\n");
    EXPECT_EQ(process({}).code, 47);
}

TEST_F(CommandLineTest, KeepOpenParameterGovernsLaterErrors) {
    // "!" comes before the bad parameter, so the error is raised as a command exception carrying
    // the halting message instead of a plain exit. The code is still 43.
    const TRunEnd end = process({"!", "x"});
    EXPECT_EQ(end.exception, HALTING_SCRIPT_MESSAGE);
    EXPECT_EQ(end.code, 43);
}

TEST_F(CommandLineTest, LaterOfTwoScriptsRuns) {
    const std::string first = write_file("first.cfg", "HE\n");
    const std::string second = write_file("second.cfg", "DE 1\n");
    // Code -1 means neither an exit nor an exception happened. The next script line read is the
    // second file's, so the later script replaced the first.
    EXPECT_EQ(run([&] { scan_command_line({first, second}, TConnectionChoice{}); }).code, -1);
    script_read_line();
    EXPECT_EQ(script_line(), "DE 1");
}

TEST_F(CommandLineTest, HelpFileBesideProgramIsFound) {
    write_file(HELP_FILE_NAME, "help");
    with_default_script();
    process({});
    // The help file is looked up in the program folder the fixture set through
    // program_path_override.
    EXPECT_EQ(help_file(), (dir_ / HELP_FILE_NAME).string());
}

struct TSelectCase {
    const char* name;
    std::vector<std::string> parameters;
    uint16_t port;
    int interface_selection;
    // Stays empty except for a network address port.
    std::string network_address = "";
};

void PrintTo(const TSelectCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineSelectTest : public CommandLineTest,
                              public ::testing::WithParamInterface<TSelectCase> {};

// Starts from a stored choice of USB pod port 21 to show what each parameter overrides.
TEST_P(CommandLineSelectTest, SelectsPortAndInterface) {
    const TSelectCase& c = GetParam();
    with_default_script();
    TLinkSettings link;
    // The stored choice is port 21 with interface 1. A case that changes nothing must report
    // exactly these.
    EXPECT_EQ(run([&] {
                  link = scan_command_line(c.parameters, TConnectionChoice{21, 1});
              }).code,
              -1)
        << dump_lines();
    EXPECT_EQ(link.current_port, c.port);
    EXPECT_EQ(link.interface_selection, c.interface_selection);
    EXPECT_EQ(link.network_address, c.network_address);
}

// In these cases pci1 gives 11, USB3 23, COM3 43, programmer USB4 104 and a network address 61.
// When PCI1 is followed by LPT4, the later parameter wins. PORT=USB2 or INTERFACE alone leave the
// stored choice, while the two together select port 22.
INSTANTIATE_TEST_SUITE_P(
    Parameters, CommandLineSelectTest,
    ::testing::Values(TSelectCase{"Stored", {}, 21, 1}, TSelectCase{"Digit", {"3"}, 3, 0},
                      TSelectCase{"LptAnyCase", {"lPt2"}, 2, 0},
                      TSelectCase{"PciThenLptAsOwnParameter", {"PCI1", "LPT4"}, 4, 0},
                      TSelectCase{"Pci", {"pci1"}, 11, 0}, TSelectCase{"Usb", {"USB3"}, 23, 1},
                      TSelectCase{"LptAddressUnknownToRegistry", {"LPTADDR", "378"}, 1, 0},
                      TSelectCase{
                          "PodInterfaceAndPort", {"INTERFACE=USBSERRAVO", "PORT=USB2"}, 22, 1},
                      TSelectCase{"PortUsbAloneHasNoEffect", {"PORT=USB2"}, 21, 1},
                      TSelectCase{"InterfaceAloneHasNoEffect", {"INTERFACE=TETHER12"}, 21, 1},
                      TSelectCase{"PortDigitDerivesCable", {"PORT=3"}, 3, 0},
                      TSelectCase{"PortComDerivesSerial", {"port=com3"}, 43, 2},
                      TSelectCase{"ProgrammerUsb", {"INTERFACE=ZEPHLONPRO", "PORT=USB4"}, 104, 4},
                      TSelectCase{"NetworkAddress", {"PORT=192.168.0.5"}, 61, 3, "192.168.0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLineTest, SwitchesAndConnectionValues) {
    with_default_script();
    TLinkSettings link;
    // Number formats: "$1F" is read as hex 31, "0x20" as hex 32, and the FREQ and IO_DELAY_CNT
    // values as decimal. "v" in lower case still sets the range check switch.
    const std::vector<std::string> parameters = {"v",           "NOSORT", "FREQ",         "8000000",
                                                 "PCI_DELAY",   "$1F",    "IO_DELAY_CNT", "100",
                                                 "RESET_DELAY", "0x20",   "HIDEAPP",      "?"};
    EXPECT_EQ(run([&] { link = scan_command_line(parameters, TConnectionChoice{}); }).code, -1)
        << dump_lines();
    EXPECT_TRUE(link.skip_range_check);
    EXPECT_FALSE(link.sort_enabled);
    EXPECT_EQ(link.bus_frequency_hz, 8000000);
    EXPECT_EQ(link.pci_clock_divider, 31);
    EXPECT_EQ(link.io_delay_count, 100);
    EXPECT_EQ(link.reset_delay_ms, 32);
    // "?" sets the keep-open-always flag and leaves keep-open-on-error off.
    EXPECT_TRUE(keep_open_always());
    EXPECT_FALSE(keep_open_on_error());
}

}  // namespace
