// The algorithm-file packer: what it copies, the trailer it adds, and the inputs it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/crc16.h"
#include "tools/pcp_pack/pcp_pack.h"

namespace {

// One S0 header record, two data records (S1 with a 16-bit address, S3 with a 32-bit address) and
// an S9 terminator; the expected text in the first test shows that only the two data records reach
// the packed file.
const std::string RECORDS =
    "S00600004844521B\n"
    "S1070100AABBCCDDE9\n"
    "S308003F8000112233D2\n"
    "S9030000FC\n";

// Takes the first `length` bytes of the packed file as text; the caller must first make sure the
// file holds at least that many bytes, as the size assertion before each use does.
std::string text_of(const std::vector<uint8_t>& bytes, size_t length) {
    return std::string(bytes.begin(), bytes.begin() + static_cast<long>(length));
}

// Every header line and each copied record ends in CR LF in the output, whether it ended in LF or
// already in CR LF, and the first line's existing CR is not doubled.
TEST(PcpPack, CopiesHeaderAndDataRecordsWithCrLfAndAddsTheTrailer) {
    const std::string header =
        "Description line\r\n"
        "SET_TIMING=02                              /\n"
        "USER=LK Lock block         1block     /00000000/0000000D/\n";
    TPackResult packed = pack_algorithm(header, RECORDS);
    ASSERT_TRUE(packed.ok) << packed.error;
    const std::string expected_text =
        "Description line\r\n"
        "SET_TIMING=02                              /\r\n"
        "USER=LK Lock block         1block     /00000000/0000000D/\r\n"
        "S1070100AABBCCDDE9\r\n"
        "S308003F8000112233D2\r\n";
    // The trailer is three bytes: the mark byte followed by two more that check_crc_trailer
    // compares with the CRC-16 of everything before the mark.
    ASSERT_EQ(packed.file.size(), expected_text.size() + 3);
    EXPECT_EQ(text_of(packed.file, expected_text.size()), expected_text);
    EXPECT_EQ(packed.file[expected_text.size()], CRC_TRAILER_MARK);
    TCrcTrailerCheck check = check_crc_trailer(packed.file);
    EXPECT_TRUE(check.matches);
    // The checksum covers only the text, not the mark byte.
    EXPECT_EQ(check.computed, crc16_of(expected_text));
}

// Every refusal must give no file at all, not a partial one, and an error that names where it
// failed: "header line N" counts header lines from 1, and "S-records line N" counts record lines.
TEST(PcpPack, RefusesWhatTheProgrammerWouldMisread) {
    struct TCase {
        const char* name;
        std::string header;
        std::string records;
        const char* error;
    };
    const std::string good_user = "USER=LK Lock block         1block     /00000000/0000000D/\n";
    std::string seven_users;
    for (int i = 0; i < 7; ++i) {
        seven_users += good_user;
    }
    std::string seventeen_ranges;
    for (int i = 0; i < 17; ++i) {
        seventeen_ranges += "ADDR_RANGE=00000000/0000FFFF/\n";
    }
    // The binary case is built with an explicit length of 5 so that its leading NUL byte stays in
    // the string; "truncated" covers both a record cut off after its type and one whose hex digits
    // are odd in number.
    const TCase cases[] = {
        {"long header line", std::string(256, 'x') + "\n", RECORDS, "header line 1"},
        {"control character", "ok\nA\x1A\n", RECORDS, "header line 2: control"},
        {"record in header", "S1070100AABBCCDDE9\n", RECORDS, "header line 1: S-record"},
        {"user separators", "USER=LK Lock block 1/00000000/0000000D/\n", RECORDS, "USER="},
        {"seven user lines", seven_users, RECORDS, "header line 7: more than six"},
        {"timing value not hex", "ok\nSET_TIMING=0G" + std::string(30, '.') + "/\n", RECORDS,
         "header line 2: the programmer refuses"},
        {"write value not hex", "WRITE_LONG=1234567G/00FFF000/\n", RECORDS,
         "header line 1: the programmer refuses"},
        {"version too new", "REQUIRES_PROG_VERSION=9.99/\n", RECORDS,
         "header line 1: the programmer refuses"},
        {"version without its dot", "REQUIRES_PROG_VERSION=1300/\n", RECORDS,
         "header line 1: the programmer refuses"},
        {"seventeenth range", seventeen_ranges, RECORDS, "header line 17: the programmer refuses"},
        {"non-hex record", "", "S1070100AABBCCDXE9\n", "S-records line 1: not a hex"},
        {"count mismatch", "", "S1080100AABBCCDDE9\n", "byte count"},
        {"checksum", "", "S1070100AABBCCDDEA\n", "checksum"},
        {"truncated", "", "S1\n", "truncated"},
        {"odd length", "", "S1070100AABBCCDDE\n", "truncated"},
        {"unknown type", "", "SX070100AABBCCDDE9\n", "unknown record type"},
        {"not a record", "", "hello\n", "not an S-record"},
        {"binary", "", std::string("\0\xff\x80S1", 5), "S-records line 1"},
        {"no data", "", "S00600004844521B\nS9030000FC\n", "no data record"},
        {"empty", "", "", "no data record"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPackResult packed = pack_algorithm(c.header, c.records);
        EXPECT_FALSE(packed.ok);
        EXPECT_NE(packed.error.find(c.error), std::string::npos) << packed.error;
        EXPECT_TRUE(packed.file.empty());
    }
}

// Runs the command-line entry point against real files in a temporary directory of this process.
class PcpPackMain : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test processes from sharing, and deleting, the same
        // directory.
        dir = std::filesystem::temp_directory_path() /
              ("pcp_pack_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Binary mode writes the text byte for byte, so LF-only input stays LF-only, and the full path
    // is returned for use as an argument.
    std::string write(const char* name, const std::string& text) {
        std::ofstream((dir / name).string(), std::ios::binary) << text;
        return (dir / name).string();
    }
    // `args` is taken by value so the char pointers in argv point into strings that live until
    // pcp_pack_main returns; argc is the vector's size.
    int run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        return pcp_pack_main(static_cast<int>(argv.size()), argv.data());
    }

    std::filesystem::path dir;
};

// Exit codes: 0 on success, 1 when the records are bad or an input file is missing, and 2 when the
// output path argument is absent.
TEST_F(PcpPackMain, WritesTheFileAndLeavesItAloneOnFailure) {
    const std::string header = write("a.hdr", "Test\n");
    const std::string out = (dir / "OUT.PCP").string();
    ASSERT_EQ(run({"pcp_pack", header, write("a.srec", RECORDS), out}), 0);
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(check_crc_trailer(bytes).matches);

    // Both failing runs name the same output as the good run, and the file must come through
    // byte-identical, with no ".tmp" file left beside it.
    EXPECT_EQ(run({"pcp_pack", header, write("b.srec", "S1\n"), out}), 1);
    EXPECT_EQ(run({"pcp_pack", header, (dir / "missing.srec").string(), out}), 1);
    EXPECT_EQ(run({"pcp_pack", header}), 2);
    std::ifstream again(out, std::ios::binary);
    std::vector<uint8_t> kept((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(kept, bytes);
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
}

}  // namespace
