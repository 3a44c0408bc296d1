// Upload, serial numbers and checksum verify as a user runs them: the staged vantrel in a copy of
// the stage folder against the simulated target behind the cable (the simulator's port-access
// plugin), with the flash kept in the simulator's flash file so a test can look at it afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim_target.h"

namespace {

// Module length in bytes: a whole-module upload covers addresses 0 to 0x6FFFF, which is why it
// reports "$0006FFFF" and why an upload range ending at 70000 fails with error 7.
constexpr uint32_t MODULE_SIZE = 0x70000;

using TBytes = std::map<uint32_t, uint8_t>;

// Writes the low `digits` hex digits of `value` in upper case, zero-padded, and drops any higher
// digits: hex(0x1A, 4) gives "001A" and hex(0x12345, 4) gives "2345".
std::string hex(uint32_t value, int digits) {
    static const char* const DIGITS = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) {
        text[static_cast<size_t>(i)] = DIGITS[value & 0xF];
    }
    return text;
}

// An S1 record of `data` at `address`, as the upload writes it.
std::string s1(uint32_t address, const std::vector<uint8_t>& data) {
    // The count byte covers the two address bytes, the data and the checksum byte, so 16 data
    // bytes give a count of 0x13.
    const auto length = static_cast<uint32_t>(data.size() + 3);
    // Only addresses below 0x10000 fit the four address digits of an S1 record; the checksum sums
    // the count, both address bytes and every data byte.
    uint32_t sum = length + (address >> 8) + (address & 0xFF);
    std::string record = "S1" + hex(length, 2) + hex(address, 4);
    for (const uint8_t b : data) {
        record += hex(b, 2);
        sum += b;
    }
    // The checksum is the ones' complement of the sum's low byte. For s1(0x123, {0xFF, 0xFF}) the
    // sum is 5 + 0x01 + 0x23 + 0xFF + 0xFF = 0x227, so the record is "S1050123FFFFD8\r\n".
    return record + hex(~sum & 0xFF, 2) + "\r\n";
}

// The data bytes of S1/S2/S3 records (checksums are checked by the unit tests).
TBytes parse_srecords(const std::string& text) {
    // Keyed by address, so a later record at the same address overwrites an earlier one, and the
    // map's size is the number of distinct addresses.
    TBytes bytes;
    size_t at = 0;
    while (at < text.size()) {
        // Lines split at '\n' only; a trailing '\r' stays in `line` but lies past the checksum
        // digits and is never read.
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // S0, S5 to S9 and lines too short to hold a count and address are skipped; malformed hex
        // makes std::stoul throw, which fails the test.
        if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3') {
            continue;
        }
        // S1 has 4 address digits, S2 has 6 and S3 has 8.
        const int address_digits = 2 * (line[1] - '0' + 1);
        const auto count = std::stoul(line.substr(2, 2), nullptr, 16);
        auto address = static_cast<uint32_t>(
            std::stoul(line.substr(4, static_cast<size_t>(address_digits)), nullptr, 16));
        // The count includes the address bytes and the checksum byte. For "S214010000FF..." the
        // count 0x14 = 20, minus 3 address bytes and 1 checksum byte, leaves 16 data bytes.
        const size_t data_count = count - static_cast<size_t>(address_digits / 2) - 1;
        for (size_t i = 0; i < data_count; ++i) {
            bytes[address++] = static_cast<uint8_t>(std::stoul(
                line.substr(4 + static_cast<size_t>(address_digits) + 2 * i, 2), nullptr, 16));
        }
    }
    return bytes;
}

// Each test gets a fresh simulated target whose sandbox already holds APP.S19, so no state carries
// between tests.
class UploadSerial : public ::testing::Test {
protected:
    void SetUp() override {
        target_ = std::make_unique<TSimTarget>();
        target_->sandbox().write_file("APP.S19", app_image());
    }

