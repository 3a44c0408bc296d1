// The pod link and the pod's identification, against the simulated pod library loaded as the D2XX
// library, on a virtual clock. The pod's lines and frames as the engine drives them are tested
// with the frame links (tests/chip).
#include <gtest/gtest.h>

#include "interfaces_fixture.h"

namespace {

using PodLink = InterfacesFixture;

struct TDetectionCase {
    const char* name;
    const char* ini;
    const char* line;
    uint8_t type_code;
};

class PodDetection : public InterfacesFixture,
                     public ::testing::WithParamInterface<TDetectionCase> {};

TEST_P(PodDetection, PrintsTheInterfaceAndItsVersion) {
    configure(GetParam().ini);
    open_pod();
    EXPECT_EQ(last_line(), GetParam().line);
    EXPECT_EQ(interface_identity().type_code, GetParam().type_code);
    EXPECT_TRUE(link_ok());
}

INSTANTIATE_TEST_SUITE_P(
    Pods, PodDetection,
    ::testing::Values(TDetectionCase{"Default", "", "USB-SV-PPCBDM detected - Flash Version 5.12",
                                     5},
                      TDetectionCase{"OtherType", "[pod]\nfirmware = 314\n",
                                     "TETHER12HS detected - Flash Version 3.14", 3},
                      TDetectionCase{"UnknownType", "[pod]\ntype_code = 9\n",
                                     "Quorlan Interface detected - Flash Version 9.12", 9},
                      TDetectionCase{"Erased", "[pod]\nerased = 1\n",
                                     "Quorlan Interface detected - Flash Version X.XX", 255}),
    [](const auto& info) { return std::string(info.param.name); });

struct TFaultCase {
    const char* name;
    const char* fault;
};

class PodFault : public InterfacesFixture, public ::testing::WithParamInterface<TFaultCase> {};

// A pod that answers wrongly, partly or not at all is reported once, within the link's waits, and
// the next check ends the script with error 45.
TEST_P(PodFault, SilentPodIsReportedAndEndsTheScript) {
    configure(std::string("[pod]\nfault = ") + GetParam().fault + "\n");
    const uint64_t start = clock_.peek_us();
    open_pod();
    EXPECT_LT(clock_.peek_us() - start, 8'000'000u);
    EXPECT_EQ(last_line(), COULD_NOT_CONTACT);
    EXPECT_FALSE(link_ok());
    EXPECT_EQ(exit_code_of([] { link_check(); }), ERROR_INTERFACE_CONTACT);
}

// The same faults once the pod has answered the contact: the next exchange ends the script.
TEST_P(PodFault, LinkLostMidSessionEndsWithError45) {
    open_pod();
    const uint64_t contact = pod_packets();
    configure(std::string("[pod]\nfault = ") + GetParam().fault +
              "\nfault_after = " + std::to_string(contact) + "\n");
    reopen_pod();
    ASSERT_EQ(last_line(), "USB-SV-PPCBDM detected - Flash Version 5.12");
    EXPECT_EQ(exit_code_of([] { usb_read_memory_word(0x4058); }), ERROR_INTERFACE_CONTACT);
}

INSTANTIATE_TEST_SUITE_P(Faults, PodFault,
                         ::testing::Values(TFaultCase{"NoAcknowledge", "no_ack"},
                                           TFaultCase{"WrongAcknowledge", "wrong_ack"},
                                           TFaultCase{"ReplyTimeOut", "reply_timeout"},
                                           TFaultCase{"ShortReply", "short_reply"},
                                           TFaultCase{"Unplugged", "unplugged"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pod's data lines := lines.
void put_lines(uint8_t lines) {
    usb_put(POD_GROUP_PORT);
    usb_put(POD_PORT_LINES);
    usb_send(lines);
}

// One command frame (no-operation) with the reset released; answers the reply word.
uint16_t nop_frame() {
    put_lines(0x0E);
    usb_put(0x07);
    usb_put(0x04);
    usb_put(0x03);
    usb_send(0x80);
    return usb_read_word();
}

// The pod serves the development port only once its application firmware runs, which the host
// starts only when the pod's checksum matches.
TEST_F(PodLink, FramesReachTheTargetOnlyUnderTheApplicationFirmware) {
    configure("[interface]\nkind = pod\n");
    open_pod();
    const uint16_t running = nop_frame();
    EXPECT_EQ(running & 0x200, 0) << "ready";
    EXPECT_EQ((running >> 7) & 3, 3) << "no data";
    EXPECT_EQ(running & 0x40, 0x40) << "frozen after a reset with DSCK high";

    configure("[interface]\nkind = pod\n[pod]\nerased = 1\n");
    reopen_pod();
    EXPECT_EQ(nop_frame() & 0x200, 0x200) << "the boot firmware answers not ready";
}

TEST_F(PodLink, QueuedBatchTravelsAsOnePacket) {
    configure("[interface]\nkind = pod\n");
    open_pod();
    put_lines(0x0E);
    const uint64_t sent = usb_packets_sent();
    const uint64_t served = pod_packets();
    // Three no-operations and one data frame: 3 x 2 + 5 entry bytes.
    const uint8_t batch[] = {0x07, 0x05, 0x00, 11,   0x03, 0x80, 0x03, 0x80,
                             0x03, 0x80, 0x85, 0x12, 0x34, 0x56, 0x78};
    for (uint8_t byte : batch) {
        usb_put(byte);
    }
    usb_send(0x00);
    EXPECT_EQ(usb_packets_sent() - sent, 1u);
    EXPECT_EQ(pod_packets() - served, 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((usb_read_word() >> 7) & 3, 3) << "command entry " << i;
    }
    EXPECT_EQ(usb_read_byte() & 3, 3) << "the data entry shifts out the last no-operation's reply";
    for (int i = 0; i < 4; ++i) {
        usb_read_byte();
    }
    EXPECT_TRUE(link_ok());
    EXPECT_EQ(ftdi_rx_queue_count(), 0u) << "exactly 11 reply bytes";
}

TEST_F(PodLink, SendDelayReachesThePod) {
    set_usb_send_delay(7);
    open_pod();
    usb_put(0x07);
    usb_put(0x0A);
    usb_send(0x03);
    EXPECT_TRUE(link_ok());
}

TEST_F(PodLink, PayloadBeyondTheLengthFieldIsNotSent) {
    open_pod();
    const uint64_t served = pod_packets();
    for (uint32_t i = 0; i <= POD_MAX_PAYLOAD; ++i) {
        usb_put(0x00);
    }
    usb_send(0x00);
    EXPECT_FALSE(link_ok());
    EXPECT_EQ(pod_packets(), served);
}

TEST_F(PodLink, SelectingTheOpenPodAgainKeepsItOpen) {
    open_pod();
    put_lines(0x5A);
    const uint64_t served = pod_packets();
    EXPECT_TRUE(select_port(21));
    EXPECT_TRUE(ftdi_device_open());
    EXPECT_EQ(pod_packets(), served) << "the open pod is neither reset nor contacted again";
    EXPECT_TRUE(link_ok());
    EXPECT_TRUE(port_selected());
    EXPECT_EQ(data_port(), 0u) << "a pod has no parallel-port registers to address";
    EXPECT_EQ(status_port(), 0u);
}

TEST_F(PodLink, LostLinkSendsNothingAndReadsZero) {
    open_pod();
    set_link_ok(false);
    const uint64_t served = pod_packets();
    usb_put(0x07);
    usb_send(0x95);
    EXPECT_EQ(usb_read_byte(), 0);
    EXPECT_EQ(pod_packets(), served);
    open_interface();
    EXPECT_TRUE(link_ok()) << "open_interface sets the link usable again";
}

TEST_F(PodLink, StandAloneProgrammerIsNeverReportedAsDetected) {
    set_interface_selection(3);
    open_interface();
    EXPECT_EQ(last_line(), COULD_NOT_CONTACT);
    EXPECT_EQ(usb_read_memory_word(0x4058), 0) << "kind 2 answers 0";
}

// The update check runs once per run, at the first contact, with the pod's version.
TEST_F(PodLink, FirstContactStartsTheUpdateCheckOnce) {
    std::vector<std::string> calls;
    set_firmware_update_check(
        [&](const std::string& pattern, int version, const std::string& text) {
            calls.push_back(pattern + " " + std::to_string(version) + " " + text);
        });
    configure("[pod]\nfault = no_ack\n");
    open_pod();
    EXPECT_TRUE(calls.empty()) << "no contact, no check";
    configure("");
    close_interface();
    invalidate_port_scan();
    ASSERT_TRUE(select_port(21));
    open_interface();
    open_interface();
    set_firmware_update_check(nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], dir_.path() + "/USBSVPPCBDM_ENS.??? 512 5.12");
}

}  // namespace
