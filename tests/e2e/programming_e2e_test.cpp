// Programming as a production line runs it: the staged vantrel in a copy of the stage folder with
// the example algorithm files and an S-record image beside it, against the simulated target over
// the cable, the card and the pod. The simulator keeps its flash in [target] flash_file, so after
// each run the test reads what the module holds and compares it with the image byte for byte;
// the simulator's fault knobs make the operations fail with their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "image/srecord.h"
#include "sim_target.h"

namespace {

// Size of the non-paged module; module_bytes keeps this many bytes from the front of the flash
// file, and offsets such as 0x6FFFF in the cases are its last bytes.
constexpr uint32_t FLASH_SIZE = 0x70000;
// The paged module follows the first FLASH_SIZE bytes of the flash file, at file offsets 0x70000
// to 0xAFFFF, while scripts address it from PAGED_BASE.
constexpr uint32_t PAGED_SIZE = 0x40000;
constexpr uint32_t PAGED_BASE = 0x10000000;

// The image: runs of data at module offsets, with a gap, a run across a 32 KiB block (and a
// 64 KiB page) boundary and a run that ends where the paged module ends, 16 bytes per record.
std::map<uint32_t, uint8_t> image_bytes(uint32_t base) {
    // Runs cover 0x100–0x20FF; 0x2101–0x212F, leaving 0x2100 as a one-byte gap; 0x7FF0–0x802F
    // across 0x8000; 0xFFE0–0x1003F across 0x10000; and 0x3FF00–0x3FFFF, the paged module's last
    // 256 bytes.
    std::map<uint32_t, uint8_t> bytes;
    const std::vector<std::pair<uint32_t, uint32_t>> runs = {
        {0x100, 0x2000}, {0x2101, 0x2F}, {0x7FF0, 0x40}, {0xFFE0, 0x60}, {0x3FF00, 0x100}};
    // A fixed seed and a linear congruential step give the same bytes on every call, so the image
    // written and the image checked later agree; each byte is bits 16–23 of the wrapping 32-bit
    // state.
    uint32_t seed = 12345;
    for (const auto& [offset, length] : runs) {
        for (uint32_t i = 0; i < length; ++i) {
            seed = seed * 1103515245 + 12345;
            bytes[base + offset + i] = static_cast<uint8_t>(seed >> 16);
        }
    }
    return bytes;
}

std::string srecord_text(const std::map<uint32_t, uint8_t>& bytes) {
    // An S0 header line comes first; only the S3 lines built below carry data.
    std::string text = "S00600004844521B\n";
    auto it = bytes.begin();
    while (it != bytes.end()) {
        const uint32_t address = it->first;
        std::vector<uint8_t> data;
        // Bytes join a record while their addresses follow on without a gap and fewer than 16 are
        // gathered; the first test always holds since data is empty. The 0x2F-byte run at 0x2101
        // thus becomes records of 16, 16 and 15 bytes.
        while (it != bytes.end() && it->first == address + data.size() && data.size() < 16) {
            data.push_back(it->second);
            ++it;
        }
        // The count covers the four address bytes, the data and the checksum byte, so 16 data
        // bytes give 0x15.
        std::vector<uint8_t> record = {
            static_cast<uint8_t>(data.size() + 5), static_cast<uint8_t>(address >> 24),
            static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address)};
        record.insert(record.end(), data.begin(), data.end());
        unsigned sum = 0;
        text += "S3";
        char pair[3];
        for (const uint8_t b : record) {
            sum += b;
            snprintf(pair, sizeof pair, "%02X", b);
            text += pair;
        }
        // The checksum is the ones' complement of the low byte of the sum of count, address and
        // data bytes, as S3 records need.
        snprintf(pair, sizeof pair, "%02X", ~sum & 0xFF);
        text += std::string(pair) + "\n";
    }
    return text;
}

