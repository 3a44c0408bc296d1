// thermlink reading what a printer sends back: a session of every export that talks to the
// printer, against a printer whose answers are the input. After each frame that ends a transfer
// (flag BLOCK_LAST) the printer sends the next piece of the input: a length byte (taken modulo 16,
// so that missing, short, whole and over-long replies all occur) and that many bytes. When the
// input runs out the printer hangs up and every later call fails at once. The library's waits
// run on a virtual clock and its port time-outs are a few milliseconds.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "platform/clock.h"
#include "platform/state_reset.h"
#include "thermlink/calibration.h"
#include "thermlink/link.h"
#include "thermlink/thermlink.h"

namespace {

constexpr TPortTimeouts FUZZ_PORT_TIMEOUTS = {2, 0, 5, 30, 10};
constexpr int32_t STRIP_LINES = 4;

// The printer's end of a pseudo-terminal, answering from the input on its own thread.
class TFuzzPrinter {
public:
    TFuzzPrinter(const uint8_t* data, size_t size) : data_(data), size_(size) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            std::abort();
        }
        path_ = ptsname(master_);
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) {
            std::abort();
        }
        cfmakeraw(&mode);
        tcsetattr(slave_, TCSANOW, &mode);
        thread_ = std::thread([this] { serve(); });
    }
    ~TFuzzPrinter() {
        stop_ = true;
        thread_.join();
        close(slave_);
        if (master_ >= 0) {
            close(master_);
        }
    }
    TFuzzPrinter(const TFuzzPrinter&) = delete;
    TFuzzPrinter& operator=(const TFuzzPrinter&) = delete;

    const std::string& path() const { return path_; }

private:
    void serve() {
        uint8_t buffer[4096];
        while (!stop_ && master_ >= 0) {
            pollfd entry{master_, POLLIN, 0};
            if (poll(&entry, 1, 5) <= 0 || (entry.revents & POLLIN) == 0) {
                continue;
            }
            const ssize_t got = read(master_, buffer, sizeof buffer);
            for (ssize_t i = 0; i < got && master_ >= 0; ++i) {
                consume(buffer[i]);
            }
        }
    }

    // Frames: 0xA5, length high, length low, flag, length - 1 payload bytes.
    void consume(uint8_t byte) {
        switch (state_) {
            case 0:
                state_ = byte == FRAME_SYNC ? 1 : 0;
                return;
            case 1:
                left_ = static_cast<uint16_t>(byte << 8);
                state_ = 2;
                return;
            case 2:
                left_ = static_cast<uint16_t>(left_ | byte);
                state_ = left_ == 0 ? 0 : 3;
                return;
            case 3:
                last_ = byte == BLOCK_LAST;
                --left_;
                break;
            default:
                --left_;
                break;
        }
        state_ = left_ == 0 ? 0 : 4;
        if (left_ == 0 && last_) {
            answer();
        }
    }

    void answer() {
        if (at_ >= size_) {
            close(master_);  // the printer goes away
            master_ = -1;
            return;
        }
        const size_t wanted = data_[at_++] % 16;
        const size_t length = std::min(wanted, size_ - at_);
        if (length > 0 && write(master_, data_ + at_, length) < 0) {
            std::abort();
        }
        at_ += length;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    int state_ = 0;
    uint16_t left_ = 0;
    bool last_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// PrintStrip keeps a copy of the levels in the current folder; it runs in a scratch folder of the
// fuzzer's own (in TMPDIR, else /dev/shm, as the other targets' scratch files). Only PrintStrip:
// libFuzzer reads the corpus and writes new inputs and artifacts by the paths it was given, often
// relative ones, between inputs and when an input fails, so the process's folder stays its own.
class TScratchFolder {
public:
    TScratchFolder()
        : path_(fuzz_scratch_folder() /
                ("vantrel_fuzz_" + std::to_string(getpid()) + "_thermlink")) {
        std::filesystem::create_directories(path_);
    }
    ~TScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// `folder` is the process's current folder while this lives; the one before comes back after.
class TInFolder {
public:
    explicit TInFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~TInFolder() {
        std::error_code error;
        std::filesystem::current_path(previous_, error);
        if (error) {
            std::abort();
        }
    }
    TInFolder(const TInFolder&) = delete;
    TInFolder& operator=(const TInFolder&) = delete;

private:
    std::filesystem::path previous_;
};

bool known_status(uint16_t status) {
    return status <= STATUS_PRINTER_CUTTER_NOT_HOME || status == STATUS_THC_NO_MEMORY ||
           status == STATUS_THC_BAD_DITHER;
}

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Outputs keep their values when a read fails.
void read_session() {
    uint8_t temperature = 0xEE;
    const uint16_t read = ReadTemp(&temperature);
    check(known_status(read) && (read == STATUS_SUCCESS || temperature == 0xEE));
    uint32_t cycles = 0xDEADBEEF;
    uint8_t serial[10] = {};
    uint16_t version = 0, resistance = 0, duty = 0, strobe = 0;
    uint8_t offset = 0, grey = 0;
    const uint16_t nvram =
        ReadNVRAM(&cycles, serial, &version, &resistance, &duty, &strobe, &offset, &grey);
    check(known_status(nvram) && (nvram == STATUS_SUCCESS || cycles == 0xDEADBEEF));
}

void print_session(const TScratchFolder& folder) {
    check(known_status(WriteNVRAM(1100, 4, 952, 60, 32)));
    check(known_status(PrintTestImage()));
    const std::vector<uint8_t> strip(size_t{STRIP_LINES} * THERMLINK_STRIP_WIDTH, 128);
    uint16_t printed = 0;
    {
        const TInFolder in_scratch(folder.path());
        printed = PrintStrip(strip.data());
    }
    check(known_status(printed & 0xFF));
    check(known_status(LastStripWarning(1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TScratchFolder folder;
    TVirtualClock clock;
    TScopedClock scoped(clock);
    set_port_timeouts(FUZZ_PORT_TIMEOUTS);
    {
        TFuzzPrinter printer(data, size);
        setenv("THERMLINK_LPT1", printer.path().c_str(), 1);
        const uint16_t initialised = InitializePrinter(1, 0.5, STRIP_LINES);
        check(known_status(initialised));
        check(known_status(PrinterStatus()));
        read_session();
        print_session(folder);
        check(known_status(ShutdownPrinter()));
    }
    reset_all_state();
    return 0;
}
