// An emulated FTDI USB-serial device at the libusb-1.0 level: a library with libusb-1.0's soname
// and the part of its API that Debian's libftdi1 calls, staged as
// build/sim-bin/ftdi-emu/libusb-1.0.so.0. With LD_LIBRARY_PATH pointing there, the real-pod
// QLUSBV1.so and libftdi1 inside it run unchanged against the simulated pods (sim/pod/pod.h) and,
// with [interface] kind = pod, the simulated target on the first pod.
//
// The device as libftdi1 sees it:
// - one FT232R-style device per configured pod (vendor 0x0403, product 0x6001, release 0x0600),
//   strings 1 "FTDI", 2 the pod's description, 3 its serial number; one configuration (value 1)
//   with one interface whose bulk endpoints are 0x81 (in) and 0x02 (out), 64-byte packets; a pod
//   that is unplugged is no longer listed and every call on it fails with LIBUSB_ERROR_NO_DEVICE;
// - vendor control requests: reset (value 0 the chip, 1 the transmit buffer, 2 the receive
//   buffer), modem control, flow control, baud rate, data characteristics, event and error
//   characters, bit mode: accepted and kept; latency timer set and read back (16 ms until set);
//   modem status polled (0x01 0x60); EEPROM words read as zeros; any other request stalls;
// - a bulk write hands the bytes to the pod; a bulk read returns 64-byte packets, each starting
//   with the two modem-status bytes 0x01 0x60 and carrying up to 62 bytes of the pod's replies; it
//   ends with the first short packet. A packet that is not full goes out only when the latency
//   timer runs out (the read waits that long, in real time), so an idle device answers every read
//   with the two status bytes alone after the latency time;
// - an interface is claimed by one handle at a time (another claim: LIBUSB_ERROR_BUSY) and
//   released once (a second release: LIBUSB_ERROR_NOT_FOUND).
// Faults of the configuration ([usb], sim/config/sim_config.h): a stalled endpoint, reads that
// carry one byte each (at once), a device that answers only after the caller's time-out; the pod's
// own faults ([pod]) include its unplugging mid-transfer.
//
// When the process ends, the target's final state names the packets the first pod served
// (pod_packets), the latency timer last set (usb_latency_ms), whether its interface was still
// claimed (usb_claimed), the bulk transfers of all pods (usb_bulk_transfers) and the time-out of
// the last bulk read (usb_read_timeout_ms). The asynchronous transfer calls are present, so the
// library links, and answer LIBUSB_ERROR_NOT_SUPPORTED. Single-threaded, as libftdi1's
// synchronous calls are.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/config/sim_config.h"
#include "sim/mpc5xx/target.h"
#include "sim/pod/pod.h"

#define USB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint16_t VENDOR_FTDI = 0x0403;
constexpr uint16_t PRODUCT_FT232R = 0x6001;
constexpr uint16_t RELEASE_FT232R = 0x0600;
constexpr uint8_t ENDPOINT_IN = 0x81;
constexpr uint8_t ENDPOINT_OUT = 0x02;
constexpr uint16_t PACKET_SIZE = 64;
constexpr uint8_t MODEM_STATUS = 0x01;
constexpr uint8_t LINE_STATUS = 0x60;
constexpr uint8_t DEFAULT_LATENCY_MS = 16;
// Request types of FTDI's vendor requests: vendor, to the device, out or in.
constexpr uint8_t VENDOR_OUT = 0x40;
constexpr uint8_t VENDOR_IN = 0xC0;

enum : uint8_t {
    SIO_RESET = 0x00,
    SIO_MODEM_CTRL = 0x01,
    SIO_SET_FLOW_CTRL = 0x02,
    SIO_SET_BAUD_RATE = 0x03,
    SIO_SET_DATA = 0x04,
    SIO_POLL_MODEM_STATUS = 0x05,
    SIO_SET_EVENT_CHAR = 0x06,
    SIO_SET_ERROR_CHAR = 0x07,
    SIO_SET_LATENCY_TIMER = 0x09,
    SIO_GET_LATENCY_TIMER = 0x0A,
    SIO_SET_BITMODE = 0x0B,
    SIO_READ_PINS = 0x0C,
    SIO_READ_EEPROM = 0x90,
};
constexpr uint16_t RESET_CHIP = 0;
constexpr uint16_t FLUSH_TRANSMIT = 1;
constexpr uint16_t FLUSH_RECEIVE = 2;

}  // namespace

// The opaque types of the API.
struct libusb_context {
    int unused = 0;
};

struct libusb_device {
    size_t slot = 0;
    uint8_t latency_ms = DEFAULT_LATENCY_MS;
    libusb_device_handle* claimed_by = nullptr;
};