// The data bytes of the S-record lines of `text`, by address.
std::map<uint32_t, uint8_t> srecord_bytes(const std::string& text) {
    std::map<uint32_t, uint8_t> bytes;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // A trailing CR is dropped so files with CRLF line ends decode too.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        TSrecord record;
        const auto* data = reinterpret_cast<const uint8_t*>(line.data());
        // Only data records add bytes; other kinds and lines that do not decode are skipped.
        if (decode_srecord(std::span<const uint8_t>(data, line.size()), record) ==
            TSrecordKind::DATA) {
            for (uint16_t i = 0; i < record.data_count; ++i) {
                bytes[record.address + i] = record.data[i];
            }
        }
    }
    return bytes;
}

struct TProgramCase {
    std::string name;
    TSimSetup sim;
    std::vector<std::string> more_parameters;  // after the interface's own
    // run_script replaces every "@" with the CM line for the case's algorithm and base.
    std::string script;                        // "@" stands for the CM line
    const char* algorithm;
    bool paged;
    int exit_code;
    std::vector<std::string> expected;                // texts the output holds, in this order
    bool image_programmed;                            // the flash equals the image
    // Offsets are relative to the module as module_bytes returns it, not script addresses.
    std::vector<std::pair<uint32_t, uint8_t>> flash;  // module offsets and bytes afterwards
    // A later run of its own chooses the module again, verifies the image and reads it back, so
    // nothing the first run left in the target decides the result.
    bool verified_later = false;
};

