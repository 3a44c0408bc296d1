// The printer link: port states, framing, replies and retries.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "tests/thermlink/printer_fixture.h"
#include "tests/thermlink/scripted_printer.h"
#include "thermlink/link.h"
#include "thermlink/thermlink.h"

namespace {

// Printer tests with a pseudo-terminal as the port device; the pty is made with the fixture and
// hung up when the fixture is destroyed.
class LinkTest : public TPrinterTest {
protected:
    // Points port 1 at the slave side of the pty through THERMLINK_LPT1 and opens it; the port
    // stays open for the rest of the test.
    void open_on_pty() {
        set_port_device(1, pty_.path());
        ASSERT_EQ(open_printer_port(1), STATUS_SUCCESS);
    }
    TPtyPort pty_;
};

// Before any open, each of the three port calls reports STATUS_PORT_NOT_OPEN, and opening port 1
// fails because the fixture pointed it at a path under /nonexistent.
TEST_F(LinkTest, PortStatesFollowOpenAndClose) {
    uint8_t block[COMMAND_BLOCK_SIZE] = {};
    EXPECT_EQ(close_printer_port(), STATUS_PORT_NOT_OPEN);
    EXPECT_EQ(exchange_command(block), STATUS_PORT_NOT_OPEN);
    EXPECT_EQ(send_frames(block, 0), STATUS_PORT_NOT_OPEN);
    EXPECT_EQ(open_printer_port(1), STATUS_CANNOT_OPEN_PORT);

    open_on_pty();
    // Once the port is open, the same empty send that failed above succeeds.
    EXPECT_EQ(send_frames(block, 0), STATUS_SUCCESS);
    set_port_device(2, pty_.path());
    // A second open is refused even for another port with a working device, and port 1 stays the
    // open one.
    EXPECT_EQ(open_printer_port(2), STATUS_DEVICE_ALREADY_OPEN);
    EXPECT_EQ(printer_port_number(), 1);
    EXPECT_TRUE(printer_port_is_open());
    EXPECT_EQ(close_printer_port(), STATUS_SUCCESS);
    EXPECT_EQ(close_printer_port(), STATUS_PORT_NOT_OPEN);
}

TEST_F(LinkTest, DefaultDeviceIsTheLinuxPrinterPort) {
    // With no THERMLINK_LPT3 in the environment port 3 falls back to /dev/lp2; set_port_device
    // sets that variable, so the override shows at once.
    unsetenv("THERMLINK_LPT3");
    EXPECT_EQ(printer_port_device(3), "/dev/lp2");
    set_port_device(3, "/tmp/x");
    EXPECT_EQ(printer_port_device(3), "/tmp/x");
}

struct TFramingCase {
    size_t length;
    std::vector<std::pair<uint16_t, uint8_t>> frames;  // L and flag of each frame
};

class FramingTest : public LinkTest, public ::testing::WithParamInterface<TFramingCase> {};

// The pattern i * 7 + 3, kept to a byte, makes lost, doubled or shifted bytes show in the final
// comparison.
TEST_P(FramingTest, CutsPayloadIntoFrames) {
    const TFramingCase& c = GetParam();
    open_on_pty();
    std::vector<uint8_t> data(c.length);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    ASSERT_EQ(send_frames(data.data(), data.size()), STATUS_SUCCESS);

    // Each frame takes L + 3 bytes: a sync byte, a big-endian length L, then L bytes made of the
    // flag and L - 1 payload bytes.
    size_t expected_bytes = 0;
    for (const auto& frame : c.frames) {
        expected_bytes += frame.first + 3u;
    }
    const std::vector<uint8_t> wire = pty_.read_bytes(expected_bytes, 2000);
    ASSERT_EQ(wire.size(), expected_bytes);
    // A further 20 ms read must come back empty, so nothing follows the last expected frame.
    EXPECT_TRUE(pty_.read_bytes(1, 20).empty()) << "nothing after the last frame";
    std::vector<uint8_t> payload;
    size_t at = 0;
    for (const auto& [length, flag] : c.frames) {
        EXPECT_EQ(wire[at], FRAME_SYNC);
        EXPECT_EQ(wire[at + 1] << 8 | wire[at + 2], length);
        EXPECT_EQ(wire[at + 3], flag);
        payload.insert(payload.end(), wire.begin() + at + 4, wire.begin() + at + 3 + length);
        at += length + 3u;
    }
    EXPECT_EQ(payload, data);
}

// A frame holds at most 649 payload bytes (L = 650): 649 bytes fit one last frame, while 650 bytes
// need a full BLOCK_MORE frame and a last frame of one byte (L = 2).
INSTANTIATE_TEST_SUITE_P(
    Lengths, FramingTest,
    ::testing::Values(TFramingCase{1, {{2, BLOCK_LAST}}}, TFramingCase{649, {{650, BLOCK_LAST}}},
                      TFramingCase{650, {{650, BLOCK_MORE}, {2, BLOCK_LAST}}},
                      TFramingCase{1298, {{650, BLOCK_MORE}, {650, BLOCK_MORE}}},
                      TFramingCase{1299, {{650, BLOCK_MORE}, {650, BLOCK_MORE}, {2, BLOCK_LAST}}}));

// After hang_up closes both ends of the pty, the library's write on its open port fails and is
// reported as a communication error.
TEST_F(LinkTest, WriteToVanishedDeviceIsCommunicationError) {
    open_on_pty();
    pty_.hang_up();
    const uint8_t block[COMMAND_BLOCK_SIZE] = {0x80};
    EXPECT_EQ(send_frames(block, sizeof block), STATUS_COMMUNICATION_ERROR);
}

// A reply in the host's framing: sync 0xA5, length 9 big-endian, the byte 0x50 in the flag place,
// then the eight block bytes; the short copy lacks its last byte.
const std::vector<uint8_t> GOOD_REPLY = {0xA5, 0, 9, 0x50, 1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<uint8_t> SHORT_REPLY(GOOD_REPLY.begin(), GOOD_REPLY.end() - 1);

TEST_F(LinkTest, ReplyCopiesTheBlockAfterTheHeader) {
    open_on_pty();
    pty_.write_bytes(GOOD_REPLY);
    uint8_t block[COMMAND_BLOCK_SIZE] = {};
    ASSERT_EQ(receive_reply(block, sizeof block, REPLY_ATTEMPTS_SHORT), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 8),
              std::vector<uint8_t>(GOOD_REPLY.begin() + 4, GOOD_REPLY.end()));
}

// A virtual clock on which the printer sends its bytes while the library pauses between attempts.
class TAnswerDuringPause : public TVirtualClock {
public:
    TAnswerDuringPause(TPtyPort& pty, std::vector<uint8_t> bytes)
        : pty_(pty), bytes_(std::move(bytes)) {}
    // Each pause advances the virtual clock first; only the first pause also writes the stored
    // bytes, which are then cleared, so the reply becomes readable between the library's attempts.
    void busy_wait_us(uint64_t us) override {
        TVirtualClock::busy_wait_us(us);
        if (!bytes_.empty()) {
            pty_.write_bytes(bytes_);
            bytes_.clear();
        }
    }

private:
    TPtyPort& pty_;
    std::vector<uint8_t> bytes_;
};

TEST_F(LinkTest, ElevenByteReplyIsRetriedAfterPause) {
    open_on_pty();
    pty_.write_bytes(SHORT_REPLY);
    TAnswerDuringPause clock(pty_, GOOD_REPLY);
    TScopedClock scoped(clock);
    const uint64_t before = clock.peek_us();
    uint8_t block[COMMAND_BLOCK_SIZE] = {};
    // The first attempt reads the waiting 11-byte reply and fails; the pause writes the good
    // reply, which the next attempt returns.
    EXPECT_EQ(receive_reply(block, sizeof block, REPLY_ATTEMPTS_SHORT), STATUS_SUCCESS);
    EXPECT_EQ(block[0], 1);
    // At least one pause of REPLY_RETRY_MS passed on the virtual clock, compared in microseconds.
    EXPECT_GE(clock.peek_us() - before, REPLY_RETRY_MS * 1000);
}

// The port's own time-outs wait 2.5 s for a 12-byte reply, long enough for a printer that
// answers after 400 ms; the tests' short ones give up on a silent printer after 250 ms.
TEST_F(LinkTest, TimeoutsAreTheLinksParameter) {
    open_on_pty();
    // An empty TPortTimeouts replaces the fixture's short time-outs, so the 400 ms wait below must
    // be covered by the port's own.
    set_port_timeouts({});
    // The delay is in real time, since the test measures the port's time-outs with steady_clock.
    std::thread slow_printer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        pty_.write_bytes(GOOD_REPLY);
    });
    uint8_t block[COMMAND_BLOCK_SIZE] = {};
    EXPECT_EQ(receive_reply(block, sizeof block, 1), STATUS_SUCCESS);
    slow_printer.join();

    set_port_timeouts(TEST_PORT_TIMEOUTS);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(receive_reply(block, sizeof block, 1), STATUS_COMMUNICATION_ERROR);
    // With the short time-outs a silent printer fails its one attempt well inside 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
}

// The shortest way through both kinds of failed attempt: a reply one byte short (ended by the
// read interval after its last byte), then silence (ended by the read's whole time-out).
TEST_F(LinkTest, NoValidReplyAfterAllAttemptsIsCommunicationError) {
    open_on_pty();
    pty_.write_bytes(SHORT_REPLY);
    uint8_t block[COMMAND_BLOCK_SIZE] = {9, 9, 9, 9, 9, 9, 9, 9};
    const uint64_t before = clock_.peek_us();
    EXPECT_EQ(receive_reply(block, sizeof block, REPLY_ATTEMPTS_SHORT), STATUS_COMMUNICATION_ERROR);
    // The elapsed virtual time is at least one retry pause and under two.
    EXPECT_EQ((clock_.peek_us() - before) / (REPLY_RETRY_MS * 1000), 1u);
    // A failed reply leaves the caller's block as it was.
    EXPECT_EQ(block[0], 9);
}

}  // namespace