struct libusb_device_handle {
    libusb_device* device = nullptr;
};

namespace {

struct TUsbWorld {
    TUsbWorld() = default;
    TUsbWorld(TUsbWorld&&) = delete;
    // The target goes after the pods; its final state names what the first pod saw.
    ~TUsbWorld() {
        if (target && !pods.empty()) {
            target->note_final_state("pod_packets", pods.front()->packets());
            target->note_final_state("usb_latency_ms", devices.front()->latency_ms);
            target->note_final_state("usb_claimed", devices.front()->claimed_by != nullptr);
            target->note_final_state("usb_bulk_transfers", bulk_transfers);
            target->note_final_state("usb_read_timeout_ms", read_timeout_ms);
        }
        pods.clear();
    }

    bool built = false;
    TSimConfig config;
    std::unique_ptr<TSimTarget> target;
    std::vector<std::unique_ptr<TSimPod>> pods;
    std::vector<std::unique_ptr<libusb_device>> devices;
    uint64_t bulk_transfers = 0;
    unsigned read_timeout_ms = 0;  // of the last bulk read
};

TUsbWorld& world() {
    static TUsbWorld instance;
    if (instance.built) {
        return instance;
    }
    instance.built = true;
    std::string error;
    if (!sim_config_load(instance.config, error)) {
        std::fprintf(stderr, "Emulated FTDI device: %s\n", error.c_str());
        instance.config.pod.pods.clear();
        return instance;
    }
    if (instance.config.interface == TSimInterface::POD) {
        instance.target = std::make_unique<TSimTarget>(instance.config);
    }
    for (size_t i = 0; i < instance.config.pod.pods.size(); ++i) {
        TMpc5xxChip* chip = i == 0 && instance.target ? &instance.target->chip() : nullptr;
        instance.pods.push_back(std::make_unique<TSimPod>(instance.config.pod, chip));
        auto device = std::make_unique<libusb_device>();
        device->slot = i;
        instance.devices.push_back(std::move(device));
    }
    return instance;
}

TSimPod& pod_of(const libusb_device* device) {
    return *world().pods[device->slot];
}

bool gone(const libusb_device* device) {
    return pod_of(device).unplugged();
}

const TPodEntry& entry_of(const libusb_device* device) {
    return world().config.pod.pods[device->slot];
}

// The fault of the configuration, once the bulk transfers it spares are done; counts this one.
TUsbFault bulk_fault() {
    TUsbWorld& w = world();
    const bool struck = w.bulk_transfers >= w.config.usb_fault_after;
    ++w.bulk_transfers;
    return struck ? w.config.usb_fault : TUsbFault::NONE;
}

void wait_ms(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// One bulk read: packets of the status bytes and up to 62 bytes of the pod's replies, until a
// short packet or the caller's buffer ends. A short packet waits for the latency timer, except
// under the short-reads fault, whose packets of one byte go out at once.
int read_packets(libusb_device* device, unsigned char* data, int length, bool one_byte) {
    TSimPod& pod = pod_of(device);
    const size_t payload_size = one_byte ? 1 : PACKET_SIZE - 2;
    int done = 0;
    while (length - done >= 2) {
        const size_t room = std::min<size_t>(payload_size, static_cast<size_t>(length - done - 2));
        const bool full = pod.available() >= room && room == PACKET_SIZE - 2;
        if (!full && !one_byte) {
            wait_ms(device->latency_ms);
        }
        data[done] = MODEM_STATUS;
        data[done + 1] = LINE_STATUS;
        const size_t got = pod.read(data + done + 2, room);
        done += static_cast<int>(got + 2);
        if (got < PACKET_SIZE - 2) {
            break;
        }
    }
    return done;
}

int vendor_out(libusb_device* device, uint8_t request, uint16_t value) {
    TSimPod& pod = pod_of(device);
    switch (request) {
        case SIO_RESET:
            if (value == RESET_CHIP || value == FLUSH_TRANSMIT) {
                pod.purge_input();
            }
            if (value == RESET_CHIP || value == FLUSH_RECEIVE) {
                pod.purge_output();
            }
            return 0;
        case SIO_SET_LATENCY_TIMER:
            device->latency_ms = static_cast<uint8_t>(value & 0xFF);
            return 0;
        case SIO_MODEM_CTRL:
        case SIO_SET_FLOW_CTRL:
        case SIO_SET_BAUD_RATE:
        case SIO_SET_DATA:
        case SIO_SET_EVENT_CHAR:
        case SIO_SET_ERROR_CHAR:
        case SIO_SET_BITMODE:
            return 0;
        default:
            return LIBUSB_ERROR_PIPE;
    }
}

int vendor_in(libusb_device* device, uint8_t request, unsigned char* data, uint16_t length) {
    std::vector<uint8_t> answer;
    switch (request) {
        case SIO_POLL_MODEM_STATUS:
            answer = {MODEM_STATUS, LINE_STATUS};
            break;
        case SIO_GET_LATENCY_TIMER:
            answer = {device->latency_ms};
            break;
        case SIO_READ_PINS:
            answer = {0xFF};
            break;
        case SIO_READ_EEPROM:
            answer = {0, 0};
            break;
        default:
            return LIBUSB_ERROR_PIPE;
    }
    const size_t count = std::min<size_t>(answer.size(), length);
    if (data != nullptr) {
        std::memcpy(data, answer.data(), count);
    }
    return static_cast<int>(count);
}

// The configuration descriptor with the one interface, its setting and its two endpoints.
struct TConfigBlock {
    libusb_config_descriptor config{};
    libusb_interface interface {};
    libusb_interface_descriptor setting{};
    libusb_endpoint_descriptor endpoints[2]{};
};

}  // namespace

// Contexts, handles and configuration descriptors are handed to the caller and taken back by the
// API's own release calls (libusb_exit, libusb_close, libusb_free_config_descriptor).
USB_EXPORT int libusb_init(libusb_context** context) {
    if (context != nullptr) {
        *context = new libusb_context;
    }
    return 0;
}

USB_EXPORT void libusb_exit(libusb_context* context) {
    delete context;
}

USB_EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    TUsbWorld& w = world();
    std::vector<libusb_device*> present;
    for (const auto& device : w.devices) {
        if (!gone(device.get())) {
            present.push_back(device.get());
        }
    }
    auto* array = static_cast<libusb_device**>(std::calloc(present.size() + 1, sizeof(void*)));
    if (array == nullptr) {
        return LIBUSB_ERROR_NO_MEM;
    }
    std::copy(present.begin(), present.end(), array);
    *list = array;
    return static_cast<ssize_t>(present.size());
}