    // The image is 32 bytes 0x00 to 0x1F at 0x100 to 0x11F plus 8 bytes at 0x300 to 0x307; tests
    // derive the expected flash and upload contents from it.
    static std::string app_image() {
        std::string text;
        std::vector<uint8_t> first(16);
        std::vector<uint8_t> second(16);
        for (uint8_t i = 0; i < 16; ++i) {
            first[i] = i;
            second[i] = static_cast<uint8_t>(0x10 + i);
        }
        return s1(0x100, first) + s1(0x110, second) +
               s1(0x300, {0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0xF0, 0x0D});
    }

    TProgramResult run(const std::string& script) { return target_->run(script); }
    std::string file(const std::string& name) const { return target_->file(name); }

    std::unique_ptr<TSimTarget> target_;
};

TEST_F(UploadSerial, UploadOfAProgrammedModuleHoldsItsBytes) {
    // The script programs APP.S19 into the module at 0 and then uploads the whole module to
    // MODULE.S19.
    const TProgramResult result = run("CM SIMFLASH.PCP 0\nSS APP.S19\nPM\nUM MODULE.S19\n");
    ASSERT_EQ(result.exit_code, 0) << result.out;
    // The reported address is the module's last address, MODULE_SIZE - 1.
    EXPECT_NE(result.out.find("CMD>UM MODULE.S19\nUploading to MODULE.S19 . Address $0006FFFF. "
                              "Uploaded.\n"),
              std::string::npos)
        << result.out;
    const TBytes uploaded = parse_srecords(file("MODULE.S19"));
    // Together with the first key 0 and the last key 0x6FFFF, this size proves that every address
    // appears exactly once, with no gaps.
    ASSERT_EQ(uploaded.size(), MODULE_SIZE);
    EXPECT_EQ(uploaded.begin()->first, 0u);
    EXPECT_EQ(uploaded.rbegin()->first, MODULE_SIZE - 1);
    TBytes expected = parse_srecords(app_image());
    for (const auto& [address, value] : uploaded) {
        const auto programmed = expected.find(address);
        // Every address the image does not program must come back erased, as 0xFF.
        ASSERT_EQ(value, programmed == expected.end() ? 0xFF : programmed->second)
            << "at " << hex(address, 8);
    }
    // Records past 0xFFFF are S2.
    EXPECT_NE(file("MODULE.S19").find("\r\nS214010000FF"), std::string::npos);
}

TEST_F(UploadSerial, UploadOfARangeAtOddAddressesReplacesTheFile) {
    // A file already at the target name must be replaced, not appended to.
    target_->sandbox().write_file("RANGE.S19", "old content that must go\n");
    // The range 103 to 124 includes both ends: 0x22 = 34 bytes, starting off a 16-byte boundary.
    const TProgramResult result = run("CM SIMFLASH.PCP 0\nSS APP.S19\nPM\nUR 103 124 RANGE.S19\n");
    ASSERT_EQ(result.exit_code, 0) << result.out;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    // Records start at the range start rather than at 16-byte boundaries. 0x103 to 0x112 hold 3 to
    // 0x12. 0x113 to 0x11F hold 0x13 to 0x1F, 13 bytes, and 0x120 to 0x122 are erased.
    for (uint8_t i = 0; i < 16; ++i) {
        first.push_back(static_cast<uint8_t>(3 + i));
        second.push_back(i < 13 ? static_cast<uint8_t>(0x13 + i) : 0xFF);
    }
    // The last record holds the two remaining bytes, 0x123 and 0x124, both erased.
    EXPECT_EQ(file("RANGE.S19"), s1(0x103, first) + s1(0x113, second) + s1(0x123, {0xFF, 0xFF}));
    // The reported address is the range end, not the module end.
    EXPECT_NE(result.out.find("Uploading to RANGE.S19 . Address $00000124. Uploaded.\n"),
              std::string::npos)
        << result.out;
}

