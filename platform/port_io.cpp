#include "platform/port_io.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/shared_library.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PORT_IO_DIRECT 1
#endif

namespace {

using TInbFunction = uint8_t (*)(uint16_t);
using TOutbFunction = void (*)(uint16_t, uint8_t);

constexpr int MAX_PARPORTS = 8;
// The register offsets of a parallel port reachable through ppdev.
constexpr uint16_t REG_DATA = 0;
constexpr uint16_t REG_STATUS = 1;
constexpr uint16_t REG_CONTROL = 2;

struct TPortIoState {
    TPortIoHook* hook = nullptr;
    bool plugin_tried = false;
    TSharedLibrary plugin;
    TInbFunction plugin_inb = nullptr;
    TOutbFunction plugin_outb = nullptr;
    std::map<uint16_t, bool> direct_permitted;  // per address: ioperm's answer
    std::map<int, int> parport_fds;             // claimed ppdev ports by number
};

TPortIoState& state() {
    static TPortIoState instance;
    return instance;
}

bool load_plugin() {
    TPortIoState& s = state();
    if (!s.plugin_tried) {
        s.plugin_tried = true;
        const char* path = std::getenv("VANTREL_HW_PLUGIN");
        if (path == nullptr || *path == '\0') {
            return false;
        }
        if (!s.plugin.open(path)) {
            std::fprintf(stderr, "Port access plugin %s: %s\n", path, s.plugin.error().c_str());
            return false;
        }
        s.plugin_inb = s.plugin.function<TInbFunction>("vantrel_hw_inb");
        s.plugin_outb = s.plugin.function<TOutbFunction>("vantrel_hw_outb");
        if (s.plugin_inb == nullptr || s.plugin_outb == nullptr) {
            std::fprintf(stderr, "Port access plugin %s lacks vantrel_hw_inb/vantrel_hw_outb\n",
                         path);
            s.plugin.close();
        }
    }
    return s.plugin.is_open();
}

bool direct_permitted(uint16_t address) {
#ifdef PORT_IO_DIRECT
    auto& permitted = state().direct_permitted;
    auto found = permitted.find(address);
    if (found == permitted.end()) {
        found = permitted.emplace(address, ioperm(address, 1, 1) == 0).first;
    }
    return found->second;
#else
    (void)address;
    return false;
#endif
}

// The ppdev port whose registers cover the address, with the register's offset; -1 if none.
int find_parport(uint16_t address, uint16_t& offset) {
    for (int n = 0; n < MAX_PARPORTS; ++n) {
        std::ifstream file("/proc/sys/dev/parport/parport" + std::to_string(n) + "/base-addr");
        unsigned long base = 0;
        if (file >> base && address >= base && address - base <= REG_CONTROL) {
            offset = static_cast<uint16_t>(address - base);
            return n;
        }
    }
    return -1;
}

int claimed_parport(int number) {
    auto& fds = state().parport_fds;
    auto found = fds.find(number);
    if (found != fds.end()) {
        return found->second;
    }
    const std::string path = "/dev/parport" + std::to_string(number);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && ioctl(fd, PPCLAIM) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        fds.emplace(number, fd);
    }
    return fd;
}

bool parport_access(uint16_t address, uint8_t& value, bool write) {
    uint16_t offset = 0;
    const int number = find_parport(address, offset);
    const int fd = number < 0 ? -1 : claimed_parport(number);
    if (fd < 0) {
        return false;
    }
    unsigned char byte = value;
    int result = -1;
    if (offset == REG_DATA) {
        result = ioctl(fd, write ? PPWDATA : PPRDATA, &byte);
    } else if (offset == REG_CONTROL) {
        result = ioctl(fd, write ? PPWCONTROL : PPRCONTROL, &byte);
    } else if (offset == REG_STATUS && !write) {
        result = ioctl(fd, PPRSTATUS, &byte);
    }
    value = byte;
    return result == 0;
}

}  // namespace

bool TPortIoHook::write_word(uint16_t address, uint16_t value) {
    const bool low = write_byte(address, static_cast<uint8_t>(value & 0xFF));
    const bool high =
        write_byte(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
    return low && high;
}

bool port_read_byte(uint16_t address, uint8_t& value) {
    TPortIoState& s = state();
    if (s.hook != nullptr) {
        return s.hook->read_byte(address, value);
    }
    if (load_plugin()) {
        value = s.plugin_inb(address);
        return true;
    }
#ifdef PORT_IO_DIRECT
    if (direct_permitted(address)) {
        value = inb(address);
        return true;
    }
#endif
    return parport_access(address, value, false);
}

bool port_write_byte(uint16_t address, uint8_t value) {
    TPortIoState& s = state();
    if (s.hook != nullptr) {
        return s.hook->write_byte(address, value);
    }
    if (load_plugin()) {
        s.plugin_outb(address, value);
        return true;
    }
#ifdef PORT_IO_DIRECT
    if (direct_permitted(address)) {
        outb(value, address);
        return true;
    }
#endif
    return parport_access(address, value, true);
}

bool port_write_word(uint16_t address, uint16_t value) {
    TPortIoState& s = state();
    if (s.hook != nullptr) {
        return s.hook->write_word(address, value);
    }
    const uint8_t low = static_cast<uint8_t>(value & 0xFF);
    const uint8_t high = static_cast<uint8_t>(value >> 8);
    const uint16_t next = static_cast<uint16_t>(address + 1);
    if (load_plugin()) {
        s.plugin_outb(address, low);
        s.plugin_outb(next, high);
        return true;
    }
#ifdef PORT_IO_DIRECT
    if (direct_permitted(address) && direct_permitted(next)) {
        outw(value, address);
        return true;
    }
#endif
    uint8_t low_byte = low;
    if (!parport_access(address, low_byte, true)) {
        return false;
    }
    uint8_t high_byte = high;
    parport_access(next, high_byte, true);
    return true;
}

void port_io_install_hook(TPortIoHook* hook) {
    state().hook = hook;
}

void port_io_reset() {
    TPortIoState& s = state();
    for (const auto& [number, fd] : s.parport_fds) {
        ioctl(fd, PPRELEASE);
        close(fd);
    }
    s.parport_fds.clear();
    s.direct_permitted.clear();
    s.plugin.close();
    s.plugin_inb = nullptr;
    s.plugin_outb = nullptr;
    s.plugin_tried = false;
    s.hook = nullptr;
}
