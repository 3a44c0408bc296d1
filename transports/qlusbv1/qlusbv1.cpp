// QLUSBV1.so for real pods: the D2XX function set of transports/d2xx_api.h over libftdi1, so an
// FTDI-based pod works on Linux without a vendor driver.
//
// - Devices: FTDI chips with the standard vendor and product ids, listed through libusb (the
//   kernel's serial driver is detached when a pod is opened). Listing or opening needs access to
//   the USB device (a udev rule for the user's group, or root).
// - FT_Read waits up to the read time-out for the bytes asked; FT_GetQueueStatus reports the bytes
//   received and not yet read, polling the pod once (one USB read, which an idle FTDI chip answers
//   after its latency timer) unless some of them arrived since its last answer.
// - The EEPROM calls and the by-number FT_Open are not supported (FT_NOT_SUPPORTED); vantrel's
//   result of the user-area read is not checked.
// Single-threaded, as the caller is.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "transports/d2xx_api.h"

#define D2XX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using TClock = std::chrono::steady_clock;

// Until FT_SetTimeouts: libftdi's own default, so no transfer ever waits without end.
constexpr uint32_t DEFAULT_TIMEOUT_MS = 5000;

struct TContextFree {
    void operator()(ftdi_context* context) const { ftdi_free(context); }
};
using TContext = std::unique_ptr<ftdi_context, TContextFree>;

struct TListed {
    std::string serial;
    std::string description;
};

struct TPod {
    TContext context;
    std::vector<uint8_t> pending;  // received, not yet read
    size_t reported = 0;           // the count FT_GetQueueStatus answered last
    uint32_t read_timeout_ms = DEFAULT_TIMEOUT_MS;
    uint32_t write_timeout_ms = DEFAULT_TIMEOUT_MS;
};

std::set<TPod*> open_pods;
std::vector<TListed> listed;

// Lists the attached FTDI devices with their strings; false when USB cannot be searched.
bool list_devices(ftdi_context* context, std::vector<TListed>& out,
                  const std::string* wanted_serial = nullptr, libusb_device** found = nullptr) {
    ftdi_device_list* devices = nullptr;
    if (ftdi_usb_find_all(context, &devices, 0, 0) < 0) {
        return false;
    }
    out.clear();
    for (ftdi_device_list* entry = devices; entry != nullptr; entry = entry->next) {
        char description[D2XX_STRING_SIZE] = {};
        char serial[D2XX_STRING_SIZE] = {};
        if (ftdi_usb_get_strings(context, entry->dev, nullptr, 0, description, sizeof description,
                                 serial, sizeof serial) < 0) {
            continue;
        }
        out.push_back({serial, description});
        if (wanted_serial != nullptr && found != nullptr && *wanted_serial == serial &&
            *found == nullptr) {
            *found = libusb_ref_device(entry->dev);
        }
    }
    ftdi_list_free(&devices);
    return true;
}

TPod* pod_of(TD2xxHandle handle) {
    auto* pod = static_cast<TPod*>(handle);
    return open_pods.count(pod) != 0 ? pod : nullptr;
}

TD2xxStatus result(int libftdi_status) {
    return libftdi_status < 0 ? FT_IO_ERROR : FT_OK;
}

// One poll of the pod's receive side into `pending`: one USB read. libftdi's read of a larger
// count would read again after bytes came, and that second read waits out the latency timer; a
// read of one byte keeps the rest of the packet in libftdi's buffer, which is then taken as well.
bool poll_receive(TPod& pod) {
    ftdi_context* context = pod.context.get();
    uint8_t chunk[512];
    int got = ftdi_read_data(context, chunk, 1);
    while (got > 0) {
        pod.pending.insert(pod.pending.end(), chunk, chunk + got);
        const auto buffered = std::min<unsigned>(context->readbuffer_remaining, sizeof chunk);
        got = buffered == 0 ? 0 : ftdi_read_data(context, chunk, static_cast<int>(buffered));
    }
    return got >= 0;
}

TD2xxStatus copy_text(const std::string& text, void* buffer) {
    const size_t size = std::min<size_t>(text.size(), D2XX_STRING_SIZE - 1);
    std::memcpy(buffer, text.data(), size);
    static_cast<char*>(buffer)[size] = '\0';
    return FT_OK;
}

}  // namespace

D2XX_EXPORT TD2xxStatus FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
        TContext context(ftdi_new());
        if (!context || !list_devices(context.get(), listed)) {
            return FT_OTHER_ERROR;
        }
        *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(listed.size());
        return FT_OK;
    }
    const size_t index = reinterpret_cast<uintptr_t>(arg1);
    if ((flags & FT_LIST_BY_INDEX) == 0 || arg2 == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    if (index >= listed.size()) {
        return FT_DEVICE_NOT_FOUND;
    }
    const TListed& device = listed[index];
    return copy_text((flags & FT_OPEN_BY_SERIAL_NUMBER) != 0 ? device.serial : device.description,
                     arg2);
}