// The same operations over the card and the pod: program, upload a range, check the CRC and
// program a serial number in one script.
TEST_F(UploadSerial, EveryOperationOverTheCardAndThePod) {
    // Both interfaces run in one test. Removing flash.bin makes the second pass start from erased
    // flash instead of the first pass's programming.
    for (const TSimInterface interface : {TSimInterface::CARD, TSimInterface::POD}) {
        target_->sandbox().remove_file("flash.bin");
        target_->configure({interface});
        // The serial file is rewritten on each pass, because a successful PS advances it.
        target_->sandbox().write_file("NUM.SER", "0300001000393030393130393030");
        const TProgramResult result =
            run("CM SIMFLASH.PCP 0\nSS APP.S19\nPM\nUR 10E 111 PART.S19\nVC\nCS NUM.SER\nPS\n");
        EXPECT_EQ(result.exit_code, 0) << result.out;
        EXPECT_EQ(file("PART.S19"), s1(0x10E, {0x0E, 0x0F, 0x10, 0x11}))
            << interface_name(interface);
        EXPECT_NE(result.out.find("(vs S-record) ... Success.\n"), std::string::npos) << result.out;
        // After a successful PS the file holds the next number, the same text the
        // ProgramsAndCountsUp case expects.
        EXPECT_EQ(file("NUM.SER"), "0300001000393030393130393130") << interface_name(interface);
    }
}

// A script that stops at an upload error; `expected` only needs to occur somewhere in the output.
struct TUploadEndCase {
    const char* name;
    std::string script;
    int exit_code;
    std::string expected;
};

// Gives googletest the case name to print for a failing parameter instead of a dump of the
// struct's bytes.
void PrintTo(const TUploadEndCase& c, std::ostream* os) {
    *os << c.name;
}

class UploadSerialEnds : public UploadSerial,
                         public ::testing::WithParamInterface<TUploadEndCase> {};

TEST_P(UploadSerialEnds, WithItsCodeAndNoFileLeftBehind) {
    const TUploadEndCase& c = GetParam();
    const TProgramResult result = run(c.script);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    EXPECT_NE(result.out.find(c.expected), std::string::npos) << result.out;
    // Only the top level of the program folder is listed. Any name containing OUT.S19, such as a
    // partly written or temporary file, fails the case.
    for (const auto& entry : std::filesystem::directory_iterator(target_->program_dir())) {
        EXPECT_EQ(entry.path().filename().string().find("OUT.S19"), std::string::npos)
            << entry.path();
    }
}