// gtest uses this overload to print a parameter, so failures name the case instead of dumping the
// struct's bytes.
void PrintTo(const TProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgrammingE2e : public ::testing::TestWithParam<TProgramCase> {
protected:
    // A fresh simulated target for each test, so no flash content carries over between cases.
    void SetUp() override { target_ = std::make_unique<TSimTarget>(); }

    TProgramResult run(const TProgramCase& c) {
        const uint32_t base = c.paged ? PAGED_BASE : 0;
        // The paged image carries addresses from PAGED_BASE, the others from 0; offsets within the
        // module are the same.
        target_->sandbox().write_file("IMAGE.S19", srecord_text(image_bytes(base)));
        target_->configure(c.sim);
        return run_script(c, c.script);
    }

    // `script` with "@" standing for the CM line, on the case's interface.
    TProgramResult run_script(const TProgramCase& c, std::string script) {
        // For a paged case this gives "CM SIMPAGED.PCP 10000000", PAGED_BASE in hex; otherwise the
        // module starts at 0.
        const std::string cm = std::string("CM ") + c.algorithm + (c.paged ? " 10000000" : " 0");
        // Each search starts from the beginning again; the CM line holds no "@", so the loop ends
        // once all are replaced.
        for (size_t at = script.find('@'); at != std::string::npos; at = script.find('@')) {
            script.replace(at, 1, cm);
        }
        // The interface's own parameters come first, then the case's extras such as NOSORT.
        std::vector<std::string> parameters = interface_parameters(c.sim.interface);
        parameters.insert(parameters.end(), c.more_parameters.begin(), c.more_parameters.end());
        return target_->run(script, parameters);
    }

    // The later run: verify byte by byte and by checksum, then read back the module's first
    // 0x10040 bytes (the image's first runs and their gaps) and its last run, and compare what
    // they hold with the image (erased bytes in the gaps).
    void verify_in_a_later_run(const TProgramCase& c) {
        const uint32_t base = c.paged ? PAGED_BASE : 0;
        const std::map<uint32_t, uint8_t> image = image_bytes(base);
        // The first range spans 0x10040 bytes holding the first four runs and their gaps; the
        // second is the last run's 0x100 bytes.
        const std::pair<uint32_t, uint32_t> ranges[] = {{base, base + 0x1003F},
                                                        {base + 0x3FF00, base + 0x3FFFF}};
        // The later run chooses the module again with its own "@", so nothing selected in the
        // first run carries over.
        std::string script = "@\nSS IMAGE.S19\nVM\nVC\n";
        for (size_t i = 0; i < std::size(ranges); ++i) {
            // For a non-paged case this gives "UR 0 1003F BACK0.S19" and "UR 3FF00 3FFFF
            // BACK1.S19".
            script += "UR " + hex_address(ranges[i].first) + " " + hex_address(ranges[i].second) +
                      " BACK" + std::to_string(i) + ".S19\n";
        }
        const TProgramResult result = run_script(c, script);
        EXPECT_EQ(result.exit_code, 0) << result.out;
        expect_in_order(result.out, {"Verified.", "CMD>VC\n", "(vs S-record) ... Success.",
                                     "Uploaded.", "Uploaded.", ALL_STEPS_DONE});
        for (size_t i = 0; i < std::size(ranges); ++i) {
            const auto [first, last] = ranges[i];
            const std::map<uint32_t, uint8_t> back =
                srecord_bytes(target_->file("BACK" + std::to_string(i) + ".S19"));
            // The read-back must hold one byte for each address of the range, gaps included,
            // starting at its first address: 0x10040 bytes, then 0x100.
            ASSERT_EQ(back.size(), last - first + 1);
            ASSERT_EQ(back.begin()->first, first);
            for (const auto& [address, byte] : back) {
                const auto programmed = image.find(address);
                // Addresses the image lacks must read 0xFF, the erased value.
                ASSERT_EQ(byte, programmed == image.end() ? 0xFF : programmed->second)
                    << "read back at " << std::hex << address;
            }
        }
    }

    static std::string hex_address(uint32_t address) {
        char text[9];
        // A 32-bit address needs at most 8 hex digits plus the terminator, hence 9 chars.
        snprintf(text, sizeof text, "%X", address);
        return text;
    }

    // The module's bytes from the simulator's flash file.
    std::vector<uint8_t> module_bytes(bool paged) {
        std::vector<uint8_t> flash = target_->flash();
        if (!paged) {
            // A file shorter than FLASH_SIZE is returned as it is, and the comparisons below then
            // fail.
            flash.resize(std::min<size_t>(flash.size(), FLASH_SIZE));
            return flash;
        }
        // Too short a file gives an empty vector, so the later checks fail rather than read past
        // its end.
        if (flash.size() < FLASH_SIZE + PAGED_SIZE) {
            return {};
        }
        return {flash.begin() + FLASH_SIZE, flash.begin() + FLASH_SIZE + PAGED_SIZE};
    }

    std::unique_ptr<TSimTarget> target_;
};

TEST_P(ProgrammingE2e, RunsTheScript) {
    const TProgramCase& c = GetParam();
    const TProgramResult result = run(c);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    expect_in_order(result.out, c.expected);
    const std::vector<uint8_t> module = module_bytes(c.paged);
    if (c.image_programmed) {
        // image_bytes(0) gives module offsets; the highest, 0x3FFFF, fits both sizes, and at()
        // throws on any offset past the end.
        std::vector<uint8_t> expected(c.paged ? PAGED_SIZE : FLASH_SIZE, 0xFF);
        for (const auto& [address, byte] : image_bytes(0)) {
            expected.at(address) = byte;
        }
        // EXPECT_TRUE reports one line instead of printing two vectors of up to 0x70000 bytes.
        EXPECT_TRUE(module == expected) << "the flash differs from the image";
    }
    for (const auto& [offset, byte] : c.flash) {
        // Stops the test before module[offset] is read past the end of a short or empty module.
        ASSERT_LT(offset, module.size());
        EXPECT_EQ(module[offset], byte) << std::hex << offset;
    }
    // The later run only happens when the first left no failure to explain.
    if (c.verified_later && !HasFailure()) {
        verify_in_a_later_run(c);
    }
}

// Erase, blank check, program and verify after choosing the module and the image; the texts in
// PRODUCED follow EM, BM, PM and VM in turn.
const std::string PRODUCTION = "@\nSS IMAGE.S19\nEM\nBM\nPM\nVM\n";
const std::vector<std::string> PRODUCED = {"Module has been erased.", "CMD>BM\nErased.",
                                           "Programmed.", "Verified.", ALL_STEPS_DONE};

// Every interface with every algorithm file, each a whole production run, then a run that only
// verifies and reads back.
std::vector<TProgramCase> production_matrix() {
    struct TAlgorithm {
        const char* name;
        const char* file;
        bool paged;
    };
    const TAlgorithm algorithms[] = {{"Standard", "SIMFLASH.PCP", false},
                                     {"PageEngine", "SIMCMF.PCP", false},
                                     {"Paged", "SIMPAGED.PCP", true},
                                     {"Sectioned", "SIMSECT.PCP", false}};
    std::vector<TProgramCase> cases;
    // Three interfaces by four algorithm files make 12 cases.
    for (const TSimInterface interface : {CABLE, CARD, POD}) {
        for (const TAlgorithm& algorithm : algorithms) {
            std::string name = interface_name(interface);
            // Only the first letter is raised, so the case name joins the interface and algorithm
            // names.
            name[0] = static_cast<char>(std::toupper(name[0]));
            // verified_later is true, so each production case also gets the verify-and-read-back
            // run.
            cases.push_back(TProgramCase{name + algorithm.name,
                                         {interface},
                                         {},
                                         PRODUCTION,
                                         algorithm.file,
                                         algorithm.paged,
                                         0,
                                         PRODUCED,
                                         true,
                                         {},
                                         true});
        }
    }
    return cases;
}

// Intel HEX lines among the S-records are programmed as the file streams them (NOSORT): each
// data record where the segment or linear extension before it puts it.
TEST_F(ProgrammingE2e, IntelHexLinesLandWhereTheirExtensionsPutThem) {
    // Designated initializers must follow the members' declared order.
    const TProgramCase c{.name = "IntelHex",
                         .sim = {CABLE},
                         .more_parameters = {"NOSORT"},
                         .script = "",
                         .algorithm = "SIMFLASH.PCP",
                         .paged = false,
                         .exit_code = 0,
                         .expected = {},
                         .image_programmed = false,
                         .flash = {},
                         .verified_later = false};
    // Extension records sit among the data records; with NOSORT the program applies them in the
    // order the file gives them.
    target_->sandbox().write_file("IMAGE.HEX",
                                  ":040010001122334442\n"
                                  ":020000021000EC\n"
                                  ":02002000AABB79\n"
                                  ":020000040000FA\n"
                                  ":01003000C00F\n"
                                  ":00000001FF\n");
    target_->configure(c.sim);
    const TProgramResult result = run_script(c, "@\nSS IMAGE.HEX\nPM\n");
    EXPECT_EQ(result.exit_code, 0) << result.out;
    const std::vector<uint8_t> module = module_bytes(false);
    ASSERT_EQ(module.size(), FLASH_SIZE);
    // 0x10 and 0x13 are the ends of the first data record; 0x10020–0x10021 show the second placed
    // above 0x10000 by the extension before it, so 0x20 stays erased; 0x30 follows the later
    // extension.
    const std::vector<std::pair<uint32_t, uint8_t>> programmed = {
        {0x10, 0x11}, {0x13, 0x44}, {0x10020, 0xAA}, {0x10021, 0xBB}, {0x30, 0xC0}, {0x20, 0xFF}};
    for (const auto& [offset, byte] : programmed) {
        EXPECT_EQ(module[offset], byte) << "at " << std::hex << offset;
    }
}

// Each case's name becomes its test name, so names must be unique within the suite and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryInterfaceAndAlgorithm, ProgrammingE2e,
                         ::testing::ValuesIn(production_matrix()),
                         [](const auto& info) { return info.param.name; });

