/*
 * Checks the printer simulator from the host side of its device: each test starts it, opens
 * device_path() as a host program would, writes a twelve-byte command and reads the twelve-byte
 * reply with a bounded wait. One test repeats the exchange across two opens. One checks that
 * disconnect() makes writes on an already open descriptor fail. One sets disconnect_after() to the
 * command's size before start(), then expects the answer and after it failing writes.
 */
#include "sim/printer/printer_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Reads exactly size bytes or gives up after the time-out.
std::vector<uint8_t> read_exactly(int fd, size_t size, int timeout_ms) {
    std::vector<uint8_t> out;
    while (out.size() < size) {
        pollfd p{fd, POLLIN, 0};
        // poll returns 0 on time-out and a negative value on error; either ends the read with what
        // came so far, so a short vector means the reply did not arrive in time.
        if (::poll(&p, 1, timeout_ms) <= 0) {
            break;
        }
        uint8_t buffer[64];
        // Asks only for the bytes still missing, so anything the simulator sends beyond `size`
        // stays unread in the device.
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, size - out.size()));
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

TEST(PrinterSim, AnswersOverThePseudoTerminalAndSurvivesAReopen) {
    TPrinterSim printer;
    std::string error;
    ASSERT_TRUE(printer.start(error)) << error;
    const uint8_t command[] = {0xA5, 0, 9, 0x50, 0x81, 0x81, 0x81, 1, 0, 0, 0, 0};
    // The second round opens the device again after the first close, so a simulator that stopped
    // answering once its first host went away fails here.
    for (int round = 0; round < 2; ++round) {
        const int fd = ::open(printer.device_path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, command, sizeof command), ssize_t{sizeof command});
        const auto reply = read_exactly(fd, 12, 2000);
        ASSERT_EQ(reply.size(), 12u);
        EXPECT_EQ(reply[8], 25) << "head temperature at rest";
        ::close(fd);
    }
}

TEST(PrinterSim, DisconnectMakesHostWritesFail) {
    TPrinterSim printer;
    std::string error;
    ASSERT_TRUE(printer.start(error)) << error;
    const int fd = ::open(printer.device_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    printer.disconnect();
    const uint8_t byte = 0xA5;
    EXPECT_LT(::write(fd, &byte, 1), 0);
    ::close(fd);
}

// A printer set to vanish after the first command still answers it, then hangs up for good.
TEST(PrinterSim, DisconnectAfterAnswersThenVanishes) {
    TPrinterSim printer;
    const uint8_t command[] = {0xA5, 0, 9, 0x50, 0x81, 0x81, 0x81, 1, 0, 0, 0, 0};
    printer.disconnect_after(sizeof command);
    std::string error;
    ASSERT_TRUE(printer.start(error)) << error;
    const int fd = ::open(printer.device_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, command, sizeof command), ssize_t{sizeof command});
    EXPECT_EQ(read_exactly(fd, 12, 2000).size(), 12u);
    bool failed = false;
    // Tries for up to 200 rounds of 10 ms, about 2 s, writing one byte each time, because the
    // hang-up may come a little after the reply was read.
    for (int attempt = 0; attempt < 200 && !failed; ++attempt) {
        failed = ::write(fd, command, 1) < 0;
        if (!failed) {
            ::usleep(10'000);
        }
    }
    EXPECT_TRUE(failed) << "the printer was still there after 2 s";
    ::close(fd);
}

}  // namespace