USB_EXPORT void libusb_free_device_list(libusb_device** list, int) {
    std::free(list);
}

// Devices live as long as the process: references are not counted.
USB_EXPORT libusb_device* libusb_ref_device(libusb_device* device) {
    return device;
}

USB_EXPORT void libusb_unref_device(libusb_device*) {}

USB_EXPORT uint8_t libusb_get_bus_number(libusb_device*) {
    return 1;
}

USB_EXPORT uint8_t libusb_get_device_address(libusb_device* device) {
    return static_cast<uint8_t>(device->slot + 2);
}

USB_EXPORT int libusb_get_device_descriptor(libusb_device* device,
                                            libusb_device_descriptor* descriptor) {
    (void)device;
    *descriptor = libusb_device_descriptor{};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->bMaxPacketSize0 = 8;
    descriptor->idVendor = VENDOR_FTDI;
    descriptor->idProduct = PRODUCT_FT232R;
    descriptor->bcdDevice = RELEASE_FT232R;
    descriptor->iManufacturer = 1;
    descriptor->iProduct = 2;
    descriptor->iSerialNumber = 3;
    descriptor->bNumConfigurations = 1;
    return 0;
}

USB_EXPORT int libusb_get_config_descriptor(libusb_device*, uint8_t index,
                                            libusb_config_descriptor** config) {
    if (index != 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    auto block = std::make_unique<TConfigBlock>();
    for (int i = 0; i < 2; ++i) {
        libusb_endpoint_descriptor& endpoint = block->endpoints[i];
        endpoint.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        endpoint.bDescriptorType = LIBUSB_DT_ENDPOINT;
        endpoint.bEndpointAddress = i == 0 ? ENDPOINT_IN : ENDPOINT_OUT;
        endpoint.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        endpoint.wMaxPacketSize = PACKET_SIZE;
    }
    block->setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
    block->setting.bDescriptorType = LIBUSB_DT_INTERFACE;
    block->setting.bNumEndpoints = 2;
    block->setting.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    block->setting.endpoint = block->endpoints;
    block->interface.altsetting = &block->setting;
    block->interface.num_altsetting = 1;
    block->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    block->config.bDescriptorType = LIBUSB_DT_CONFIG;
    block->config.bNumInterfaces = 1;
    block->config.bConfigurationValue = 1;
    block->config.MaxPower = 45;
    block->config.interface = &block->interface;
    // The block starts with the descriptor, so the pointer handed out frees the whole block.
    *config = &block.release()->config;
    return 0;
}

USB_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor* config) {
    if (config != nullptr) {
        delete reinterpret_cast<TConfigBlock*>(config);
    }
}

