// The eleven exports against the simulated printer, in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <vector>

#include "platform/port_io.h"
#include "sim/printer/printer_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/thermlink/printer_fixture.h"
#include "thermlink/calibration.h"
#include "thermlink/link.h"
#include "thermlink/thermlink.h"

namespace {

namespace fs = std::filesystem;

// Every initialise uses this many lines per strip. The two error bits are bit 3 and bit 15, which
// the word table in commands_test decodes to 12 and 14.
constexpr int32_t HEIGHT = 16;
constexpr uint16_t HEAD_UP = 1u << 3;
constexpr uint16_t LAST_STRIP = 1u << 15;

// Each test runs in a folder of its own, as the library writes its copy of the printed levels
// to the current folder.
class ExportsTest : public TPrinterTest {
protected:
    // previous_ is set before the body changes folder. On teardown the destructor body restores
    // the folder first, and only then are the members destroyed, folder_ before sim_. ADD_FAILURE
    // is used because a fatal assertion cannot end a constructor.
    ExportsTest() : previous_(fs::current_path()) {
        std::string error;
        if (!sim_.start(error)) {
            ADD_FAILURE() << error;
        }
        set_port_device(1, sim_.device_path());
        fs::current_path(folder_.path());
    }
    ~ExportsTest() override { fs::current_path(previous_); }
    void initialise(int32_t thc = 1) {
        // THCOnOff echoes the value it is given.
        EXPECT_EQ(THCOnOff(thc), thc);
        ASSERT_EQ(InitializePrinter(1, 0.0, HEIGHT), STATUS_SUCCESS);
    }
    void inject(uint16_t error_bits) {
        // The error bits stay set in the simulator and show in every later status read until
        // replaced.
        sim_.with_model([&](TPrinterModel& model) { model.faults().error_bits = error_bits; });
    }
    std::vector<TPrintedStrip> printed() {
        return sim_.with_model([](TPrinterModel& model) { return model.printed(); });
    }
    // One full strip of HEIGHT * STRIP_WIDTH bytes, all the same grey.
    static std::vector<uint8_t> grey_strip(uint8_t grey) {
        return std::vector<uint8_t>(static_cast<size_t>(HEIGHT) * STRIP_WIDTH, grey);
    }
    static std::vector<uint8_t> file_bytes(const std::string& name) {
        // A missing file gives an empty vector, because the iterators meet at once.
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    TPrinterSim sim_;
    fs::path previous_;
    TTempDir folder_;
};

TEST_F(ExportsTest, ArgumentsAreCheckedBeforeThePortIsTouched) {
    struct TCase {
        int8_t port;
        double lightness;
        int32_t height;
    };
    // Rejected are port 0, port 5, negative ports, lightness 3.5, height -1 and height 1793. None
    // of them may open the port.
    for (const TCase c :
         {TCase{0, 0.0, 16}, TCase{5, 0.0, 16}, TCase{-1, 0.0, 16}, TCase{-128, 0.0, 16},
          TCase{1, 3.5, 16}, TCase{1, 0.0, -1}, TCase{1, 0.0, 1793}}) {
        EXPECT_EQ(InitializePrinter(c.port, c.lightness, c.height), STATUS_INCORRECT_PARAMETER);
        EXPECT_FALSE(printer_port_is_open());
    }
    initialise();
    // Taken after initialise. An unchanged frame count after the bad calls shows that none reached
    // the printer.
    const uint32_t frames = sim_.with_model([](TPrinterModel& m) { return m.frames_received(); });
    uint32_t cycles = 0;
    uint8_t serial[10];
    uint16_t word = 0;
    uint8_t byte = 0;
    // The second argument 10 is rejected, while 4 is accepted in the other tests.
    EXPECT_EQ(WriteNVRAM(1100, 10, 952, 60, 32), STATUS_INCORRECT_PARAMETER);
    EXPECT_EQ(PrintStrip(nullptr), STATUS_INCORRECT_PARAMETER);
    EXPECT_EQ(ReadTemp(nullptr), STATUS_INCORRECT_PARAMETER);
    EXPECT_EQ(ReadNVRAM(&cycles, serial, &word, &word, &word, nullptr, &byte, &byte),
              STATUS_INCORRECT_PARAMETER);
    EXPECT_EQ(sim_.with_model([](TPrinterModel& m) { return m.frames_received(); }), frames);
}

TEST_F(ExportsTest, NothingTalksToThePrinterBeforeInitialisation) {
    uint8_t temperature = 77;
    EXPECT_EQ(PrinterStatus(), STATUS_PORT_NOT_OPEN);
    EXPECT_EQ(ReadTemp(&temperature), STATUS_PORT_NOT_OPEN);
    EXPECT_EQ(temperature, 77);
    EXPECT_EQ(PrintTestImage(), STATUS_PORT_NOT_OPEN);
    EXPECT_EQ(LastStripWarning(1), STATUS_PORT_NOT_OPEN);
    EXPECT_EQ(Reset(), STATUS_PORT_NOT_OPEN);
    EXPECT_EQ(WriteNVRAM(1100, 4, 952, 60, 32), STATUS_PORT_NOT_OPEN);
    // PrintStrip reports the missing calibration instead of the closed port.
    EXPECT_EQ(PrintStrip(grey_strip(0).data()), STATUS_PRINTER_NOT_CALIBRATED);
    EXPECT_EQ(ShutdownPrinter(), STATUS_PORT_NOT_OPEN);
}

TEST_F(ExportsTest, SessionPrintsAStripAndShutsDownOnce) {
    sim_.with_model([](TPrinterModel& m) { m.set_ambient(40.0, TPrinterSim::now_seconds()); });
    initialise();
    uint8_t temperature = 0;
    EXPECT_EQ(ReadTemp(&temperature), STATUS_SUCCESS);
    EXPECT_EQ(temperature, 40);
    EXPECT_EQ(PrinterStatus(), STATUS_SUCCESS);

    const std::vector<uint8_t> image = grey_strip(128);
    // The temperature comes back in the high byte: 40 * 256 + STATUS_SUCCESS.
    EXPECT_EQ(PrintStrip(image.data()), 40 * 256 + STATUS_SUCCESS);
    const auto strips = printed();
    ASSERT_EQ(strips.size(), 1u);
    EXPECT_EQ(strips[0].levels.size(), image.size());
    // The copy in realdevice.raw must match the levels the simulator received.
    EXPECT_EQ(file_bytes("realdevice.raw"), strips[0].levels);

    EXPECT_EQ(PrintTestImage(), STATUS_SUCCESS);
    EXPECT_EQ(printed().size(), 2u);
    EXPECT_EQ(ShutdownPrinter(), STATUS_SUCCESS);
    EXPECT_EQ(ShutdownPrinter(), STATUS_PORT_NOT_OPEN);
}

TEST_F(ExportsTest, SecondInitialisationIsRefusedAndKeepsTheFirstPort) {
    initialise();
    set_port_device(2, sim_.device_path());
    EXPECT_EQ(InitializePrinter(2, 0.0, HEIGHT), STATUS_DEVICE_ALREADY_OPEN);
    EXPECT_EQ(printer_port_number(), 1);
    EXPECT_EQ(PrinterStatus(), STATUS_SUCCESS);
    // The refused call has still set the strip height: strips are now that many lines long.
    EXPECT_EQ(InitializePrinter(2, 0.0, HEIGHT / 2), STATUS_DEVICE_ALREADY_OPEN);
    const std::vector<uint8_t> half(static_cast<size_t>(HEIGHT / 2) * STRIP_WIDTH, 128);
    // Masking with 0xFF drops the temperature byte. The strip is HEIGHT / 2 = 8 lines long.
    EXPECT_EQ(PrintStrip(half.data()) & 0xFF, STATUS_SUCCESS);
    EXPECT_EQ(printed().at(0).levels.size(), half.size());
    EXPECT_EQ(fs::file_size("realdevice.raw"), half.size());
}

TEST_F(ExportsTest, PrinterErrorsDuringInitialisation) {
    inject(HEAD_UP);
    EXPECT_EQ(InitializePrinter(1, 0.0, HEIGHT), STATUS_PRINTER_HEAD_UP);
    // A head-up error makes initialisation fail and leaves the port closed. The last-strip warning
    // does not.
    EXPECT_FALSE(printer_port_is_open());
    inject(LAST_STRIP);
    EXPECT_EQ(InitializePrinter(1, 0.0, HEIGHT), STATUS_SUCCESS);
    EXPECT_TRUE(printer_port_is_open());
}

TEST_F(ExportsTest, PrintStripStopsOnPrinterErrorsButNotOnTheLastStripWarning) {
    initialise();
    const std::vector<uint8_t> image = grey_strip(0);
    inject(HEAD_UP);
    EXPECT_EQ(PrintStrip(image.data()), STATUS_PRINTER_HEAD_UP);
    EXPECT_TRUE(printed().empty());
    inject(LAST_STRIP);
    EXPECT_EQ(PrintStrip(image.data()) & 0xFF, STATUS_SUCCESS);
    EXPECT_EQ(printed().size(), 1u);
}

TEST_F(ExportsTest, WithThcOffStripsAreConvertedDirectly) {
    initialise(0);
    std::vector<uint8_t> image = grey_strip(0);
    image[1] = 4;
    image[2] = 255;
    ASSERT_EQ(PrintStrip(image.data()) & 0xFF, STATUS_SUCCESS);
    const std::vector<uint8_t> levels = printed().at(0).levels;
    // Levels run opposite to grey: 0 gives 63, 4 gives 62 and 255 gives 0. No levels file is
    // written while THC is off.
    EXPECT_EQ(levels[0], 63);
    EXPECT_EQ(levels[1], 62);
    EXPECT_EQ(levels[2], 0);
    EXPECT_FALSE(fs::exists("realdevice.raw"));
    // Switching THC on without a new initialisation finds no tables: still direct.
    THCOnOff(1);
    ASSERT_EQ(PrintStrip(image.data()) & 0xFF, STATUS_SUCCESS);
    EXPECT_EQ(printed().at(1).levels, levels);
}

// A copy of the levels that cannot be made is reported on stderr; the strip is printed anyway.
// What another member of a shared folder may put under the name (a link to someone's file, a
// link to a device, a FIFO nobody reads) is not written through, truncated or waited for.
TEST_F(ExportsTest, FailedCopyOfTheLevelsDoesNotStopPrinting) {
    struct TCase {
        const char* how;
        void (*prepare)();
        const char* message;
    };
    // Every case expects this same message.
    constexpr const char* CANNOT_OPEN = "Open Image File: Cannot open Image File\n";
    const TCase cases[] = {
        {"cannot be created", [] { fs::create_directory("realdevice.raw"); }, CANNOT_OPEN},
        {"link to another file", [] { fs::create_symlink("victim.txt", "realdevice.raw"); },
         CANNOT_OPEN},
        {"link to a device", [] { fs::create_symlink("/dev/full", "realdevice.raw"); },
         CANNOT_OPEN},
        {"FIFO", [] { ASSERT_EQ(mkfifo("realdevice.raw", 0600), 0); }, CANNOT_OPEN},
    };
    // 13 bytes; the size check at the end shows that no link was written through or truncated.
    std::ofstream("victim.txt") << "victim's data";
    initialise();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove("realdevice.raw");
        c.prepare();
        testing::internal::CaptureStderr();
        const std::vector<uint8_t> image = grey_strip(128);
        // Running on another thread lets a blocking FIFO open be caught by the 10 s wait instead
        // of hanging the test.
        auto printing =
            std::async(std::launch::async, [&image] { return PrintStrip(image.data()); });
        const bool returned =
            printing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
            // A FIFO open that blocked: read it empty until the call returns.
            const int reader = open("realdevice.raw", O_RDONLY | O_NONBLOCK);
            std::vector<char> sink(65536);
            while (printing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                static_cast<void>(read(reader, sink.data(), sink.size()));
            }
            close(reader);
        }
        const uint16_t result = printing.get();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // Draining only frees the test; a call that had to be freed still fails here.
        EXPECT_TRUE(returned) << "PrintStrip waited for a reader";
        EXPECT_EQ(result & 0xFF, STATUS_SUCCESS);
    }
    EXPECT_EQ(printed().size(), std::size(cases));
    EXPECT_EQ(fs::file_size("victim.txt"), 13u);
    fs::remove("realdevice.raw");
    fs::remove("victim.txt");
}