// The production run again with NOSORT; verified_later keeps its default false.
INSTANTIATE_TEST_SUITE_P(Streamed, ProgrammingE2e,
                         ::testing::Values(TProgramCase{"CableStandard",
                                                        {CABLE},
                                                        {"NOSORT"},
                                                        PRODUCTION,
                                                        "SIMFLASH.PCP",
                                                        false,
                                                        0,
                                                        PRODUCED,
                                                        true,
                                                        {}}));

// 0x6FFFC–0x6FFFF are the last four bytes of the 0x70000 module, and 1003FFFC is PAGED_BASE +
// 0x3FFFC, so two words fill the paged module's last four bytes. VR 100 3FFFF spans the image
// while BR 40000 4FFFF checks the flash above it. EraseRanges expects 0x8010, inside the run
// across 0x8000, and 0x100 erased again. PageEngineBytes expects 0x8000 to stay 0xFF beside the
// byte programmed at 0x8001.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ProgrammingE2e,
    ::testing::Values(
        TProgramCase{
            "BytesAndWordsAtTheEdges",
            {CABLE},
            {},
            "@\nPB 0 12 34\nPW 6FFFC 5678\nPB 6FFFF 5A\n",
            "SIMFLASH.PCP",
            false,
            0,
            {"CMD>PB 6FFFF 5A\nProgramming address no longer in module.\n", ALL_STEPS_DONE},
            false,
            {{0, 0x12}, {1, 0x34}, {0x6FFFC, 0x56}, {0x6FFFD, 0x78}, {0x6FFFF, 0x5A}}},
        TProgramCase{"WordsAtTheEndOfThePagedModule",
                     {CABLE},
                     {},
                     "@\nPW 1003FFFC 5678 9ABC\n",
                     "SIMPAGED.PCP",
                     true,
                     0,
                     {"Warning - Programming address no longer in module.\n", ALL_STEPS_DONE},
                     false,
                     {{0x3FFFC, 0x56}, {0x3FFFF, 0xBC}}},
        TProgramCase{
            "SubRangesVerifiedAndBlank",
            {CABLE},
            {},
            "@\nSS IMAGE.S19\nPM\nVR 100 3FFFF\nBR 40000 4FFFF\n",
            "SIMFLASH.PCP",
            false,
            0,
            {"CMD>VR 100 3FFFF\n", "Verified.", "CMD>BR 40000 4FFFF\nErased.", ALL_STEPS_DONE},
            true,
            {}},
        TProgramCase{"EraseRanges",
                     {CABLE},
                     {},
                     "@\nSS IMAGE.S19\nPM\nEW 8000 FFFE\nBR 8000 FFFF\nEB 0 1\nBR 0 7FFF\n",
                     "SIMFLASH.PCP",
                     false,
                     0,
                     {"CMD>EW 8000 FFFE\nErasing.  Module has been erased.",
                      "CMD>BR 8000 FFFF\nErased.", "CMD>BR 0 7FFF\nErased.", ALL_STEPS_DONE},
                     false,
                     {{0x100, 0xFF}, {0x8010, 0xFF}}},
        TProgramCase{"PageEngineBytes",
                     {CABLE},
                     {},
                     "@\nPB 8001 A5\nPW 10 1234\n",
                     "SIMCMF.PCP",
                     false,
                     0,
                     {ALL_STEPS_DONE},
                     false,
                     {{0x8001, 0xA5}, {0x8000, 0xFF}, {0x10, 0x12}, {0x11, 0x34}}}));