D2XX_EXPORT TD2xxStatus FT_OpenEx(void* arg1, uint32_t flags, TD2xxHandle* handle) {
    if (flags != FT_OPEN_BY_SERIAL_NUMBER || arg1 == nullptr || handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    const std::string serial(static_cast<const char*>(arg1));
    auto pod = std::make_unique<TPod>();
    pod->context.reset(ftdi_new());
    libusb_device* device = nullptr;
    std::vector<TListed> devices;
    if (!pod->context || !list_devices(pod->context.get(), devices, &serial, &device)) {
        return FT_OTHER_ERROR;
    }
    if (device == nullptr) {
        return FT_DEVICE_NOT_FOUND;
    }
    const int opened = ftdi_usb_open_dev(pod->context.get(), device);
    libusb_unref_device(device);
    if (opened < 0) {
        return FT_DEVICE_NOT_OPENED;
    }
    *handle = pod.get();
    open_pods.insert(pod.release());
    return FT_OK;
}

D2XX_EXPORT TD2xxStatus FT_Open(int, TD2xxHandle*) {
    return FT_NOT_SUPPORTED;
}

D2XX_EXPORT TD2xxStatus FT_Close(TD2xxHandle handle) {
    TPod* pod = pod_of(handle);
    if (pod == nullptr) {
        return FT_INVALID_HANDLE;
    }
    open_pods.erase(pod);
    const std::unique_ptr<TPod> owned(pod);
    return result(ftdi_usb_close(owned->context.get()));
}

D2XX_EXPORT TD2xxStatus FT_Read(TD2xxHandle handle, void* buffer, uint32_t to_read,
                                uint32_t* returned) {
    TPod* pod = pod_of(handle);
    if (pod == nullptr || returned == nullptr) {
        return FT_INVALID_HANDLE;
    }
    const auto deadline = TClock::now() + std::chrono::milliseconds(pod->read_timeout_ms);
    while (pod->pending.size() < to_read && TClock::now() < deadline) {
        if (!poll_receive(*pod)) {
            return FT_IO_ERROR;
        }
    }
    const size_t count = std::min<size_t>(to_read, pod->pending.size());
    std::copy_n(pod->pending.begin(), count, static_cast<uint8_t*>(buffer));
    pod->pending.erase(pod->pending.begin(), pod->pending.begin() + static_cast<long>(count));
    *returned = static_cast<uint32_t>(count);
    return FT_OK;
}

D2XX_EXPORT TD2xxStatus FT_Write(TD2xxHandle handle, void* buffer, uint32_t to_write,
                                 uint32_t* written) {
    TPod* pod = pod_of(handle);
    if (pod == nullptr || written == nullptr) {
        return FT_INVALID_HANDLE;
    }
    const int sent = ftdi_write_data(pod->context.get(), static_cast<const unsigned char*>(buffer),
                                     static_cast<int>(to_write));
    *written = sent < 0 ? 0 : static_cast<uint32_t>(sent);
    return result(sent);
}

D2XX_EXPORT TD2xxStatus FT_SetBaudRate(TD2xxHandle handle, uint32_t baud) {
    TPod* pod = pod_of(handle);
    return pod == nullptr ? FT_INVALID_HANDLE
                          : result(ftdi_set_baudrate(pod->context.get(), static_cast<int>(baud)));
}

// D2XX's word length, stop bits and parity values are libftdi's enumerators.
D2XX_EXPORT TD2xxStatus FT_SetDataCharacteristics(TD2xxHandle handle, uint8_t word_length,
                                                  uint8_t stop_bits, uint8_t parity) {
    TPod* pod = pod_of(handle);
    if (pod == nullptr) {
        return FT_INVALID_HANDLE;
    }
    return result(ftdi_set_line_property(
        pod->context.get(), static_cast<ftdi_bits_type>(word_length),
        static_cast<ftdi_stopbits_type>(stop_bits), static_cast<ftdi_parity_type>(parity)));
}

// D2XX's flow-control values are libftdi's.
D2XX_EXPORT TD2xxStatus FT_SetFlowControl(TD2xxHandle handle, uint16_t flow, uint8_t, uint8_t) {
    TPod* pod = pod_of(handle);
    return pod == nullptr ? FT_INVALID_HANDLE : result(ftdi_setflowctrl(pod->context.get(), flow));
}

D2XX_EXPORT TD2xxStatus FT_ResetDevice(TD2xxHandle handle) {
    TPod* pod = pod_of(handle);
    if (pod == nullptr) {
        return FT_INVALID_HANDLE;
    }
    pod->pending.clear();
    return result(ftdi_usb_reset(pod->context.get()));
}

D2XX_EXPORT TD2xxStatus FT_SetDtr(TD2xxHandle handle) {
    TPod* pod = pod_of(handle);
    return pod == nullptr ? FT_INVALID_HANDLE : result(ftdi_setdtr(pod->context.get(), 1));
}

D2XX_EXPORT TD2xxStatus FT_ClrDtr(TD2xxHandle handle) {
    TPod* pod = pod_of(handle);
    return pod == nullptr ? FT_INVALID_HANDLE : result(ftdi_setdtr(pod->context.get(), 0));
}

D2XX_EXPORT TD2xxStatus FT_SetRts(TD2xxHandle handle) {
    TPod* pod = pod_of(handle);
    return pod == nullptr ? FT_INVALID_HANDLE : result(ftdi_setrts(pod->context.get(), 1));
}

D2XX_EXPORT TD2xxStatus FT_ClrRts(TD2xxHandle handle) {
    TPod* pod = pod_of(handle);
    return pod == nullptr ? FT_INVALID_HANDLE : result(ftdi_setrts(pod->context.get(), 0));
}

// libftdi answers the modem status in the low byte and the line status above it, as D2XX does.
D2XX_EXPORT TD2xxStatus FT_GetModemStatus(TD2xxHandle handle, uint32_t* status) {
    TPod* pod = pod_of(handle);
    unsigned short lines = 0;
    if (pod == nullptr || status == nullptr) {
        return FT_INVALID_HANDLE;
    }
    const int polled = ftdi_poll_modem_status(pod->context.get(), &lines);
    *status = lines;
    return result(polled);
}

D2XX_EXPORT TD2xxStatus FT_SetChars(TD2xxHandle handle, uint8_t event, uint8_t event_enable,
                                    uint8_t error, uint8_t error_enable) {
    TPod* pod = pod_of(handle);
    if (pod == nullptr) {
        return FT_INVALID_HANDLE;
    }
    const int first = ftdi_set_event_char(pod->context.get(), event, event_enable);
    return result(first < 0 ? first : ftdi_set_error_char(pod->context.get(), error, error_enable));
}

D2XX_EXPORT TD2xxStatus FT_Purge(TD2xxHandle handle, uint32_t mask) {
    TPod* pod = pod_of(handle);
    if (pod == nullptr) {
        return FT_INVALID_HANDLE;
    }
    int status = 0;
    if ((mask & FT_PURGE_RX) != 0) {
        pod->pending.clear();
        status = ftdi_tciflush(pod->context.get());
    }
    if ((mask & FT_PURGE_TX) != 0 && status >= 0) {
        status = ftdi_tcoflush(pod->context.get());
    }
    return result(status);
}

D2XX_EXPORT TD2xxStatus FT_SetTimeouts(TD2xxHandle handle, uint32_t read_ms, uint32_t write_ms) {
    TPod* pod = pod_of(handle);
    if (pod == nullptr) {
        return FT_INVALID_HANDLE;
    }
    pod->read_timeout_ms = read_ms;
    pod->write_timeout_ms = write_ms;
    // Each USB transfer waits no longer than the caller's time-out either.
    pod->context->usb_read_timeout = static_cast<int>(read_ms);
    pod->context->usb_write_timeout = static_cast<int>(write_ms);
    return FT_OK;
}

D2XX_EXPORT TD2xxStatus FT_GetQueueStatus(TD2xxHandle handle, uint32_t* rx_bytes) {
    TPod* pod = pod_of(handle);
    if (pod == nullptr || rx_bytes == nullptr) {
        return FT_INVALID_HANDLE;
    }
    // Bytes the caller has not been told of yet are answered without asking the pod again.
    const bool news = !pod->pending.empty() && pod->pending.size() != pod->reported;
    const bool polled = news || poll_receive(*pod);
    pod->reported = pod->pending.size();
    *rx_bytes = static_cast<uint32_t>(pod->pending.size());
    return polled ? FT_OK : FT_IO_ERROR;
}

D2XX_EXPORT TD2xxStatus FT_EE_UARead(TD2xxHandle, uint8_t*, uint32_t, uint32_t* read) {
    if (read != nullptr) {
        *read = 0;
    }
    return FT_NOT_SUPPORTED;
}

D2XX_EXPORT TD2xxStatus FT_EE_UAWrite(TD2xxHandle, uint8_t*, uint32_t) {
    return FT_NOT_SUPPORTED;
}

D2XX_EXPORT TD2xxStatus FT_EE_Program(TD2xxHandle, void*) {
    return FT_NOT_SUPPORTED;
}

D2XX_EXPORT TD2xxStatus FT_EE_Read(TD2xxHandle, void*) {
    return FT_NOT_SUPPORTED;
}

D2XX_EXPORT TD2xxStatus FT_SetLatencyTimer(TD2xxHandle handle, uint8_t milliseconds) {
    TPod* pod = pod_of(handle);
    return pod == nullptr ? FT_INVALID_HANDLE
                          : result(ftdi_set_latency_timer(pod->context.get(), milliseconds));
}