// A printer unplugged during a session: every call that talks to it ends in 3 at once, and
// nothing is stored.
TEST_F(ExportsTest, UnpluggedPrinterGivesCommunicationErrors) {
    initialise();
    // Each call below fails at once with 3 and leaves the temperature untouched.
    sim_.disconnect();
    uint8_t temperature = 77;
    EXPECT_EQ(ReadTemp(&temperature), STATUS_COMMUNICATION_ERROR);
    EXPECT_EQ(temperature, 77);
    EXPECT_EQ(PrinterStatus(), STATUS_COMMUNICATION_ERROR);
    EXPECT_EQ(PrintStrip(grey_strip(0).data()), STATUS_COMMUNICATION_ERROR);
    EXPECT_EQ(PrintTestImage(), STATUS_COMMUNICATION_ERROR);
    // Shutdown reports the error, yet the port ends closed.
    EXPECT_EQ(ShutdownPrinter(), STATUS_COMMUNICATION_ERROR);
    EXPECT_FALSE(printer_port_is_open());
}

TEST_F(ExportsTest, NvramReadAndWrite) {
    initialise();
    uint32_t cycles = 0;
    uint8_t serial[10] = {};
    uint16_t version = 0, resistance = 0, duty = 0, strobe = 0;
    uint8_t offset = 0, grey = 0;
    ASSERT_EQ(ReadNVRAM(&cycles, serial, &version, &resistance, &duty, &strobe, &offset, &grey),
              STATUS_SUCCESS);
    // These are the simulator's stored values: version 234, resistance 1100, strobe 952, last
    // serial digit 5.
    EXPECT_EQ(version, 234);
    EXPECT_EQ(resistance, 1100);
    EXPECT_EQ(strobe, 952);
    EXPECT_EQ(serial[9], 5);

    const uint64_t before = clock_.peek_us();
    EXPECT_EQ(WriteNVRAM(1000, 4, 866, 61, 33), STATUS_SUCCESS);
    // 5'000'000 µs is the 5 s commit pause, on the virtual clock.
    EXPECT_GE(clock_.peek_us() - before, 5'000'000u);
    ASSERT_EQ(ReadNVRAM(&cycles, serial, &version, &resistance, &duty, &strobe, &offset, &grey),
              STATUS_SUCCESS);
    EXPECT_EQ(resistance, 1000);
    EXPECT_EQ(strobe, 866);
    EXPECT_EQ(offset, 61);
    EXPECT_EQ(grey, 33);
}