USB_EXPORT int libusb_open(libusb_device* device, libusb_device_handle** handle) {
    if (gone(device)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    *handle = new libusb_device_handle{device};
    return 0;
}

// Closing releases the handle's claim, as the kernel does for a closed device file.
USB_EXPORT void libusb_close(libusb_device_handle* handle) {
    if (handle == nullptr) {
        return;
    }
    if (handle->device->claimed_by == handle) {
        handle->device->claimed_by = nullptr;
    }
    delete handle;
}

USB_EXPORT int libusb_get_configuration(libusb_device_handle* handle, int* configuration) {
    if (gone(handle->device)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    *configuration = 1;
    return 0;
}

USB_EXPORT int libusb_set_configuration(libusb_device_handle* handle, int configuration) {
    if (gone(handle->device)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    return configuration == 1 || configuration == -1 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

USB_EXPORT int libusb_claim_interface(libusb_device_handle* handle, int interface) {
    libusb_device* device = handle->device;
    if (gone(device)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (interface != 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (device->claimed_by != nullptr && device->claimed_by != handle) {
        return LIBUSB_ERROR_BUSY;
    }
    device->claimed_by = handle;
    return 0;
}

USB_EXPORT int libusb_release_interface(libusb_device_handle* handle, int interface) {
    if (interface != 0 || handle->device->claimed_by != handle) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    handle->device->claimed_by = nullptr;
    return gone(handle->device) ? LIBUSB_ERROR_NO_DEVICE : 0;
}

// No kernel driver is bound to the emulated device.
USB_EXPORT int libusb_detach_kernel_driver(libusb_device_handle* handle, int) {
    return gone(handle->device) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_NOT_FOUND;
}

USB_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    return 0;
}

USB_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                                  unsigned char* data, int length) {
    if (gone(handle->device)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const TPodEntry& entry = entry_of(handle->device);
    const std::string strings[] = {"FTDI", entry.description, entry.serial};
    if (index < 1 || index > 3 || length <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const std::string& text = strings[index - 1];
    const size_t count = std::min<size_t>(text.size(), static_cast<size_t>(length - 1));
    std::memcpy(data, text.data(), count);
    data[count] = '\0';
    return static_cast<int>(count);
}

USB_EXPORT int libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type,
                                       uint8_t request, uint16_t value, uint16_t,
                                       unsigned char* data, uint16_t length, unsigned int) {
    libusb_device* device = handle->device;
    if (gone(device)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (request_type == VENDOR_OUT) {
        return vendor_out(device, request, value);
    }
    if (request_type == VENDOR_IN) {
        return vendor_in(device, request, data, length);
    }
    return LIBUSB_ERROR_PIPE;
}

USB_EXPORT int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint,
                                    unsigned char* data, int length, int* transferred,
                                    unsigned int timeout_ms) {
    libusb_device* device = handle->device;
    *transferred = 0;
    if (gone(device)) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const TUsbFault fault = bulk_fault();
    if (fault == TUsbFault::STALL) {
        return LIBUSB_ERROR_PIPE;
    }
    if (fault == TUsbFault::SLOW) {
        wait_ms(timeout_ms);
        return LIBUSB_ERROR_TIMEOUT;
    }
    if (endpoint == ENDPOINT_OUT) {
        pod_of(device).write(data, static_cast<size_t>(std::max(length, 0)));
        if (gone(device)) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
        *transferred = length;
        return 0;
    }
    if (endpoint != ENDPOINT_IN) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    world().read_timeout_ms = timeout_ms;
    *transferred = read_packets(device, data, length, fault == TUsbFault::SHORT_READS);
    return 0;
}

// The asynchronous interface: present so the library links; not used by the synchronous calls.
USB_EXPORT libusb_transfer* libusb_alloc_transfer(int iso_packets) {
    const size_t size = sizeof(libusb_transfer) +
                        sizeof(libusb_iso_packet_descriptor) * static_cast<size_t>(iso_packets);
    return static_cast<libusb_transfer*>(std::calloc(1, size));
}

USB_EXPORT void libusb_free_transfer(libusb_transfer* transfer) {
    std::free(transfer);
}

USB_EXPORT int libusb_submit_transfer(libusb_transfer*) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

USB_EXPORT int libusb_cancel_transfer(libusb_transfer*) {
    return LIBUSB_ERROR_NOT_FOUND;
}

USB_EXPORT int libusb_handle_events_timeout(libusb_context*, timeval*) {
    return 0;
}

USB_EXPORT int libusb_handle_events_timeout_completed(libusb_context*, timeval*, int*) {
    return 0;
}
