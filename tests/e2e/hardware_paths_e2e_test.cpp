// The code a user with real hardware runs, driven end to end against devices emulated one level
// below it: vantrel's own ppdev backend against the kernel's ppdev device
// (libvantrel_ppdev_emu.so, preloaded), and the staged real-pod QLUSBV1.so with Debian's libftdi1
// against an FTDI device at the libusb level (sim-bin/ftdi-emu/libusb-1.0.so.0), with the
// simulated cable, pod and chip behind them. The production script programs and verifies the
// chip; the devices' faults end the run by themselves with their codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim_target.h"
#include "tests/support/srecord_text.h"

namespace {

// The image: 64 bytes at module offset 0x100 and 32 across the first block boundary (0x8000).
constexpr uint32_t IMAGE_RUNS[][2] = {{0x100, 0x40}, {0x7FF0, 0x20}};

uint8_t image_byte(uint32_t offset) {
    return static_cast<uint8_t>(offset * 13 + 5);
}

std::string image_text() {
    std::string text;
    for (const auto& [start, length] : IMAGE_RUNS) {
        for (uint32_t at = start; at < start + length; at += 16) {
            std::vector<uint8_t> data;
            for (uint32_t i = 0; i < 16; ++i) {
                data.push_back(image_byte(at + i));
            }
            text += srecord_line('3', at, data) + "\n";
        }
    }
    return text;
}

// The simulator's flash file: the internal array, then the paged flash's four pages.
constexpr uint32_t FLASH_FILE_SIZE = 0x70000 + 4 * 0x10000;

const char* const PRODUCTION_SCRIPT = "CM SIMFLASH.PCP 0\nSS IMAGE.S19\nEM\nBM\nPM\nVM\n";

// The simulator's flash file holding the image.
std::string flash_with_image() {
    std::string flash(FLASH_FILE_SIZE, '\xFF');
    for (const auto& [start, length] : IMAGE_RUNS) {
        for (uint32_t at = start; at < start + length; ++at) {
            flash[at] = static_cast<char>(image_byte(at));
        }
    }
    return flash;
}

// The value of `key` in a final state report ("key = value" lines), -1 when it is missing.
long long final_value(const std::string& report, const std::string& key) {
    const size_t at = report.find(key + " = ");
    return at == std::string::npos ? -1 : std::stoll(report.substr(at + key.size() + 3));
}

// The production script on a fresh target over one interface: its result, the flash it left and
// the target's final state.
struct TProductionRun {
    TProgramResult result;
    std::vector<uint8_t> flash;
    std::string final_state;
};

TProductionRun run_production(TSimInterface interface, const std::string& extra = "") {
    TSimTarget target;
    target.sandbox().write_file("IMAGE.S19", image_text());
    target.configure({interface, "final_state_file = end.txt\n", extra});
    TProductionRun run;
    run.result = target.run(PRODUCTION_SCRIPT);
    run.flash = target.flash();
    run.final_state = target.file("end.txt");
    return run;
}

void expect_programmed(const TProductionRun& run) {
    ASSERT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;
    expect_in_order(run.result.out, {"CMD>PM", "CMD>VM", ALL_STEPS_DONE});
    for (const auto& [start, length] : IMAGE_RUNS) {
        for (uint32_t at = start; at < start + length; ++at) {
            ASSERT_GT(run.flash.size(), at);
            ASSERT_EQ(run.flash[at], image_byte(at)) << "at offset " << at;
        }
    }
    EXPECT_EQ(final_value(run.final_state, "background_mode"), 1) << run.final_state;
    EXPECT_EQ(final_value(run.final_state, "programming_voltage"), 0) << run.final_state;
}

class ProductionScript : public ::testing::TestWithParam<TSimInterface> {};

// Over ppdev the emulator names every request it refuses on stderr: the backend made none. The
// real pod library applies the 1 ms latency timer and the 3 s read time-out to the USB reads, and
// releases the pod's interface at the end.
TEST_P(ProductionScript, ProgramsAndVerifiesTheChip) {
    const TProductionRun run = run_production(GetParam());
    expect_programmed(run);
    EXPECT_EQ(run.result.err.find("Emulated ppdev"), std::string::npos) << run.result.err;
    if (GetParam() == TSimInterface::FTDI) {
        EXPECT_EQ(final_value(run.final_state, "usb_latency_ms"), 1) << run.final_state;
        EXPECT_EQ(final_value(run.final_state, "usb_claimed"), 0) << run.final_state;
        EXPECT_EQ(final_value(run.final_state, "usb_read_timeout_ms"), 3000) << run.final_state;
    }
}

INSTANTIATE_TEST_SUITE_P(Over, ProductionScript,
                         ::testing::Values(TSimInterface::PPDEV, TSimInterface::FTDI),
                         [](const auto& info) { return interface_name(info.param); });

// Packets per KiB of VM (the difference between a run with VM and one without, to the nearest
// whole packet: CM's halt probes follow real time, so the two runs' CM may differ by a packet or
// two): the real pod library over libftdi1 sends the packets the simulated library does, one per
// 64 words.
TEST(HardwarePaths, VerifyPacketsPerKiBOverTheRealPodLibraryMatchTheSimulatedOne) {
    constexpr uint32_t VERIFIED = 16 * 1024;
    std::string image;
    std::string flash(FLASH_FILE_SIZE, '\xFF');
    for (uint32_t at = 0; at < VERIFIED; at += 16) {
        std::vector<uint8_t> data;
        for (uint32_t i = 0; i < 16; ++i) {
            data.push_back(image_byte(at + i));
            flash[at + i] = static_cast<char>(image_byte(at + i));
        }
        image += srecord_line('3', at, data) + "\n";
    }
    long long per_kib[2] = {};
    const TSimInterface libraries[2] = {TSimInterface::POD, TSimInterface::FTDI};
    for (int i = 0; i < 2; ++i) {
        TSimTarget target;
        target.sandbox().write_file("IMAGE.S19", image);
        target.configure({libraries[i], "final_state_file = end.txt\n"});
        long long packets[2] = {};
        for (const bool verify : {false, true}) {
            target.sandbox().write_file("flash.bin", flash);
            const std::string script =
                std::string("CM SIMFLASH.PCP 0\nSS IMAGE.S19\n") + (verify ? "VM\n" : "");
            const TProgramResult result = target.run(script);
            ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
            packets[verify] = final_value(target.file("end.txt"), "pod_packets");
        }
        constexpr long long KIB = VERIFIED / 1024;
        per_kib[i] = (packets[1] - packets[0] + KIB / 2) / KIB;
    }
    EXPECT_EQ(per_kib[1], per_kib[0]);
    EXPECT_EQ(per_kib[0], 4);
}

// The USB device's faults under the real library, during VM on flash that holds the image: reads
// that bring one byte each are waited out and every byte arrives intact; a pod unplugged
// mid-transfer, a stalled endpoint and a device slower than the time-outs end the run with the
// pod link's error.
struct TUsbFaultCase {
    const char* name;
    const char* section;  // the fault's section, without its fault_after line
    const char* counter;  // the final-state count the fault's fault_after counts; nullptr: from 0
    int into_vm;          // how far into VM the fault strikes, in that count
    int exit_code;
};

const TUsbFaultCase USB_FAULTS[] = {
    {"ShortReads", "[usb]\nfault = short_reads\n", nullptr, 0, 0},
    {"UnpluggedMidTransfer", "[pod]\nfault = unplugged\n", "pod_packets", 6, 45},
    {"StalledEndpoint", "[usb]\nfault = stall\n", "usb_bulk_transfers", 18, 45},
    {"SlowerThanTheTimeOuts", "[usb]\nfault = slow\n", "usb_bulk_transfers", 18, 45},
};

class RealPodFault : public ::testing::TestWithParam<TUsbFaultCase> {};

TEST_P(RealPodFault, EndsWithItsCode) {
    const TUsbFaultCase& c = GetParam();
    TSimTarget target;
    target.sandbox().write_file("IMAGE.S19", image_text());
    target.sandbox().write_file("flash.bin", flash_with_image());
    std::string section = c.section;
    if (c.counter != nullptr) {
        // The exchanges before VM, from a run without it. CM's halt probes follow real time, so
        // the fault strikes a few packets into VM, which reads its 12 packets at once.
        target.configure({TSimInterface::FTDI, "final_state_file = end.txt\n"});
        ASSERT_EQ(target.run("CM SIMFLASH.PCP 0\nSS IMAGE.S19\n").exit_code, 0);
        const long long before = final_value(target.file("end.txt"), c.counter);
        ASSERT_GT(before, 0);
        section += "fault_after = " + std::to_string(before + c.into_vm) + "\n";
    }
    target.configure({TSimInterface::FTDI, "", section});
    const TProgramResult result = target.run("CM SIMFLASH.PCP 0\nSS IMAGE.S19\nVM\n");
    ASSERT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    expect_in_order(result.out,
                    {"CMD>VM", c.exit_code == 0 ? ALL_STEPS_DONE : "ERROR 45 during script!"});
}

INSTANTIATE_TEST_SUITE_P(Cases, RealPodFault, ::testing::ValuesIn(USB_FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

struct TRefusalCase {
    const char* name;
    const char* ppdev_keys;  // the [ppdev] section's lines
    int exit_code;
    const char* out;  // the message vantrel shows
    const char* err;  // the reason on the error stream
};

class PpdevRefusal : public ::testing::TestWithParam<TRefusalCase> {};

// A node the user may not open leaves LPT1 out of the ports found, as for a user outside the lp
// group; a port another program holds is given up after the claim's bound, and the cable behind
// it is then not reached.
const TRefusalCase REFUSALS[] = {
    {"NodeNotAccessible", "accessible = 0\n", 32, "Parallel printer port LPT1 is not available.",
     "/dev/parport0: Permission denied"},
    {"PortHeldElsewhere", "held_elsewhere = 1\n", 49, "PowerPC Cable not detected.",
     "another program holds it"},
};

TEST_P(PpdevRefusal, EndsWithItsCodeAndSaysWhy) {
    const TRefusalCase& c = GetParam();
    TSimTarget target;
    target.configure({TSimInterface::PPDEV, "", std::string("[ppdev]\n") + c.ppdev_keys});
    const TProgramResult result = target.run("RE\n");
    ASSERT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, PpdevRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