TEST_F(ExportsTest, UncalibratedHeadCanBeGivenAResistance) {
    initialise();
    // A resistance of 0 leaves the head uncalibrated. The next InitializePrinter reports that but
    // keeps the port open, so WriteNVRAM can store a resistance again.
    EXPECT_EQ(WriteNVRAM(0, 4, 0, 60, 32), STATUS_SUCCESS);
    ASSERT_EQ(ShutdownPrinter(), STATUS_SUCCESS);
    EXPECT_EQ(InitializePrinter(1, 0.0, HEIGHT), STATUS_PRINTER_NOT_CALIBRATED);
    EXPECT_TRUE(printer_port_is_open());
    EXPECT_EQ(PrintStrip(grey_strip(0).data()), STATUS_PRINTER_NOT_CALIBRATED);
    EXPECT_EQ(WriteNVRAM(1100, 4, 952, 60, 32), STATUS_SUCCESS);
    ASSERT_EQ(ShutdownPrinter(), STATUS_SUCCESS);
    EXPECT_EQ(InitializePrinter(1, 0.0, HEIGHT), STATUS_SUCCESS);
}

TEST_F(ExportsTest, GarbledRepliesEndInCommunicationError) {
    initialise();
    // With the simulator's short-reply fault set, even the end-of-strip command ends in a
    // communication error.
    sim_.with_model([](TPrinterModel& m) { m.faults().short_replies = -1; });
    EXPECT_EQ(LastStripWarning(0), STATUS_COMMUNICATION_ERROR);
}

