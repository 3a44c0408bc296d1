// The C algorithm kit as its user meets it: examples/algorithms/c copied to a folder of its own,
// built with the PowerPC cross compiler and the packer by its plain Makefile, and the algorithm
// file it makes run by the staged vantrel against the simulated target over the cable, the card
// and the pod: erase, blank check, program, a user command, then in a later run verify and
// program bytes and words. Skipped when the cross compiler is not installed
// (scripts/bootstrap --cross; `make test` installs it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "sim_target.h"
#include "tests/support/srecord_text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* CROSS_COMPILER = "powerpc-linux-gnu-gcc";
constexpr const char* KIT_FILE = "CFLASH.PCP";

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path == nullptr ? "" : path;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) {
            return true;
        }
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

// The kit built once for the whole program, in a copy of its folder that goes when the program
// ends: the packed file, or an empty path and the build's output when the build failed.
struct TKitBuild {
    TKitBuild() {
        dir = fs::temp_directory_path() / ("c_kit_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::copy(fs::path(VANTREL_ALGORITHMS_DIR) / "c", dir, fs::copy_options::recursive);
        const fs::path out = dir / "build.log";
        // make is bounded: a build that hangs ends after five minutes and fails the test.
        const std::string command = "timeout 300 make -C '" + dir.string() + "' PCP_PACK='" +
                                    VANTREL_SIM_BIN_DIR + "/pcp_pack' > '" + out.string() +
                                    "' 2>&1";
        const int status = std::system(command.c_str());
        log = read_whole_file(out);
        if (status == 0 && fs::exists(dir / KIT_FILE)) {
            file = dir / KIT_FILE;
        }
    }
    ~TKitBuild() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    TKitBuild(const TKitBuild&) = delete;
    TKitBuild& operator=(const TKitBuild&) = delete;

    fs::path dir;
    fs::path file;
    std::string log;
};

const TKitBuild& built_kit() {
    static const TKitBuild kit;
    return kit;
}

// Bytes the image puts at module offsets: one run inside a block, one across a 32 KiB block
// boundary, and an odd start, 16 bytes per record.
std::string kit_image_text() {
    std::string text;
    for (const uint32_t start : {0x100u, 0x7FF0u, 0x9001u}) {
        for (uint32_t at = start; at < start + 0x40; at += 16) {
            std::vector<uint8_t> data;
            for (uint32_t i = 0; i < 16; ++i) {
                data.push_back(static_cast<uint8_t>((at + i) * 7));
            }
            text += s3_record(at, data);
        }
    }
    return text;
}

class CKitE2e : public ::testing::TestWithParam<TSimInterface> {};

TEST_P(CKitE2e, ProgramsVerifiesAndErasesTheSimulatedFlash) {
    if (!on_path(CROSS_COMPILER)) {
        GTEST_SKIP() << CROSS_COMPILER << " is not installed (scripts/bootstrap --cross)";
    }
    const TKitBuild& kit = built_kit();
    ASSERT_FALSE(kit.file.empty()) << kit.log;
    TSimTarget target;
    fs::copy_file(kit.file, target.program_dir() / KIT_FILE);
    target.sandbox().write_file("IMAGE.S19", kit_image_text());
    target.configure({GetParam()});

    const TProgramResult first =
        target.run("CM CFLASH.PCP 0\nSS IMAGE.S19\nEM\nBM\nPM\nLK 3\nUL 3\n");
    EXPECT_EQ(first.exit_code, 0) << first.out;
    expect_in_order(first.out,
                    {"Simulated MPC5xx internal flash, routines written in C",
                     "Module has been erased.", "CMD>BM\nErased.", "Programmed.",
                     "CMD>LK 3\nStarted.", "Done.", "CMD>UL 3\nStarted.", "Done.", ALL_STEPS_DONE});

    const TProgramResult second =
        target.run("CM CFLASH.PCP 0\nSS IMAGE.S19\nVM\nPB 20000 12 34\nPW 20010 5678\n");
    EXPECT_EQ(second.exit_code, 0) << second.out;
    expect_in_order(second.out, {"Verified.", ALL_STEPS_DONE});
    const std::vector<uint8_t> flash = target.flash();
    ASSERT_GE(flash.size(), 0x20012u);
    EXPECT_EQ(flash[0x100], 0x00);  // 0x100 * 7
    EXPECT_EQ(flash[0x9001], static_cast<uint8_t>(0x9001 * 7));
    EXPECT_EQ(flash[0x9000], 0xFF);
    EXPECT_EQ(flash[0x20000], 0x12);
    EXPECT_EQ(flash[0x20001], 0x34);
    EXPECT_EQ(flash[0x20010], 0x56);
    EXPECT_EQ(flash[0x20011], 0x78);

    // The user command acts on the flash: a block it locked refuses programming.
    const TProgramResult third = target.run("CM CFLASH.PCP 0\nLK 4\nPB 20020 AA\n");
    EXPECT_EQ(third.exit_code, 18) << third.out;
    EXPECT_EQ(target.flash().at(0x20020), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(EveryInterface, CKitE2e, ::testing::Values(CABLE, CARD, POD),
                         [](const auto& info) { return std::string(interface_name(info.param)); });

}  // namespace
