// Printer commands over the link: the error word, the register blocks, the NVRAM block and the
// reset of the port.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/port_io.h"
#include "tests/thermlink/printer_fixture.h"
#include "tests/thermlink/scripted_printer.h"
#include "thermlink/commands.h"
#include "thermlink/link.h"
#include "thermlink/thermlink.h"

namespace {

using TBlock = std::array<uint8_t, 8>;

class CommandsTest : public TPrinterTest {
protected:
    // Points the port number at the scripted printer's device and opens it. The ASSERT only leaves
    // this helper, so a test that calls it keeps running after a failed open.
    void open_printer(int port = 1) {
        set_port_device(port, printer_.path());
        ASSERT_EQ(open_printer_port(static_cast<int8_t>(port)), STATUS_SUCCESS);
    }
    // Collects the 8-byte command block of every command the printer has received, in arrival
    // order. Any image data that followed a block is dropped.
    std::vector<TBlock> blocks() {
        std::vector<TBlock> result;
        for (const auto& command : printer_.commands()) {
            result.push_back(command.block);
        }
        return result;
    }
    // Declared before printer_, so it is built first. The printer's handler captures this and
    // answers every command from these registers.
    TFakeRegisters registers_;
    TScriptedPrinter printer_{[this](const TReceivedCommand& c) { return registers_.answer(c); }};
};

// A raw error word and the status decode_error_word must turn it into.
struct TErrorWordCase {
    uint16_t word;
    uint16_t status;
};

class ErrorWordTest : public ::testing::TestWithParam<TErrorWordCase> {};

TEST_P(ErrorWordTest, LowestSetBitDecides) {
    EXPECT_EQ(decode_error_word(GetParam().word), GetParam().status);
}

// Each single bit is listed, then mixed words. Several bits share a code: 0x0002 and 0x4000 give
// 11, 0x0100 and 0x0200 give 3, 0x1000 and 0x2000 give 21. 0x8004 holds bits 2 and 15 and gives
// bit 2's 2, not bit 15's 14. 0xFFFF gives bit 0's 10.
INSTANTIATE_TEST_SUITE_P(Words, ErrorWordTest,
                         ::testing::Values(TErrorWordCase{0x0000, STATUS_SUCCESS},
                                           TErrorWordCase{0x0001, 10}, TErrorWordCase{0x0002, 11},
                                           TErrorWordCase{0x0004, 2}, TErrorWordCase{0x0008, 12},
                                           TErrorWordCase{0x0010, 17}, TErrorWordCase{0x0020, 18},
                                           TErrorWordCase{0x0040, 19}, TErrorWordCase{0x0080, 20},
                                           TErrorWordCase{0x0100, 3}, TErrorWordCase{0x0200, 3},
                                           TErrorWordCase{0x0400, 13}, TErrorWordCase{0x0800, 1},
                                           TErrorWordCase{0x1000, 21}, TErrorWordCase{0x2000, 21},
                                           TErrorWordCase{0x4000, 11}, TErrorWordCase{0x8000, 14},
                                           TErrorWordCase{0x8004, 2}, TErrorWordCase{0x0300, 3},
                                           TErrorWordCase{0xFFFF, 10}));

TEST_F(CommandsTest, PrinterStatusReadsTheStatusRegistersThenTheErrorWord) {
    // 0x8004 decodes by its lowest set bit, bit 2, as in the word table above.
    registers_.status[0] = 0x8004;
    open_printer();
    EXPECT_EQ(printer_status(), STATUS_OUT_OF_PAPER);
    // Group 0x80 reads: a byte at 4, a word at 2, a byte at 5, and the error word at address 0
    // last. Byte 1 is the operation (0x81 byte read, 0x83 word read), byte 2 is 0x81 for a read,
    // byte 3 is the address.
    const std::vector<TBlock> expected = {{0x80, 0x81, 0x81, 4, 0, 0, 0, 0},
                                          {0x80, 0x83, 0x81, 2, 0, 0, 0, 0},
                                          {0x80, 0x81, 0x81, 5, 0, 0, 0, 0},
                                          {0x80, 0x83, 0x81, 0, 0, 0, 0, 0}};
    EXPECT_EQ(blocks(), expected);
}

TEST_F(CommandsTest, RegisterBlocksAndValues) {
    open_printer();
    registers_.set_nvram_word(0, 0x0102);
    // The dword read at 0 gives 0x01020304, so the NVRAM is big-endian across addresses 0..3. The
    // byte read at 1 therefore sees 0x02.
    registers_.set_nvram_word(2, 0x0304);
    uint32_t dword = 0;
    uint16_t word = 0;
    uint8_t byte = 0;
    EXPECT_EQ(read_register_dword(GROUP_NVRAM, 0, dword), STATUS_SUCCESS);
    EXPECT_EQ(read_register_word(GROUP_NVRAM, 2, word), STATUS_SUCCESS);
    EXPECT_EQ(read_register_byte(GROUP_NVRAM, 1, byte), STATUS_SUCCESS);
    EXPECT_EQ(write_register_word(GROUP_NVRAM, 14, 0xABCD), STATUS_SUCCESS);
    EXPECT_EQ(write_register_byte(GROUP_NVRAM, 20, 0x3C), STATUS_SUCCESS);
    EXPECT_EQ(dword, 0x01020304u);
    EXPECT_EQ(word, 0x0304);
    EXPECT_EQ(byte, 0x02);
    // The opcode follows the width: 0x85 dword read, 0x83 word read, 0x81 byte read, 0x82 word
    // write, 0x80 byte write. Reads carry 0x81 in byte 2 and writes carry 3. Written values sit
    // high byte first from byte 4, as 0xAB, 0xCD shows.
    const std::vector<TBlock> expected = {{0x83, 0x85, 0x81, 0, 0, 0, 0, 0},
                                          {0x83, 0x83, 0x81, 2, 0, 0, 0, 0},
                                          {0x83, 0x81, 0x81, 1, 0, 0, 0, 0},
                                          {0x83, 0x82, 3, 14, 0xAB, 0xCD, 0, 0},
                                          {0x83, 0x80, 3, 20, 0x3C, 0, 0, 0}};
    EXPECT_EQ(blocks(), expected);
}

TEST_F(CommandsTest, FailedReadLeavesTheValueAlone) {
    // No port is opened here, so the read fails before any transfer and the out value must keep
    // its sentinel.
    uint16_t word = 0x5555;
    EXPECT_EQ(read_register_word(GROUP_STATUS, 0, word), STATUS_PORT_NOT_OPEN);
    EXPECT_EQ(word, 0x5555);
}

TEST_F(CommandsTest, NvramReadLoadsThenReadsEveryField) {
    open_printer();
    registers_.set_nvram_word(12, 234);
    registers_.set_nvram_word(14, 1100);
    for (uint8_t i = 0; i < SERIAL_DIGITS; ++i) {
        // Serial digit i sits at NVRAM address 22 + i, so serial_number[9] reads back 9.
        registers_.nvram[22 + i] = i;
    }
    TNvramRecord record;
    ASSERT_EQ(read_nvram(record), STATUS_SUCCESS);
    EXPECT_EQ(record.firmware_version, 234);
    EXPECT_EQ(record.head_resistance, 1100);
    EXPECT_EQ(record.serial_number[9], 9);
    std::vector<uint8_t> addresses;
    for (const TBlock& block : blocks()) {
        addresses.push_back(block[3]);
    }
    // The first 0 is the load command itself, then one read per field at 0, 12, 14, 16, 18, 20, 21
    // and the serial digits at 22..31.
    const std::vector<uint8_t> expected = {0,  0,  12, 14, 16, 18, 20, 21, 22,
                                           23, 24, 25, 26, 27, 28, 29, 30, 31};
    EXPECT_EQ(addresses, expected);
    EXPECT_EQ(blocks()[0], (TBlock{0x83, 0, 3, 0, 0, 0, 0, 0}));
}

TEST_F(CommandsTest, NvramWriteStoresFiveValuesThenCommitsWithoutReply) {
    open_printer();
    const uint64_t before = clock_.peek_us();
    EXPECT_EQ(write_nvram(1000, 4, 866, 60, 32), STATUS_SUCCESS);
    // The commit pause runs on the virtual clock, so the elapsed time can be checked without a
    // real 5 s wait.
    EXPECT_GE(clock_.peek_us() - before, NVRAM_COMMIT_WAIT_MS * 1000);
    // The commit draws no reply, so write_nvram can return before the printer has logged it. This
    // waits until all six commands are recorded.
    printer_.wait_for_commands(6);
    // 1000 = 0x03E8 goes to 14, 4 to 16, 866 = 0x0362 to 18, and the bytes 60 and 32 go to 20 and
    // 21. The commit block {0x83, 1, 2} comes last.
    const std::vector<TBlock> expected = {
        {0x83, 0x82, 3, 14, 0x03, 0xE8, 0, 0}, {0x83, 0x82, 3, 16, 0, 4, 0, 0},
        {0x83, 0x82, 3, 18, 0x03, 0x62, 0, 0}, {0x83, 0x80, 3, 20, 60, 0, 0, 0},
        {0x83, 0x80, 3, 21, 32, 0, 0, 0},      {0x83, 1, 2, 0, 0, 0, 0, 0}};
    EXPECT_EQ(blocks(), expected);
}

// Each group command: its block on the wire and how many reply attempts it is given.
struct TGroupCommandCase {
    const char* name;
    // Only captureless lambdas or plain functions fit this pointer, which is why every case below
    // is written that way.
    uint16_t (*run)();
    std::vector<TBlock> blocks;
    // GivesUpAfterItsReplyAttempts expects one retry pause fewer than this count.
    int attempts;
};

// send_end_of_strip sends operation 3 for any non-zero flag (1 and -7 alike) and 4 only for zero.
// The head-temperature read is two blocks: a measurement, then a byte read at address 1 of group
// 0x81.
const TGroupCommandCase GROUP_COMMANDS[] = {
    {"end of strip with warning",
     [] { return send_end_of_strip(1); },
     {{0x81, 3, 3, 0, 0, 0, 0, 0}},
     2},
    {"end of strip with any non-zero flag",
     [] { return send_end_of_strip(-7); },
     {{0x81, 3, 3, 0, 0, 0, 0, 0}},
     2},
    {"end of strip without warning",
     [] { return send_end_of_strip(0); },
     {{0x81, 4, 3, 0, 0, 0, 0, 0}},
     2},
    {"print", send_print, {{0x81, 2, 3, 0, 0, 0, 0, 0}}, 20},
    {"head temperature",
     [] {
         // The reading is thrown away; the table only checks the status and the blocks.
         uint8_t temperature = 0;
         return read_head_temperature(temperature);
     },
     {{0x81, 1, 3, 0, 0, 0, 0, 0}, {0x81, 0x81, 0x81, 1, 0, 0, 0, 0}},
     20},
    {"test image", send_test_image, {{0x84, 0, 3, 0, 0, 0, 0, 0}}, 20},
    {"NVRAM load", nvram_load, {{0x83, 0, 3, 0, 0, 0, 0, 0}}, 2},
};

class GroupCommandTest : public CommandsTest,
                         public ::testing::WithParamInterface<TGroupCommandCase> {};

TEST_P(GroupCommandTest, SendsItsBlocks) {
    open_printer();
    // Only the head-temperature case reads this. The others ignore it.
    registers_.temperature = 41;
    EXPECT_EQ(GetParam().run(), STATUS_SUCCESS);
    EXPECT_EQ(blocks(), GetParam().blocks);
}

// A device that reads as ended (here /dev/null) fails every reply attempt at once, so the pauses
// on the virtual clock count the attempts.
TEST_P(GroupCommandTest, GivesUpAfterItsReplyAttempts) {
    set_port_device(1, "/dev/null");
    ASSERT_EQ(open_printer_port(1), STATUS_SUCCESS);
    const uint64_t before = clock_.peek_us();
    EXPECT_EQ(GetParam().run(), STATUS_COMMUNICATION_ERROR);
    // Whole pauses are counted by integer division. For print's 20 attempts this gives 19.
    const uint64_t pauses = (clock_.peek_us() - before) / (REPLY_RETRY_MS * 1000);
    EXPECT_EQ(pauses, static_cast<uint64_t>(GetParam().attempts - 1));
}

INSTANTIATE_TEST_SUITE_P(Commands, GroupCommandTest, ::testing::ValuesIn(GROUP_COMMANDS),
                         [](const auto& info) {
                             // gtest names may hold only letters, digits and underscores, so "end
                             // of strip with warning" becomes "end_of_strip_with_warning". Names
                             // must stay unique within the suite.
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

TEST_F(CommandsTest, HeadTemperatureIsReadAfterTheMeasurement) {
    open_printer();
    registers_.temperature = 41;
    uint8_t temperature = 0;
    ASSERT_EQ(read_head_temperature(temperature), STATUS_SUCCESS);
    EXPECT_EQ(temperature, 41);
}

// The status after an NVRAM write: the write's own failure first, else the printer's status; a
// failed write is never combined with a printer error into a third code (3 | 20 would be 23).
TEST_F(CommandsTest, NvramWriteResultIsTheFirstFailure) {
    struct TCase {
        bool writes_answered;
        uint16_t error_word;
        uint16_t status;
    };
    // 1u << 7 is 0x0080, which decodes to 20 in the word table above. When the writes are not
    // answered, the result is 3 whatever the error word holds.
    for (const TCase& c :
         {TCase{true, 0, STATUS_SUCCESS}, TCase{true, 1u << 7, STATUS_SMART_CARD_OUT_OF_MEDIA},
          TCase{false, 0, STATUS_COMMUNICATION_ERROR},
          TCase{false, 1u << 7, STATUS_COMMUNICATION_ERROR}}) {
        SCOPED_TRACE(c.error_word);
        // Fresh registers and printer for each case, so no state carries over from the one before.
        TFakeRegisters registers;
        registers.status[0] = c.error_word;
        TScriptedPrinter printer([&](const TReceivedCommand& command) {
            const bool write = command.block[0] == GROUP_NVRAM && command.block[1] == OP_WRITE_WORD;
            // Only NVRAM word writes go unanswered; the status reads still get their real replies.
            return write && !c.writes_answered ? std::vector<uint8_t>{} : registers.answer(command);
        });
        set_port_device(1, printer.path());
        ASSERT_EQ(open_printer_port(1), STATUS_SUCCESS);
        EXPECT_EQ(write_nvram_and_check(1100, 4, 952, 60, 32), c.status);
        // Closing lets the next case open port 1 again on its own printer.
        close_printer_port();
    }
}

// A printer that stalls on a command and answers only after the library has given up on it: the
// late reply is dropped before the next command goes out, so the next reading is its own.
TEST_F(CommandsTest, ReplyAfterItsTimeOutIsNotTakenForTheNextCommand) {
    std::vector<uint8_t> late;
    TScriptedPrinter printer([&](const TReceivedCommand& c) {
        // The first status-group command is held back: its real answer is stored in late and
        // nothing is sent, so the read times out.
        if (late.empty() && c.block[0] == GROUP_STATUS) {
            late = registers_.answer(c);
            return std::vector<uint8_t>{};
        }
        return registers_.answer(c);
    });
    set_port_device(1, printer.path());
    ASSERT_EQ(open_printer_port(1), STATUS_SUCCESS);
    uint16_t error_word = 0;
    ASSERT_EQ(read_register_word(GROUP_STATUS, 0, error_word), STATUS_COMMUNICATION_ERROR);
    // The stale status reply arrives before the next command, so the library must drop it rather
    // than read it as the temperature.
    ASSERT_TRUE(printer.send_late(late));
    registers_.temperature = 41;
    uint8_t temperature = 0;
    EXPECT_EQ(read_head_temperature(temperature), STATUS_SUCCESS);
    EXPECT_EQ(temperature, 41);
}

// The image-data block carries the byte count little-endian and the image follows it in the
// same transfer: one run of frames, only the last one flagged BLOCK_LAST.
TEST_F(CommandsTest, ImageDataCountIsLittleEndianAndTheImageFollows) {
    open_printer();
    const uint32_t count = 0x0102 + 2 * MAX_BLOCK_PAYLOAD;
    // The first COMMAND_BLOCK_SIZE bytes of the buffer are left for the block. The image starts
    // after them, as the image check below shows.
    std::vector<uint8_t> transfer(COMMAND_BLOCK_SIZE + count);
    for (size_t i = COMMAND_BLOCK_SIZE; i < transfer.size(); ++i) {
        // Multiplying by 13 and truncating to a byte gives changing values, so a shifted or
        // dropped byte shows up in the comparison.
        transfer[i] = static_cast<uint8_t>(i * 13);
    }
    ASSERT_EQ(send_image_data(transfer.data(), count), STATUS_SUCCESS);
    const auto commands = printer_.commands();
    ASSERT_EQ(commands.size(), 1u);
    // Only the low 16 bits of the count are carried, low byte first, in bytes 4 and 5.
    const uint8_t count_low = static_cast<uint8_t>(count & 0xFF);
    const uint8_t count_high = static_cast<uint8_t>(count >> 8);
    EXPECT_EQ(commands[0].block, (TBlock{0x81, 0, 3, 0, count_low, count_high, 0, 0}));
    EXPECT_EQ(commands[0].image,
              std::vector<uint8_t>(transfer.begin() + COMMAND_BLOCK_SIZE, transfer.end()));
    const auto frames = printer_.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].flag, BLOCK_MORE);
    EXPECT_EQ(frames[1].flag, BLOCK_MORE);
    EXPECT_EQ(frames[2].flag, BLOCK_LAST);
}

// The commit is sent without waiting for a reply: the 5 s pause follows at once.
TEST_F(CommandsTest, NvramCommitReadsNoReply) {
    // /dev/null reads as ended, so any wait for a reply would fail. Success, with exactly the
    // commit pause elapsed, shows that no reply is read.
    set_port_device(1, "/dev/null");
    ASSERT_EQ(open_printer_port(1), STATUS_SUCCESS);
    const uint64_t before = clock_.peek_us();
    EXPECT_EQ(nvram_commit(), STATUS_SUCCESS);
    EXPECT_EQ((clock_.peek_us() - before) / 1000, NVRAM_COMMIT_WAIT_MS);
}

// Records every port write as an address and value pair, with bytes widened into the same list.
// Each write answers accept, and every read fails.
class TRecordingHook : public TPortIoHook {
public:
    bool read_byte(uint16_t, uint8_t&) override { return false; }
    bool write_byte(uint16_t address, uint8_t value) override {
        words.emplace_back(address, value);
        return accept;
    }
    bool write_word(uint16_t address, uint16_t value) override {
        words.emplace_back(address, value);
        return accept;
    }
    std::vector<std::pair<uint16_t, uint16_t>> words;
    bool accept = true;
};

struct TResetCase {
    std::set<int> ports;  // ports whose device exists
    int open_port;
    uint16_t address;  // 0: refused
};

// Installing the hook in the constructor sends port_reset's register writes into hook_ for each
// test of this fixture.
class ResetTest : public CommandsTest, public ::testing::WithParamInterface<TResetCase> {
protected:
    ResetTest() { port_io_install_hook(&hook_); }
    TRecordingHook hook_;
};

// With three port devices, ports 1, 2 and 3 use 0x3BE, 0x37A and 0x27A. With two devices, ports 1
// and 2 use 0x37A and 0x27A. Ports {1, 3} opened on 3, and four ports opened on 4, are refused
// before any write.
TEST_P(ResetTest, ChoosesTheControlRegisterByPortCount) {
    const TResetCase& c = GetParam();
    for (int port : c.ports) {
        // Every listed port exists as /dev/null. open_printer then points the opened port at the
        // scripted printer.
        set_port_device(port, "/dev/null");
    }
    open_printer(c.open_port);
    const uint64_t before = clock_.peek_us();
    const uint16_t status = port_reset();
    if (c.address == 0) {
        EXPECT_EQ(status, STATUS_PORT_NOT_OPEN);
        EXPECT_TRUE(hook_.words.empty());
        EXPECT_TRUE(blocks().empty());
        return;
    }
    EXPECT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(hook_.words.size(), 1u);
    EXPECT_EQ(hook_.words[0], std::make_pair(c.address, RESET_CONTROL_VALUE));
    EXPECT_GE(clock_.peek_us() - before, RESET_WAIT_MS * 1000);
    EXPECT_TRUE(printer_port_is_open());
    // After reopening, the only block sent is the end-of-strip-with-warning block from the group
    // table.
    EXPECT_EQ(blocks(), std::vector<TBlock>({{0x81, 3, 3, 0, 0, 0, 0, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Ports, ResetTest,
                         ::testing::Values(TResetCase{{1, 2, 3}, 1, 0x3BE},
                                           TResetCase{{1, 2, 3}, 2, 0x37A},
                                           TResetCase{{1, 2, 3}, 3, 0x27A},
                                           TResetCase{{1, 2}, 1, 0x37A},
                                           TResetCase{{1, 2}, 2, 0x27A}, TResetCase{{1, 3}, 3, 0},
                                           TResetCase{{1, 2, 3, 4}, 4, 0}));

TEST_F(ResetTest, NeedsAnOpenPortAndAReachableRegister) {
    EXPECT_EQ(port_reset(), STATUS_PORT_NOT_OPEN);
    // With writes refused, the reset ends in a communication error. The port stays open and no
    // block is sent.
    hook_.accept = false;
    open_printer(1);
    EXPECT_EQ(port_reset(), STATUS_COMMUNICATION_ERROR);
    EXPECT_TRUE(printer_port_is_open());
    EXPECT_TRUE(blocks().empty());
}

TEST_F(ResetTest, PortThatCannotBeReopenedLeavesTheLinkClosed) {
    open_printer(1);
    // The register write still happens (one recorded word), but the reopen then fails and the link
    // stays closed.
    set_port_device(1, "/nonexistent/printer-port");
    EXPECT_EQ(port_reset(), STATUS_CANNOT_OPEN_PORT);
    EXPECT_EQ(hook_.words.size(), 1u);
    EXPECT_FALSE(printer_port_is_open());
}

}  // namespace