// Each case is named by its `name` field, so names must be unique and valid test-name identifiers.
// StartBelowModule puts the module at 0x1000 and starts one byte below it. EndPastModule ends one
// byte past 0x6FFFF.
INSTANTIATE_TEST_SUITE_P(
    Upload, UploadSerialEnds,
    ::testing::Values(
        TUploadEndCase{"StartBelowModule", "CM SIMFLASH.PCP 1000\nUR FFF 1000 OUT.S19\n", 6,
                       "CMD>UR FFF 1000 OUT.S19\nStarting address is not in module.\n"
                       "ERROR 6 during script!\n"},
        TUploadEndCase{"EndBelowStart", "CM SIMFLASH.PCP 0\nUR 10 F OUT.S19\n", 7,
                       "Ending address is not in module or is less than starting address.\n"
                       "ERROR 7 during script!\n"},
        TUploadEndCase{"EndPastModule", "CM SIMFLASH.PCP 0\nUR 0 70000 OUT.S19\n", 7,
                       "Ending address is not in module"},
        TUploadEndCase{
            "FolderMissing", "CM SIMFLASH.PCP 0\nUR 0 F NOWHERE/OUT.S19\n", 8,
            "Unable to open file NOWHERE/OUT.S19 for uploading.\nERROR 8 during script!\n"},
        // A folder in which no one, not even the superuser, may create a file.
        TUploadEndCase{
            "FolderNotWritable", "CM SIMFLASH.PCP 0\nUR 0 F /proc/OUT.S19\n", 8,
            "Unable to open file /proc/OUT.S19 for uploading.\nERROR 8 during script!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file write that stops half-way: an upload stopped by Esc typed on the terminal, or an upload
// or the serial file's write-back on a disk that fills (the largest file the program may write,
// as under `ulimit -f`, is below the file's size; on the terminal, whose output no limit cuts,
// a limit below the serial record's few bytes). The run ends with its code, and the file of that
// name holds what it held before, with no part-written file beside it.
enum class TStop { ESCAPE, DISK_FULL, DISK_FULL_ON_TERMINAL };

struct TStopCase {
    const char* name;
    TStop stop;
    // Negative means no limit on the size of files the program writes; otherwise this is the limit
    // in bytes.
    long long file_size_limit;
    std::string script;
    std::string file;  // the file written, and what it holds before
    std::string content;
    int exit_code;
    std::string expected;
};

void PrintTo(const TStopCase& c, std::ostream* os) {
    *os << c.name;
}

class UploadStops : public UploadSerial, public ::testing::WithParamInterface<TStopCase> {};

// Bounds both the wait for the upload to start and the wait for the run to finish.
constexpr int UPLOAD_BOUND_MS = 30'000;
// A valid S1 record of bytes 01 02 at 0: its count is 5 and its sum is 5 + 0 + 0 + 1 + 2 = 8,
// giving checksum 0xF7.
const std::string OLD_CONTENT = "S10500000102F7\r\n";
const std::string SERIAL_010 = "0300001000393030393130393030";

TEST_P(UploadStops, LeavesTheEarlierFileAsItWas) {
    const TStopCase& c = GetParam();
    // The cable interface is used for every stop case.
    target_->configure({TSimInterface::CABLE, "", "", false});
    target_->sandbox().write_file(c.file, c.content);
    if (c.file_size_limit >= 0) {
        // A station used before: its desktop file is there, larger than the limit.
        ASSERT_EQ(target_->run("").exit_code, 0);
    }
    TStartOptions options;
    // Esc can only be typed on a terminal, and DISK_FULL_ON_TERMINAL needs one attached. DISK_FULL
    // reads from /dev/null, so its stop comes only from the size limit.
    options.input = c.stop == TStop::DISK_FULL ? TProgramInput::DEV_NULL : TProgramInput::TERMINAL;
    options.file_size_limit = c.file_size_limit;
    auto run = target_->start(c.script, options);
    // Esc is sent only once the upload has announced itself, so the cancel lands during the write
    // rather than before it starts.
    if (c.stop == TStop::ESCAPE) {
        ASSERT_TRUE(run->wait_for_output("Uploading to OUT.S19 .", UPLOAD_BOUND_MS))
            << run->out_so_far();
        ASSERT_TRUE(run->send("\x1b"));
    }
    const TProgramResult result = run->finish(UPLOAD_BOUND_MS);
    target_->sandbox().log({c.name}, result);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    EXPECT_NE(result.out.find(c.expected), std::string::npos) << result.out;
    // Besides its own message, each case must also end with the general error line carrying its
    // code.
    EXPECT_NE(result.out.find("ERROR " + std::to_string(c.exit_code) + " during script!"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(file(c.file), c.content);
    // No temporary file is left; the serial file's lock file stays, as it always does.
    for (const auto& entry : std::filesystem::directory_iterator(target_->program_dir())) {
        const std::string name = entry.path().filename().string();
        // Allowed names are the file itself, its lock file, or any name that does not contain the
        // file's name; a leftover such as "OUT.S19.tmp" fails.
        EXPECT_TRUE(name == c.file || name == c.file + ".lock" ||
                    name.find(c.file) == std::string::npos)
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Upload, UploadStops,
    ::testing::Values(TStopCase{"Escape", TStop::ESCAPE, -1, "CM SIMFLASH.PCP 0\nUM OUT.S19\n",
                                "OUT.S19", OLD_CONTENT, 10, " - Upload canceled by user."},
                      TStopCase{"DiskFull", TStop::DISK_FULL, 64 * 1024,
                                "CM SIMFLASH.PCP 0\nUM OUT.S19\n", "OUT.S19", OLD_CONTENT, 9,
                                " - File write error during upload."},
                      TStopCase{"SerialFileOnAFullDisk", TStop::DISK_FULL_ON_TERMINAL, 16,
                                "CM SIMFLASH.PCP 0\nCS NUM.SER\nPS\n", "NUM.SER", SERIAL_010, 54,
                                "Error writing Serial File NUM.SER"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TScriptCase {
    const char* name;
    std::string sim_extra;  // appended to the simulator's configuration
    // Added after the cable's own interface parameters, not in their place.
    std::vector<std::string> parameters;
    // Written into the sandbox before the run, as name and content pairs.
    std::vector<std::pair<std::string, std::string>> files;
    std::string script;
    int exit_code;
    std::vector<std::string> expected;  // texts the output holds, in this order
    std::string serial_after;           // the serial file afterwards (empty: not looked at)
};

void PrintTo(const TScriptCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialAndChecksum : public UploadSerial, public ::testing::WithParamInterface<TScriptCase> {};

TEST_P(SerialAndChecksum, RunsTheScript) {
    const TScriptCase& c = GetParam();
    target_->configure({TSimInterface::CABLE, "", c.sim_extra});
    for (const auto& [name, content] : c.files) {
        target_->sandbox().write_file(name, content);
    }
    // The cable parameters come first, so a case parameter such as NOSORT follows them.
    std::vector<std::string> parameters = interface_parameters(TSimInterface::CABLE);
    parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
    const TProgramResult result = target_->run(c.script, parameters);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    // Each text must occur after the previous one; they need not be adjacent.
    expect_in_order(result.out, c.expected);
    // An empty `serial_after` skips the check, so no case can require the serial file to be empty.
    if (!c.serial_after.empty()) {
        EXPECT_EQ(file("NUM.SER"), c.serial_after);
    }
}

// A serial file for which PS must fail with error 55 and leave the file unchanged.
const std::string SERIAL_999 = "0300001000393930393930393930";
const std::string CHECKSUM_SUCCESS =
    "Verifying CRC-16 Checksum of device (vs S-record) ... Success.\n";

// The expected serial file after a successful PS is the same text in ProgramsAndCountsUp and in
// AFailingBoardKeepsItsNumberConsumed. In the latter, a stuck bit at 0x1000 makes the readback
// fail with 18 after the file has already advanced. A line break inside the digits, a zero count
// or a number outside the module each end at error 53 with the file unchanged. With no CS at all,
// PS does nothing and the script succeeds.
INSTANTIATE_TEST_SUITE_P(
    Serial, SerialAndChecksum,
    ::testing::Values(
        TScriptCase{"ProgramsAndCountsUp",
                    "",
                    {},
                    {{"NUM.SER", SERIAL_010}},
                    "CM SIMFLASH.PCP 0\nCS NUM.SER\nPS\nSM 1000 1002\n",
                    0,
                    {"CMD>PS\nProgramming serial number 010 at address $00001000 Success.\n",
                     "00001000 30 31 30 \n", ALL_STEPS_DONE},
                    "0300001000393030393130393130"},
        TScriptCase{"EveryPositionWrapped",
                    "",
                    {},
                    {{"NUM.SER", SERIAL_999}},
                    "CM SIMFLASH.PCP 0\nCS NUM.SER\nPS\n",
                    55,
                    {"CMD>PS\nError - Can NOT update Serial Number.\nERROR 55 during script!\n"},
                    SERIAL_999},
        // The board whose number does not read back keeps it: the file already offers the next.
        TScriptCase{"AFailingBoardKeepsItsNumberConsumed",
                    "[flash]\nstuck_bits = 0x1000:0x01:1\n",
                    {},
                    {{"NUM.SER", SERIAL_010}},
                    "CM SIMFLASH.PCP 0\nCS NUM.SER\nPS\n",
                    18,
                    {"Programming serial number 010 at address $00001000Error during programming.\n"
                     "ERROR 18 during script!\n"},
                    "0300001000393030393130393130"},
        TScriptCase{"NoSerialFileChosen",
                    "",
                    {},
                    {},
                    "CM SIMFLASH.PCP 0\nPS\n",
                    0,
                    {"CMD>PS\n", ALL_STEPS_DONE},
                    ""},
        TScriptCase{"DigitsSplitOverTwoLines",
                    "",
                    {},
                    {{"NUM.SER", "03000010003930303931\r\n30393030"}},
                    "CM SIMFLASH.PCP 0\nCS NUM.SER\nPS\n",
                    53,
                    {"CMD>CS NUM.SERError reading Serial File NUM.SER\nERROR 53 during script!\n"},
                    "03000010003930303931\r\n30393030"},
        TScriptCase{"CountZero",
                    "",
                    {},
                    {{"NUM.SER", "0000001000"}},
                    "CM SIMFLASH.PCP 0\nCS NUM.SER\n",
                    53,
                    {"Error reading Serial File NUM.SER\n"},
                    "0000001000"},
        TScriptCase{"NumberOutsideTheModule",
                    "",
                    {},
                    {{"NUM.SER", "020006FFFF393030393030"}},
                    "CM SIMFLASH.PCP 0\nCS NUM.SER\nPS\n",
                    53,
                    {"CMD>PSError reading Serial File NUM.SER\nERROR 53 during script!\n"},
                    "020006FFFF393030393030"}),
    [](const auto& info) { return std::string(info.param.name); });

// AFlippedByte programs APP.S19, then selects FLIP.S19, whose byte at 0x301 is 0xAC where the
// flash holds 0xAD, so block 300-301 fails. With no S-record selected, error 5 comes before the
// NOSORT refusal. FAR.S19's only data is at 0x00800000, outside the module. The paged record
// covers 0x1000FFFE to 0x10010001, across a 0x10000 boundary, and flipping its last byte fails the
// block after the boundary.
INSTANTIATE_TEST_SUITE_P(
    Checksum, SerialAndChecksum,
    ::testing::Values(
        TScriptCase{"ProgrammedModuleMatches",
                    "",
                    {},
                    {},
                    "CM SIMFLASH.PCP 0\nSS APP.S19\nPM\nVC\n",
                    0,
                    {"CMD>VC\n", CHECKSUM_SUCCESS, ALL_STEPS_DONE},
                    ""},
        TScriptCase{"AFlippedByte",
                    "",
                    {},
                    {{"FLIP.S19", s1(0x100, {0x00, 0x01}) + s1(0x300, {0xDE, 0xAC})}},
                    "CM SIMFLASH.PCP 0\nSS APP.S19\nPM\nSS FLIP.S19\nVC\n",
                    51,
                    {"CMD>VC\n", "block 00000300-00000301 ... Error in block.\n",
                     "ERROR 51 during script!\n"},
                    ""},
        TScriptCase{
            "NoSortRefuses",
            "",
            {"NOSORT"},
            {},
            "CM SIMFLASH.PCP 0\nSS APP.S19\nVC\n",
            52,
            {"CMD>VC\nSorting must be enabled to verify checksum.\nERROR 52 during script!\n"},
            ""},
        TScriptCase{"NoSrecordFileEvenWithNoSort",
                    "",
                    {"NOSORT"},
                    {},
                    "CM SIMFLASH.PCP 0\nVC\n",
                    5,
                    {"CMD>VC\nError - S record file is not selected.\nERROR 5 during script!\n"},
                    ""},
        TScriptCase{"NoDataInTheModule",
                    "",
                    {},
                    {{"FAR.S19", "S30900800000010203046C\r\n"}},
                    "CM SIMFLASH.PCP 0\nSS FAR.S19\nVC\n",
                    50,
                    {"Verifying CRC-16 Checksum of device ... Error - no valid data in range of "
                     "module.\nERROR 50 during script!\n"},
                    ""},
        // A paged module, the data across a page boundary: each page is read through the window.
        TScriptCase{"PagedModuleMatches",
                    "",
                    {},
                    {{"PAGED.S19", "S3091000FFFE01020304DF\r\n"}},
                    "CM SIMPAGED.PCP 10000000\nSS PAGED.S19\nPM\nVC\n",
                    0,
                    {"CMD>VC\n", CHECKSUM_SUCCESS, ALL_STEPS_DONE},
                    ""},
        TScriptCase{"PagedModuleWithAFlippedByte",
                    "",
                    {},
                    {{"PAGED.S19", "S3091000FFFE01020304DF\r\n"},
                     {"FLIP.S19", "S3091000FFFE01020305DE\r\n"}},
                    "CM SIMPAGED.PCP 10000000\nSS PAGED.S19\nPM\nSS FLIP.S19\nVC\n",
                    51,
                    {"CMD>VC\n", "block 10010000-10010001 ... Error in block.\n",
                     "ERROR 51 during script!\n"},
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