// Each case expects an exit code equal to the number in its "ERROR n during script!" line.
// VerifyOfErasedFlash fails at 0x100, the image's first address, because the flash is still
// erased. ImageOutsideTheModule puts the module at 1000 while the image starts at 0x100.
// ArgumentsOutOfRange and WordStartOdd give the odd address 101; EndBeforeStart gives 200, then
// 100. The locked and stuck cases pass fault settings as the setup's third initializer, and
// ProgramALockedBlock expects 0x100 left at 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Errors, ProgrammingE2e,
    ::testing::Values(
        TProgramCase{"VerifyOfErasedFlash",
                     {CABLE},
                     {},
                     "@\nSS IMAGE.S19\nVM\n",
                     "SIMFLASH.PCP",
                     false,
                     3,
                     {"Verify error at address $00000100.\nByte in module is $FF and should be $",
                      "ERROR 3 during script!"},
                     false,
                     {}},
        TProgramCase{"WordNotErased",
                     {CABLE, "", "[flash]\nstuck_bits = 0x200:0x01:0\n"},
                     {},
                     "@\nBM\n",
                     "SIMFLASH.PCP",
                     false,
                     25,
                     {"Module word not erased at address $00000200 word is $FEFF.",
                      "ERROR 25 during script!"},
                     false,
                     {}},
        TProgramCase{
            "ByteNotErased",
            {CABLE, "", "[flash]\nstuck_bits = 0x201:0x80:0\n"},
            {},
            "@\nBR 1FF 201\n",
            "SIMFLASH.PCP",
            false,
            27,
            {"Module byte not erased at address $00000201 byte is $7F.", "ERROR 27 during script!"},
            false,
            {}},
        TProgramCase{"EraseOfALockedBlock",
                     {CABLE, "", "[flash]\nlocked_blocks = 0\n"},
                     {},
                     "@\nEM\n",
                     "SIMFLASH.PCP",
                     false,
                     24,
                     {"Erasing.  Module could not be erased.", "ERROR 24 during script!"},
                     false,
                     {}},
        TProgramCase{"ProgramALockedBlock",
                     {CABLE, "", "[flash]\nlocked_blocks = 0\n"},
                     {},
                     "@\nSS IMAGE.S19\nPM\n",
                     "SIMFLASH.PCP",
                     false,
                     18,
                     {"Error during programming.", "ERROR 18 during script!"},
                     false,
                     {{0x100, 0xFF}}},
        TProgramCase{"PageEngineLockedBlock",
                     {CABLE, "", "[flash]\nlocked_blocks = 0\n"},
                     {},
                     "@\nSS IMAGE.S19\nPM\n",
                     "SIMCMF.PCP",
                     false,
                     18,
                     {"Error during programming.($", "ERROR 18 during script!"},
                     false,
                     {}},
        TProgramCase{"ProgramWithoutAFile",
                     {CABLE},
                     {},
                     "@\nPM\n",
                     "SIMFLASH.PCP",
                     false,
                     5,
                     {"Error - S record file is not selected.", "ERROR 5 during script!"},
                     false,
                     {}},
        TProgramCase{"ImageOutsideTheModule",
                     {CABLE},
                     {},
                     "CM SIMFLASH.PCP 1000\nSS IMAGE.S19\nPM\n",
                     "SIMFLASH.PCP",
                     false,
                     53,
                     {"ERROR 53 during script!"},
                     false,
                     {}},
        TProgramCase{"ArgumentsOutOfRange",
                     {CABLE},
                     {},
                     "@\nEW 101 200\n",
                     "SIMFLASH.PCP",
                     false,
                     28,
                     {"Word erase starting address must be even.", "ERROR 28 during script!"},
                     false,
                     {}},
        TProgramCase{"EndBeforeStart",
                     {CABLE},
                     {},
                     "@\nSS IMAGE.S19\nVR 200 100\n",
                     "SIMFLASH.PCP",
                     false,
                     7,
                     {"Ending address is not in module or is less than starting address.",
                      "ERROR 7 during script!"},
                     false,
                     {}},
        TProgramCase{
            "WordStartOdd",
            {CABLE},
            {},
            "@\nPW 101 1234\n",
            "SIMFLASH.PCP",
            false,
            22,
            {"Start address is not on an aligned word boundary.", "ERROR 22 during script!"},
            false,
            {}}));

}  // namespace
