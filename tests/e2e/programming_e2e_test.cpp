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
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim_target.h"

namespace {

constexpr uint32_t FLASH_SIZE = 0x70000;
constexpr uint32_t PAGED_SIZE = 0x40000;
constexpr uint32_t PAGED_BASE = 0x10000000;

// The image: runs of data at module offsets, with a gap and a run across a 32 KiB block (and a
// 64 KiB page) boundary, 16 bytes per record.
std::map<uint32_t, uint8_t> image_bytes(uint32_t base) {
    std::map<uint32_t, uint8_t> bytes;
    const std::vector<std::pair<uint32_t, uint32_t>> runs = {
        {0x100, 0x2000}, {0x2101, 0x2F}, {0x7FF0, 0x40}, {0xFFE0, 0x60}};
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
    std::string text = "S00600004844521B\n";
    auto it = bytes.begin();
    while (it != bytes.end()) {
        const uint32_t address = it->first;
        std::vector<uint8_t> data;
        while (it != bytes.end() && it->first == address + data.size() && data.size() < 16) {
            data.push_back(it->second);
            ++it;
        }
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
        snprintf(pair, sizeof pair, "%02X", ~sum & 0xFF);
        text += std::string(pair) + "\n";
    }
    return text;
}

struct TProgramCase {
    std::string name;
    TSimSetup sim;
    std::vector<std::string> more_parameters;  // after the interface's own
    std::string script;                        // "@" stands for the CM line
    const char* algorithm;
    bool paged;
    int exit_code;
    std::vector<std::string> expected;                // texts the output holds, in this order
    bool image_programmed;                            // the flash equals the image
    std::vector<std::pair<uint32_t, uint8_t>> flash;  // module offsets and bytes afterwards
};

void PrintTo(const TProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgrammingE2e : public ::testing::TestWithParam<TProgramCase> {
protected:
    void SetUp() override { target_ = std::make_unique<TSimTarget>(); }

    TProgramResult run(const TProgramCase& c) {
        const uint32_t base = c.paged ? PAGED_BASE : 0;
        target_->sandbox().write_file("IMAGE.S19", srecord_text(image_bytes(base)));
        target_->configure(c.sim);
        std::string script = c.script;
        const std::string cm = std::string("CM ") + c.algorithm + (c.paged ? " 10000000" : " 0");
        for (size_t at = script.find('@'); at != std::string::npos; at = script.find('@')) {
            script.replace(at, 1, cm);
        }
        std::vector<std::string> parameters = interface_parameters(c.sim.interface);
        parameters.insert(parameters.end(), c.more_parameters.begin(), c.more_parameters.end());
        return target_->run(script, parameters);
    }

    // The module's bytes from the simulator's flash file.
    std::vector<uint8_t> module_bytes(bool paged) {
        std::vector<uint8_t> flash = target_->flash();
        if (!paged) {
            flash.resize(std::min<size_t>(flash.size(), FLASH_SIZE));
            return flash;
        }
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
        std::vector<uint8_t> expected(c.paged ? PAGED_SIZE : FLASH_SIZE, 0xFF);
        for (const auto& [address, byte] : image_bytes(0)) {
            expected.at(address) = byte;
        }
        EXPECT_TRUE(module == expected) << "the flash differs from the image";
    }
    for (const auto& [offset, byte] : c.flash) {
        ASSERT_LT(offset, module.size());
        EXPECT_EQ(module[offset], byte) << std::hex << offset;
    }
}

const std::string PRODUCTION = "@\nSS IMAGE.S19\nEM\nBM\nPM\nVM\n";
const std::vector<std::string> PRODUCED = {"Module has been erased.", "CMD>BM\nErased.",
                                           "Programmed.", "Verified.", ALL_STEPS_DONE};

// Every interface with every algorithm file, each a whole production run.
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
    for (const TSimInterface interface : {CABLE, CARD, POD}) {
        for (const TAlgorithm& algorithm : algorithms) {
            std::string name = interface_name(interface);
            name[0] = static_cast<char>(std::toupper(name[0]));
            cases.push_back(TProgramCase{name + algorithm.name,
                                         {interface},
                                         {},
                                         PRODUCTION,
                                         algorithm.file,
                                         algorithm.paged,
                                         0,
                                         PRODUCED,
                                         true,
                                         {}});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryInterfaceAndAlgorithm, ProgrammingE2e,
                         ::testing::ValuesIn(production_matrix()),
                         [](const auto& info) { return info.param.name; });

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
            "@\nSS IMAGE.S19\nPM\nVR 100 1003F\nBR 40000 4FFFF\n",
            "SIMFLASH.PCP",
            false,
            0,
            {"CMD>VR 100 1003F\n", "Verified.", "CMD>BR 40000 4FFFF\nErased.", ALL_STEPS_DONE},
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
