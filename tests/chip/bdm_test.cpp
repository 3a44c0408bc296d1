// The frame engine against the simulated chip over the cable, bit by bit: memory and registers,
// the block transfers, the saved context, run control, the queue's limit, the cable's lines and a
// port that stops answering.
#include <array>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/chip/bdm_fixture.h"

namespace {

// Ends each test routine, so a run started with target_go stops there and target_wait_halt can
// return.
constexpr uint32_t TRAP = 0x7FE0'0008;
// Keeps the core running in place until something halts it, for the tests that need a running
// core.
constexpr uint32_t BRANCH_TO_SELF = 0x4800'0000;

// Values wrap through the uint8_t cast, so counting_bytes(700, 3) gives 3, 4, ..., 255, 0, 1, ...
// and a byte written to the wrong place shows up as a mismatch.
std::vector<uint8_t> counting_bytes(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

// Reads the simulated chip directly rather than over the link, so the check does not depend on the
// engine under test; a failed peek fails the test and yields 0.
uint8_t chip_byte(TMpc5xxChip& chip, uint32_t address) {
    uint32_t value = 0;
    EXPECT_TRUE(chip.peek(address, 1, value));
    return static_cast<uint8_t>(value);
}

// Sets up memory through the chip itself, not the engine. The ASSERT returns only from this
// helper, not from the calling test.
void poke_words(TMpc5xxChip& chip, uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
        ASSERT_TRUE(chip.poke(address + 4 * static_cast<uint32_t>(i), 4, words[i]));
    }
}

// Each path, starting with the core reset into background mode.
class BdmTest : public BdmPathTest {
protected:
    // The base SetUp builds the rig for the path the parameter names. The ASSERT then stops the
    // test if the core cannot be reset into background mode, since every test here relies on it.
    void SetUp() override {
        BdmPathTest::SetUp();
        ASSERT_TRUE(target_reset_to_debug());
    }
    void poke_words(uint32_t address, const std::vector<uint32_t>& words) {
        ::poke_words(chip(), address, words);
    }
};

TEST_P(BdmTest, ResetLeavesTheCoreHaltedWithItsContextSaved) {
    EXPECT_TRUE(chip().frozen());
    EXPECT_TRUE(target_context().valid);
    EXPECT_TRUE(target_is_halted());
    EXPECT_TRUE(cable_present());
}

// Each value is checked twice: read back over the link, and for the GPR also in the chip's own
// core state. This shows that the write reached the core and is not just cached by the engine.
TEST_P(BdmTest, RegistersReadBackWhatWasWritten) {
    bdm_write_gpr(7, 0xAAAA'AAAA);
    EXPECT_EQ(bdm_read_gpr(7), 0xAAAA'AAAAu);
    EXPECT_EQ(chip().core_state().gpr[7], 0xAAAA'AAAAu);
    bdm_write_spr(SPR_SRR0, 0x0012'3450);
    EXPECT_EQ(bdm_read_spr(SPR_SRR0), 0x0012'3450u);
    bdm_write_cr(0x1234'5678);
    EXPECT_EQ(bdm_read_cr(), 0x1234'5678u);
    EXPECT_EQ(bdm_read_spr(SPR_PVR), MPC5XX_PVR);
}

// The exception flag follows the most recent access. Successful accesses of each width leave it
// clear, a failed read or write to unmapped space sets it, and the next successful read clears it
// again.
TEST_P(BdmTest, MemoryOfEachWidthAndTheExceptionFlag) {
    bdm_write_long(ram() + 0x100, 0x1122'3344);
    EXPECT_FALSE(target_exception());
    bdm_write_word(ram() + 0x106, 0x5566);
    bdm_write_byte(ram() + 0x109, 0x77);
    EXPECT_EQ(bdm_read_long(ram() + 0x100), 0x1122'3344u);
    EXPECT_EQ(bdm_read_word(ram() + 0x106), 0x5566u);
    EXPECT_EQ(bdm_read_byte(ram() + 0x109), 0x77u);
    EXPECT_FALSE(target_exception());

    bdm_read_long(0x2000'0000);  // nothing is mapped there
    EXPECT_TRUE(target_exception());
    bdm_write_byte(0x2000'0000, 1);
    EXPECT_TRUE(target_exception());
    EXPECT_EQ(bdm_read_byte(ram() + 0x109), 0x77u);
    EXPECT_FALSE(target_exception());
}

// downloaded_words is length / 4 for the whole words, and starts is 1 only when there is at least
// one whole word to download.
struct TBlockCase {
    size_t length;
    unsigned downloaded_words;
    unsigned starts;  // start-download commands
};

// Makes each case show as its length in gtest output, instead of as raw struct bytes.
void PrintTo(const TBlockCase& c, std::ostream* os) {
    *os << c.length << " bytes";
}

// kind_ must be set before BdmRigTest::SetUp, because build() reads it to pick the link.
class BdmBlockWrite : public BdmRigTest,
                      public ::testing::WithParamInterface<std::tuple<TPathKind, TBlockCase>> {
protected:
    void SetUp() override {
        kind_ = std::get<0>(GetParam());
        BdmRigTest::SetUp();
        ASSERT_TRUE(target_reset_to_debug());
    }
};

// Whole words go by fast download, the tail as a halfword and a byte.
TEST_P(BdmBlockWrite, WritesWordsByDownloadAndTheTailByStores) {
    // Worked totals from the formula below: 7 bytes gives 1 + 2 + 4 = 7 data frames, 2 bytes gives
    // 0 + 0 + 2 = 2, 8 bytes gives 2 + 2 + 0 = 4, and 515 bytes gives 128 + 2 + 4 = 134.
    const TBlockCase c = std::get<1>(GetParam());
    const uint32_t at = ram() + 0x200;
    const std::vector<uint8_t> bytes = counting_bytes(c.length, 0xA1);
    // Clears the frames so that only the block write's own traffic is counted.
    wire().frames.clear();
    ASSERT_TRUE(bdm_write_block(at, bytes));
    for (size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(chip_byte(chip(), at + static_cast<uint32_t>(i)), bytes[i]) << i;
    }
    // The byte just past the block is expected to still read 0, so a tail store that spills over
    // fails here.
    EXPECT_EQ(chip_byte(chip(), at + static_cast<uint32_t>(c.length)), 0) << "written past";
    EXPECT_EQ(wire().commands_sent(BDM_CMD_START_DOWNLOAD), c.starts);
    unsigned data_frames = 0;
    for (const TWireFrame& frame : wire().frames) {
        // Counts non-command frames with the control bit set, which are the data values the block
        // write shifted out.
        data_frames += !frame.command && frame.control ? 1 : 0;
    }
    // Downloaded words, the r30 value, the closing frame, and one value per tail store.
    const unsigned tail_values = c.length % 4 == 3 ? 4 : c.length % 4 != 0 ? 2 : 0;
    EXPECT_EQ(data_frames, c.downloaded_words + (c.starts != 0 ? 2 : 0) + tail_values);
}

// 7 bytes is one word plus a 3-byte tail. 2 and 1 bytes have no whole word, so no download is
// started. 515 bytes is 128 words plus a 3-byte tail.
INSTANTIATE_TEST_SUITE_P(
    Lengths, BdmBlockWrite,
    ::testing::Combine(ALL_PATHS,
                       ::testing::Values(TBlockCase{7, 1, 1}, TBlockCase{2, 0, 0},
                                         TBlockCase{1, 0, 0}, TBlockCase{8, 2, 1},
                                         TBlockCase{1024, 256, 1}, TBlockCase{515, 128, 1})));

// An empty block is refused outright. A download to unmapped space reports failure, and the
// following write to RAM must succeed on its own.
TEST_P(BdmTest, BlockWriteRefusesAnEmptyBlockAndReportsAFailedDownload) {
    EXPECT_FALSE(bdm_write_block(ram(), {}));
    const std::vector<uint8_t> bytes = counting_bytes(8, 1);
    EXPECT_FALSE(bdm_write_block(0x2000'0000, bytes)) << "the download's store fails";
    EXPECT_TRUE(bdm_write_block(ram(), bytes)) << "the next block is not failed by the last";
}

// Four bytes from at + 1 span two aligned words, so two word loads are expected. The flags start
// at 9 to prove the read overwrites them with 0.
TEST_P(BdmTest, UnalignedBlockReadLoadsTheWordsAroundIt) {
    const uint32_t at = ram() + 0x1000;
    poke_words(at, {0x0102'0304, 0x0506'0708});
    std::array<uint8_t, 4> data{};
    std::array<uint8_t, 4> flags{9, 9, 9, 9};
    wire().frames.clear();
    ASSERT_TRUE(bdm_read_block(at + 1, 4, 4, data, flags));
    EXPECT_EQ(data, (std::array<uint8_t, 4>{0x02, 0x03, 0x04, 0x05}));
    EXPECT_EQ(flags, (std::array<uint8_t, 4>{}));
    std::vector<uint32_t> loads;
    for (const TWireFrame& frame : wire().frames) {
        // Keeps non-command frames with the control bit clear whose top six bits match those of
        // 0x80000000. These are the word loads, and the low 16 bits of each are kept as its
        // displacement.
        if (!frame.command && !frame.control && (frame.value >> 26) == (0x8000'0000u >> 26)) {
            loads.push_back(frame.value & 0xFFFF);
        }
    }
    EXPECT_EQ(loads, (std::vector<uint32_t>{0, 4})) << "word loads at displacements 0 and 4";
}

// The 301 bytes start at an odd offset and are not a multiple of 2 or 4, so each width must also
// handle a ragged start and end.
TEST_P(BdmTest, BlockReadOfEachWidthAcrossBatches) {
    const uint32_t at = ram() + 0x400;
    const std::vector<uint8_t> bytes = counting_bytes(700, 3);
    ASSERT_TRUE(bdm_write_block(at, bytes));
    for (int width : {1, 2, 4}) {
        std::vector<uint8_t> data(301);
        ASSERT_TRUE(bdm_read_block(at + 3, 301, width, data)) << width;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 3)) << width;
    }
}

// The four bytes before RAM cannot be read, so they are flagged 1 while the call still succeeds.
// Width 3, a length longer than the buffer, a zero length and a 40000-byte span are each refused.
TEST_P(BdmTest, BlockReadFlagsUnreadableBytesAndRefusesBadArguments) {
    std::array<uint8_t, 8> data{};
    std::array<uint8_t, 8> flags{};
    ASSERT_TRUE(bdm_read_block(ram() - 4, 8, 4, data, flags));
    EXPECT_EQ(flags, (std::array<uint8_t, 8>{1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(bdm_read_block(ram(), 8, 3, data));
    EXPECT_FALSE(bdm_read_block(ram(), 9, 1, data)) << "longer than the buffer";
    EXPECT_FALSE(bdm_read_block(ram(), 0, 1, data));
    std::vector<uint8_t> big(40000);
    EXPECT_FALSE(bdm_read_block(ram(), 40000, 4, big)) << "beyond the displacement field";
}

// r30 and r31 are served from the saved context. Reading r30 puts no frames on the wire, and
// writing r31 lands in the context.
TEST_P(BdmTest, SavedGpr30And31AnswerWithoutATransfer) {
    ASSERT_TRUE(target_context().valid);
    const uint32_t saved = target_context().r30;
    wire().frames.clear();
    EXPECT_EQ(bdm_read_gpr(30), saved);
    EXPECT_TRUE(wire().frames.empty());
    bdm_write_gpr(31, 0xCAFE'F00D);
    EXPECT_EQ(target_context().r31, 0xCAFE'F00Du);
    EXPECT_EQ(bdm_read_gpr(31), 0xCAFE'F00Du);
}

// The engine borrows r30 and r31; a routine resumed after a halt sees its own values.
TEST_P(BdmTest, ContextMakesTheEnginesScratchRegistersInvisible) {
    // As the checks below expect, the first routine leaves 0x1111 and 0x2222 in r30 and r31 and
    // traps. The second routine, started at code + 12, stores them at r9 and r9 + 4 and traps.
    const uint32_t code = ram();
    poke_words(code, {0x3BC0'1111, 0x3BE0'2222, TRAP, 0x93C9'0000, 0x93E9'0004, TRAP});
    bdm_write_gpr(9, ram() + 0x800);
    target_set_pc(code);
    target_go();
    ASSERT_TRUE(target_wait_halt());
    bdm_write_long(ram() + 0x700, 0xFFFF'FFFF);  // uses r30 and r31
    // The engine's own use of r30 does not change the value the debugger sees, because reads come
    // from the saved context.
    EXPECT_EQ(bdm_read_gpr(30), 0x1111u);
    target_set_pc(code + 12);
    target_go();
    ASSERT_TRUE(target_wait_halt());
    EXPECT_EQ(bdm_read_long(ram() + 0x800), 0x1111u);
    EXPECT_EQ(bdm_read_long(ram() + 0x804), 0x2222u);
}

// A core spinning on the branch has no valid context. A probe frame answers with a null status and
// no freeze flag, and halting it saves the context with SRR0 at the branch.
TEST_P(BdmTest, HaltProbeOfARunningCoreAnswersNotHalted) {
    poke_words(ram(), {BRANCH_TO_SELF});
    target_set_pc(ram());
    target_go();
    EXPECT_FALSE(target_context().valid);
    const TFrameResult probe = bdm_send_frame(true, BDM_CMD_NOP, true);
    EXPECT_EQ(probe.status, BDM_STATUS_NULL);
    EXPECT_FALSE(probe.freeze_flag);
    EXPECT_FALSE(target_is_halted());
    EXPECT_FALSE(target_poll_halt());
    EXPECT_TRUE(target_halt());
    EXPECT_TRUE(target_context().valid);
    EXPECT_EQ(bdm_read_spr(SPR_SRR0), ram());
}

// With an abort already requested, the timed wait gives up and prints the cancel line without
// clearing the request.
TEST_P(BdmTest, WaitWithTimeOutCancelsOnAbortAndKeepsTheRequest) {
    poke_words(ram(), {BRANCH_TO_SELF});
    target_set_pc(ram());
    target_go();
    set_abort_requested(true);
    EXPECT_FALSE(target_wait_halt_ms(20));
    EXPECT_TRUE(abort_requested());
    EXPECT_EQ(status_lines().back(), " Cancelling ...");
    EXPECT_TRUE(target_wait_halt()) << "an abort ends the plain wait too";
}

struct TQueueCase {
    bool command;
    const char* message;
};

void PrintTo(const TQueueCase& c, std::ostream* os) {
    *os << (c.command ? "command" : "data");
}

class BdmQueueLimit : public BdmCableTest, public ::testing::WithParamInterface<TQueueCase> {};

// Each enqueue below capacity returns its own index. The entry past capacity returns 0, adds
// nothing and prints the kind's message, and a flush then sends every entry and empties the queue.
TEST_P(BdmQueueLimit, RefusesThe10001stEntry) {
    const TQueueCase c = GetParam();
    for (unsigned i = 0; i < BDM_QUEUE_CAPACITY; ++i) {
        ASSERT_EQ(c.command ? bdm_enqueue_command(0, true) : bdm_enqueue_data(i, false), i);
    }
    EXPECT_EQ(c.command ? bdm_enqueue_command(0, true) : bdm_enqueue_data(1, true), 0);
    EXPECT_EQ(bdm_queue_size(), BDM_QUEUE_CAPACITY);
    EXPECT_EQ(status_lines().back(), c.message);
    bdm_flush();
    EXPECT_EQ(bdm_flushed_count(), BDM_QUEUE_CAPACITY);
    EXPECT_EQ(bdm_queue_size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BdmQueueLimit,
    ::testing::Values(TQueueCase{true, "Error : PPCIO QLINTERFACE 550010 Queue has been exceeded."},
                      TQueueCase{false,
                                 "Error : PPCIO QLINTERFACE 550011 Queue has been exceeded."}));

// Presence follows the plug state both ways. A reset cannot succeed while the cable is unplugged.
TEST_F(BdmCableTest, UnpluggedCableIsNotPresent) {
    cable_->set_plugged(false);
    EXPECT_FALSE(cable_present());
    EXPECT_TRUE(cable_missing());
    EXPECT_FALSE(target_reset_to_debug());
    cable_->set_plugged(true);
    EXPECT_TRUE(cable_present());
    EXPECT_FALSE(cable_missing());
}

// build() replaces the rig in mid-test with the fault configuration, so the core never freezes and
// no context is saved.
TEST_F(BdmCableTest, CoreThatNeverEntersBackgroundModeFailsTheReset) {
    TSimConfig config;
    config.no_background_mode = true;
    build(config);
    EXPECT_FALSE(target_reset_to_debug());
    EXPECT_FALSE(target_context().valid);
}

// A port that never gets ready: frames still go out and come back not ready, the waits end.
TEST_F(BdmCableTest, PortThatNeverAnswersEndsEveryWait) {
    // Each register access moves time on by 100 us, so the waits' limits come after a few frames.
    TVirtualClock fast(clock_.peek_us(), 100);
    // The faster clock replaces the fixture's clock until the end of the test; build() comes
    // after, so the rig runs on it.
    TScopedClock scoped(fast);
    TSimConfig config;
    config.not_ready = true;
    build(config);
    EXPECT_FALSE(target_reset_to_debug());
    // The frame is still sent, and its result carries not_ready instead of hanging.
    EXPECT_TRUE(bdm_send_frame(true, BDM_CMD_NOP, true).not_ready);
    EXPECT_FALSE(target_wait_halt());
    EXPECT_FALSE(target_wait_halt_ms(2000));
    EXPECT_FALSE(target_halt());
}

// An internal reset sets the status latch. Resetting to debug clears the latch and prints the
// warning, spelled here as the code prints it.
TEST_P(BdmTest, ResetAfterAnInternalResetWarnsAndClearsTheLatch) {
    chip().request_reset();
    ASSERT_NE(bdm_port_read(PORT_STATUS) & STATUS_RESET_SEEN, 0);
    EXPECT_TRUE(target_reset_to_debug());
    EXPECT_EQ(bdm_port_read(PORT_STATUS) & STATUS_RESET_SEEN, 0);
    bool warned = false;
    for (const std::string& line : status_lines()) {
        warned = warned || line == "Warning - An Asynchonous Reset Has Occured.";
    }
    EXPECT_TRUE(warned);
}

// 12000 frames in a row, then a register round trip, to check that the frames still decode
// correctly after that many.
TEST_F(BdmCableTest, KeepAlivePulsesDoNotDisturbFrames) {
    ASSERT_TRUE(target_reset_to_debug());
    for (int i = 0; i < 12000; ++i) {
        bdm_send_frame(true, BDM_CMD_NOP, true);
    }
    bdm_write_gpr(5, 0x5A5A'A5A5);
    EXPECT_EQ(bdm_read_gpr(5), 0x5A5A'A5A5u);
}

// The pod's lines: data and control read back as written, the status is asked of the pod, and a
// new connection starts the lines afresh without asking the pod anything.
class BdmPodTest : public BdmRigTest {
protected:
    // The pod path only, set before the base SetUp builds the rig.
    void SetUp() override {
        kind_ = TPathKind::POD;
        BdmRigTest::SetUp();
    }
};

// Data and control read back what was last written (control 0x07 from build) without a packet, and
// only the status costs a packet. After connect() the lines read back their starting values and no
// packet is sent.
TEST_F(BdmPodTest, LinesReadBackAndStartAfreshOnConnect) {
    bdm_port_write(PORT_DATA, 0x1E);
    EXPECT_EQ(bdm_port_read(PORT_DATA), 0x1E);
    EXPECT_EQ(bdm_port_read(PORT_CONTROL), 0x07);
    const uint64_t packets = wire().packets;
    bdm_port_read(PORT_STATUS);
    EXPECT_EQ(wire().packets, packets + 1) << "one status exchange";
    link_->connect();
    EXPECT_EQ(bdm_port_read(PORT_DATA), 0xFF);
    EXPECT_EQ(bdm_port_read(PORT_CONTROL), 0xFF ^ 0x03);
    EXPECT_EQ(bdm_port_read(PORT_STATUS), 0xFF ^ 0x90) << "no data lines written yet";
    EXPECT_EQ(wire().packets, packets + 1) << "the pod was not asked";
    EXPECT_TRUE(cable_present());
}

// A pod whose link is lost: every exchange goes nowhere.
class TLostPod : public TPodPackets {
public:
    // Drops every byte, counts each send, reads zeros and reports the link as not ok.
    void put(uint8_t) override {}
    void send(uint8_t) override { ++sent; }
    uint16_t read_word() override { return 0; }
    uint8_t read_byte() override { return 0; }
    bool ok() override { return false; }

    unsigned sent = 0;
};

// connect() sends only the first line write; with ok() false it asks no status and reports the pod
// absent. A later status read returns the default without sending anything.
TEST(PodFrameLink, PodWithItsLinkLostIsNotPresentAndIsNotAsked) {
    TLostPod pod;
    TPodFrameLink link(pod);
    link.connect();
    EXPECT_FALSE(link.present());
    EXPECT_EQ(pod.sent, 1u) << "the first line write, and no status exchange";
    EXPECT_EQ(link.read_lines(PORT_STATUS), 0xFF ^ 0x90);
    EXPECT_EQ(pod.sent, 1u);
}

// Runs each BdmTest on the cable, the card and the pod, naming the runs with path_name.
INSTANTIATE_TEST_SUITE_P(Paths, BdmTest, ALL_PATHS, path_name);

}  // namespace