// Passes only the write of 0x000D at 0x37A to the simulator as a hardware reset. Other writes
// succeed with no effect, and reads fail.
class TResetHook : public TPortIoHook {
public:
    explicit TResetHook(TPrinterSim& sim) : sim_(sim) {}
    bool read_byte(uint16_t, uint8_t&) override { return false; }
    bool write_byte(uint16_t, uint8_t) override { return true; }
    bool write_word(uint16_t address, uint16_t value) override {
        if (address == 0x37A && value == 0x000D) {
            sim_.with_model([](TPrinterModel& m) { m.hardware_reset(); });
        }
        return true;
    }

private:
    TPrinterSim& sim_;
};

TEST_F(ExportsTest, ResetPulsesTheLineAndReopens) {
    TResetHook hook(sim_);
    port_io_install_hook(&hook);
    initialise();
    EXPECT_EQ(Reset(), STATUS_SUCCESS);
    // One reset in the simulator shows that Reset wrote 0x000D at 0x37A. The port then reopens and
    // the status reads clean.
    EXPECT_EQ(sim_.with_model([](TPrinterModel& m) { return m.resets(); }), 1u);
    EXPECT_TRUE(printer_port_is_open());
    EXPECT_EQ(PrinterStatus(), STATUS_SUCCESS);
}

}  // namespace
