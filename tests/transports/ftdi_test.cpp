// The USB pod transport over the stub D2XX library.
#include "transports/ftdi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shared_library.h"
#include "tests/transports/transport_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture for the USB pod transport tests. attach() loads the full D2XX library at STUB_D2XX_PATH
// as the transport's library and opens the same path again through controls, so the test can set
// the attached devices and read back the call record.
class FtdiTransport : public TransportTest {
protected:
    // Loads the complete stub and attaches the given devices ("serial|description").
    void attach(const std::vector<std::string>& devices) {
        // An ASSERT inside a void helper returns only from attach, not from the test, so the test
        // body still runs after a failure here; gtest still records that failure as fatal.
        ASSERT_TRUE(ftdi_load_library(STUB_D2XX_PATH));
        ASSERT_TRUE(controls.open(STUB_D2XX_PATH));
        // These pointers borrow from the caller's strings, so those strings must outlive the call
        // below; stub_d2xx_set_devices copies each entry into its own std::string.
        std::vector<const char*> entries;
        for (const std::string& device : devices) {
            entries.push_back(device.c_str());
        }
        // Setting the devices also clears the library's call record, looped-back bytes, listing
        // failure and reply mode, so each attach starts from a fresh state.
        controls.function<void (*)(const char* const*, int)>("stub_d2xx_set_devices")(
            entries.data(), static_cast<int>(entries.size()));
    }
    // The ';'-terminated record of calls made since the last attach, e.g. "OpenEx QL4001
    // 1;SetTimeouts 3000 3000;".
    std::string calls() const { return controls.function<const char* (*)()>("stub_d2xx_calls")(); }
    // Device indexes are 1-based, so this collects serials 1 through ftdi_device_count() in
    // listing order.
    std::vector<std::string> listed_serials() {
        std::vector<std::string> serials;
        for (int i = 1; i <= ftdi_device_count(); ++i) {
            serials.push_back(ftdi_device_serial(i));
        }
        return serials;
    }

    TSharedLibrary controls;
};

// The description half of a pod entry, with its leading '|', so "QL4001" + POD gives serial QL4001
// and the pod description.
const std::string POD = "|Quorlan PowerPC BDM Serravo";

TEST_F(FtdiTransport, LoadsFromTheProgramFolderFirst) {
    place_in_program_folder(STUB_D2XX_PATH, FTDI_LIBRARY_NAME);
    ftdi_load_at_start();
    EXPECT_TRUE(ftdi_library_loaded());
    EXPECT_THAT(printed(), IsEmpty());
}

// With no library in the program folder, loading fails without printing anything, and each later
// query answers zero and sets the last status to FTDI_NOT_LOADED.
TEST_F(FtdiTransport, WithoutALibraryEveryCallAnswersNotLoaded) {
    ftdi_load_at_start();
    EXPECT_FALSE(ftdi_library_loaded());
    EXPECT_THAT(printed(), IsEmpty());
    EXPECT_EQ(ftdi_device_count(), 0);
    EXPECT_EQ(ftdi_last_status(), FTDI_NOT_LOADED);
    EXPECT_EQ(ftdi_rx_queue_count(), 0u);
    EXPECT_EQ(ftdi_last_status(), FTDI_NOT_LOADED);
    EXPECT_EQ(ftdi_write(4), 0u);
    EXPECT_EQ(ftdi_last_status(), FTDI_NOT_LOADED);
}

// A library without FT_SetLatencyTimer is refused as a whole: one line names the missing entry
// point, and every later call behaves as if nothing were loaded.
TEST_F(FtdiTransport, ALibraryLackingANameIsRefusedWithOneLine) {
    place_in_program_folder(STUB_D2XX_NO_LATENCY_PATH, FTDI_LIBRARY_NAME);
    ftdi_load_at_start();
    EXPECT_FALSE(ftdi_library_loaded());
    EXPECT_THAT(printed(), ElementsAre("FT_SetLatencyTimer not found in Quorlan USB-FTDI DLL."));
    EXPECT_FALSE(ftdi_open(1));
    EXPECT_EQ(ftdi_rx_queue_count(), 0u);
    EXPECT_EQ(ftdi_last_status(), FTDI_NOT_LOADED);
}

TEST_F(FtdiTransport, ListsOnlyPodsPassingBothFilters) {
    // A 63-character serial; only its first 49 characters are expected in the list, and the
    // library's FT_OpenEx also compares only the first 49.
    const std::string long_serial = "QL4" + std::string(60, '7');
    // Only the first, second and last entries are expected in the list. The other three differ
    // from those in their serial prefix, their description, or by having a two-character serial.
    attach({"QL4001" + POD, "ql4002|quorlan powerpc bdm (lower case)", "QL5003" + POD,
            "QL4004|FT232R USB UART", "QL" + POD, long_serial + POD});
    EXPECT_THAT(listed_serials(), ElementsAre("QL4001", "ql4002", long_serial.substr(0, 49)));
    EXPECT_EQ(ftdi_device_description(1), "Quorlan PowerPC BDM Serravo");
    // Index 4 is past the three listed pods and index 0 is below the 1-based range, so both give
    // an empty serial.
    EXPECT_EQ(ftdi_device_serial(4), "");
    EXPECT_EQ(ftdi_device_serial(0), "");
}

