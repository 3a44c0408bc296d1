// srec_crc as a user runs it: its summary line, and the binary it writes with "-o".
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/srecord_text.h"
#include "tests/support/temp_dir.h"

namespace {

struct TToolRun {
    int exit_code = -1;
    std::string out;
};

TToolRun run_srec_crc(const std::string& arguments) {
    const std::string command =
        std::string(VANTREL_SIM_BIN_DIR) + "/srec_crc " + arguments + " 2>/dev/null";
    TToolRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        run.out += buffer.data();
    }
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records out of order, with a gap and an overlap: each byte lands at its address, the gap reads
// as zeros and the record at the higher address is written over the overlap.
TEST(SrecCrc, WritesEachByteAtItsAddress) {
    TTempDir folder;
    const std::string input =
        folder.write("in.s19", s3_record(6, {0x66, 0x77}) + s3_record(1, {0x11, 0x22, 0x33}) +
                                   s3_record(2, {0xBB}));
    const std::string output = folder.file("out.bin");
    const TToolRun run = run_srec_crc(input + " -o " + output);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(file_bytes(output), (std::vector<uint8_t>{0, 0x11, 0xBB, 0x33, 0, 0, 0x66, 0x77}));
}

// A record just below 2 GiB ends past the largest signed 32-bit address; the range is still
// reported in full.
TEST(SrecCrc, RangeEndingPastTwoGibibytes) {
    TTempDir folder;
    const std::string input =
        folder.write("in.s19", s3_record(0x7FFFFFF0, std::vector<uint8_t>(32, 0xA5)));
    const TToolRun run = run_srec_crc(input);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("over 32 bytes, 0x7FFFFFF0-0x8000000F"), std::string::npos) << run.out;
}

TEST(SrecCrc, ExitCodes) {
    TTempDir folder;
    EXPECT_EQ(run_srec_crc("").exit_code, 2);
    EXPECT_EQ(run_srec_crc(folder.file("missing.s19")).exit_code, 1);
    const std::string input = folder.write("in.s19", s3_record(0, {1}));
    EXPECT_EQ(run_srec_crc(input + " -o " + folder.file("no-such-folder/out.bin")).exit_code, 1);
}

}  // namespace
