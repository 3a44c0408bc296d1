// The eleven functions a host calls. All printer state lives in the modules behind them (link,
// calibration, thc); nothing here keeps state of its own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "platform/regular_file.h"

#include "thermlink/calibration.h"
#include "thermlink/commands.h"
#include "thermlink/link.h"
#include "thermlink/thc.h"
#include "thermlink/thermlink.h"

namespace {

constexpr int8_t MAX_PORT = 4;
constexpr double MAX_LIGHTNESS = 3.0;
constexpr uint16_t MAX_DUTY_CYCLE = 9;
constexpr const char* DEVICE_FILE = "realdevice.raw";
constexpr size_t DEVICE_FILE_PIECE = 60000;

// The library has no window of its own: a message box becomes a caption and a text on stderr.
void message_box(const char* text, const char* caption) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

// No exception may cross the C interface; anything unforeseen is reported as an internal error.
template <typename F>
uint16_t guarded(F&& body) {
    try {
        return body();
    } catch (const std::exception&) {
        return STATUS_INTERNAL_PRINTER_ERROR;
    }
}

bool initialisation_may_continue(uint16_t status) {
    return status == STATUS_SUCCESS || status == STATUS_OUT_OF_PAPER ||
           status == STATUS_LAST_STRIP_WARNING;
}

// Keeps a copy of the levels sent to the printer in the current directory. A copy that cannot be
// made is reported and printing goes on. Only a regular file under the name itself is written: a
// link someone else put in a shared folder, a FIFO or a device counts as a file that cannot be
// opened.
void write_device_file(const uint8_t* levels, size_t count) {
    const int fd = open_regular(DEVICE_FILE, O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        close(fd);
        message_box("Cannot write image file", "Print Strip");
        return;
    }
    if (fd < 0) {
        message_box("Cannot open Image File", "Open Image File");
        return;
    }
    for (size_t done = 0; done < count;) {
        const size_t piece = std::min(count - done, DEVICE_FILE_PIECE);
        const ssize_t written = write(fd, levels + done, piece);
        if (written != static_cast<ssize_t>(piece)) {
            message_box("Cannot write image file", "Print Strip");
            break;
        }
        done += piece;
    }
    close(fd);
}

// Thermal history control when its tables exist, with a copy of the levels in the device file;
// the direct mapping otherwise (THC off, or switched on after an initialisation without it).
void convert_strip(const uint8_t* image, uint8_t* levels, int32_t height, uint8_t temperature) {
    const size_t count = static_cast<size_t>(height) * STRIP_WIDTH;
    if (thc_enabled() && thc_tables_ready()) {
        thc_process_strip(thc_tables(), image, levels, temperature, height);
        write_device_file(levels, count);
    } else {
        direct_conversion(image, levels, count);
    }
}

// The strip height is read once: the buffer, the conversion and the transfer all use the height
// of the latest InitializePrinter call (a refused second call has still set it).
uint16_t print_strip(const uint8_t* image) {
    const int32_t height = strip_height();
    const size_t count = static_cast<size_t>(height) * STRIP_WIDTH;
    if (!is_calibrated()) {
        return STATUS_PRINTER_NOT_CALIBRATED;
    }
    uint8_t temperature = 0;
    uint16_t status = read_head_temperature(temperature);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    status = printer_status();
    if (status != STATUS_SUCCESS && status != STATUS_LAST_STRIP_WARNING) {
        return status;
    }
    std::vector<uint8_t> transfer;
    try {
        transfer.resize(COMMAND_BLOCK_SIZE + count);
    } catch (const std::bad_alloc&) {
        return STATUS_INTERNAL_PRINTER_ERROR;
    }
    convert_strip(image, transfer.data() + COMMAND_BLOCK_SIZE, height, temperature);
    status = send_image_data(transfer.data(), static_cast<uint32_t>(count));
    if (status == STATUS_SUCCESS) {
        status = send_print();
    }
    return static_cast<uint16_t>(status + 256 * temperature);
}

}  // namespace

extern "C" {

uint16_t InitializePrinter(int8_t port, double lightness, int32_t strip_height) {
    return guarded([&]() -> uint16_t {
        if (port <= 0 || port > MAX_PORT || !(std::fabs(lightness) <= MAX_LIGHTNESS) ||
            strip_height < 0 || strip_height > MAX_STRIP_HEIGHT) {
            return STATUS_INCORRECT_PARAMETER;
        }
        set_strip_height(strip_height);
        uint16_t status = open_printer_port(port);
        if (status != STATUS_SUCCESS) {
            return status;
        }
        status = printer_status();
        if (!initialisation_may_continue(status)) {
            return fail_closing_port(status);
        }
        status = send_end_of_strip(1);
        if (status != STATUS_SUCCESS) {
            return fail_closing_port(status);
        }
        return nvram_check(lightness);
    });
}

uint16_t ShutdownPrinter(void) {
    return guarded([]() -> uint16_t {
        if (thc_enabled()) {
            thc_reset();
        }
        const uint16_t ended = send_end_of_strip(1);
        return static_cast<uint16_t>(ended | close_printer_port());
    });
}

int32_t THCOnOff(int32_t on) {
    set_thc_enabled(on != 0);
    return on;
}

uint16_t LastStripWarning(int32_t warn) {
    return guarded([&] { return send_end_of_strip(warn); });
}

uint16_t PrintStrip(const uint8_t* image) {
    if (image == nullptr) {
        return STATUS_INCORRECT_PARAMETER;
    }
    return guarded([&] { return print_strip(image); });
}

uint16_t ReadTemp(uint8_t* temperature) {
    if (temperature == nullptr) {
        return STATUS_INCORRECT_PARAMETER;
    }
    return guarded([&] { return read_head_temperature(*temperature); });
}

uint16_t Reset(void) {
    return guarded([] { return port_reset(); });
}

uint16_t PrintTestImage(void) {
    return guarded([] { return send_test_image(); });
}

uint16_t ReadNVRAM(uint32_t* total_media_cycles, uint8_t* serial_number, uint16_t* firmware_version,
                   uint16_t* head_resistance, uint16_t* duty_cycle, uint16_t* strobe_time_on,
                   uint8_t* step_offset, uint8_t* grey_level) {
    if (!total_media_cycles || !serial_number || !firmware_version || !head_resistance ||
        !duty_cycle || !strobe_time_on || !step_offset || !grey_level) {
        return STATUS_INCORRECT_PARAMETER;
    }
    return guarded([&]() -> uint16_t {
        TNvramRecord record;
        const uint16_t status = read_nvram(record);
        if (status != STATUS_SUCCESS) {
            return status;
        }
        *total_media_cycles = record.total_media_cycles;
        std::copy(record.serial_number, record.serial_number + SERIAL_DIGITS, serial_number);
        *firmware_version = record.firmware_version;
        *head_resistance = record.head_resistance;
        *duty_cycle = record.duty_cycle;
        *strobe_time_on = record.strobe_time_on;
        *step_offset = record.step_offset;
        *grey_level = record.grey_level;
        return STATUS_SUCCESS;
    });
}

uint16_t WriteNVRAM(uint16_t head_resistance, uint16_t duty_cycle, uint16_t strobe_time_on,
                    uint8_t step_offset, uint8_t grey_level) {
    if (duty_cycle > MAX_DUTY_CYCLE) {
        return STATUS_INCORRECT_PARAMETER;
    }
    return guarded([&] {
        return write_nvram_and_check(head_resistance, duty_cycle, strobe_time_on, step_offset,
                                     grey_level);
    });
}

uint16_t PrinterStatus(void) {
    return guarded([] { return printer_status(); });
}

}  // extern "C"