TEST_F(FtdiTransport, ListsAtMostNinePodsInIndexOrder) {
    std::vector<std::string> pods;
    for (int i = 0; i < 10; ++i) {
        pods.push_back("QL40" + std::to_string(i) + POD);
    }
    attach(pods);
    // The ninth serial is QL408, the ninth entry attached, so the tenth entry is the one left out
    // and the order is kept.
    EXPECT_EQ(ftdi_device_count(), FTDI_MAX_DEVICES);
    EXPECT_EQ(ftdi_device_serial(9), "QL408");
}

TEST_F(FtdiTransport, AFailingListCallListsNothing) {
    attach({"QL4001" + POD});
    // From now on every FT_ListDevices call returns status 4; re-enumerating must then list
    // nothing and keep that status as the last one.
    controls.function<void (*)(uint32_t)>("stub_d2xx_fail_listing")(4);
    ftdi_enumerate();
    EXPECT_EQ(ftdi_device_count(), 0);
    EXPECT_EQ(ftdi_last_status(), 4u);
}

TEST_F(FtdiTransport, OpensBySerialWithTheFixedTimeoutsAndLatency) {
    attach({"QL4001" + POD, "QL4002" + POD});
    ASSERT_TRUE(ftdi_open(1));
    // The pod is opened by serial with flags 1 (open by serial number), then gets 3000 ms read and
    // write timeouts and a 1 ms latency.
    EXPECT_EQ(calls(), "OpenEx QL4001 1;SetTimeouts 3000 3000;SetLatencyTimer 1;");
    // Indexes 0 and 3 are outside the two listed pods; both fail without closing the device that
    // is already open.
    EXPECT_FALSE(ftdi_open(0));
    EXPECT_FALSE(ftdi_open(3));
    EXPECT_TRUE(ftdi_device_open());
    // Opening a second pod closes the current handle first. The library's handle is the 1-based
    // device index, hence "Close 1".
    ASSERT_TRUE(ftdi_open(2));
    EXPECT_EQ(calls(),
              "OpenEx QL4001 1;SetTimeouts 3000 3000;SetLatencyTimer 1;Close 1;"
              "OpenEx QL4002 1;SetTimeouts 3000 3000;SetLatencyTimer 1;");
}

TEST_F(FtdiTransport, ResetPurgesBothQueuesAndReadsTheUserArea) {
    attach({"QL4001" + POD});
    // With no device open, a reset makes no D2XX call at all.
    ftdi_reset();
    EXPECT_EQ(calls(), "");
    ASSERT_TRUE(ftdi_open(1));
    ftdi_reset();
    // find is used because the record also holds the open sequence. Purge masks 1 and 2 are the
    // D2XX receive and transmit queues.
    EXPECT_NE(calls().find("ResetDevice;Purge 1;Purge 2;EE_UARead 1;"), std::string::npos);
}

// Written bytes are looped back to the read side, so the two bytes from the transmit buffer come
// back into the receive buffer.
TEST_F(FtdiTransport, BytesMoveThroughTheTwoBuffers) {
    attach({"QL4001" + POD});
    ASSERT_TRUE(ftdi_open(1));
    ftdi_tx_buffer()[0] = 0xAA;
    ftdi_tx_buffer()[1] = 0x55;
    EXPECT_EQ(ftdi_write(2), 2u);
    EXPECT_EQ(ftdi_rx_queue_count(), 2u);
    EXPECT_EQ(ftdi_read(2), 2u);
    EXPECT_EQ(ftdi_rx_buffer()[0], 0xAA);
    EXPECT_EQ(ftdi_rx_buffer()[1], 0x55);
    EXPECT_EQ(ftdi_last_status(), 0u);
}

TEST_F(FtdiTransport, ACountBeyondTheBufferIsCutToIt) {
    attach({"QL4001" + POD});
    ASSERT_TRUE(ftdi_open(1));
    // The count is clamped to FTDI_BUFFER_SIZE, and the record shows that clamped count, 32768,
    // handed to FT_Write.
    EXPECT_EQ(ftdi_write(FTDI_BUFFER_SIZE + 100), FTDI_BUFFER_SIZE);
    EXPECT_NE(calls().find("Write 32768;"), std::string::npos);
}

}  // namespace

namespace {

// The shipped library for real pods: every entry point is there, and listing answers whatever
// pods this machine has (none in a sandbox) without hanging.
TEST_F(FtdiTransport, TheShippedLibraryResolvesEveryEntryPoint) {
    ASSERT_TRUE(ftdi_load_library(QLUSBV1_PATH));
    EXPECT_THAT(printed(), IsEmpty());
    EXPECT_LE(ftdi_device_count(), FTDI_MAX_DEVICES);
    // Index count + 1 is always past the list, so this open must fail whether or not any pods are
    // attached.
    EXPECT_FALSE(ftdi_open(ftdi_device_count() + 1));
}

}  // namespace
