// Byte and word access to x86 I/O port addresses, such as the registers of a legacy parallel port
// (data at base, status at base+1, control at base+2), and the machine's lists of parallel ports.
//
// Contract:
// - port_read_byte, port_write_byte and port_write_word return true when the access was carried
//   out, false when no backend can reach the address (nothing is written then).
// - port_write_word puts the low byte at address and the high byte at address+1, as a 16-bit port
//   write does; a backend that can reach only the first of the two still counts it as carried out.
// - Backends, one table tried in this order, the first that reaches the address wins:
//   1. a hook installed in-process with port_io_install_hook (tests, in-process simulators);
//   2. the port-access plugin (platform/port_plugin.h, VANTREL_HW_PLUGIN);
//   3. ppdev: the parallel port /dev/parportN whose base address (from the kernel's list below)
//      puts the address on its data, status or control register; needs only access to the
//      device (the lp group), no root. The port is claimed on first use and kept open; a claim
//      waits at most 2 s for a port another program holds, then the port counts as unreachable
//      (said on stderr);
//   4. direct port I/O, where the process is permitted it (ioperm; x86 only).
// - Lists: kernel_parports() is the kernel's list of parallel ports (parportN with its base
//   address from /proc/sys/dev/parport/parportN/base-addr), ascending by N; ppdev_parports() the
//   subset whose /dev/parportN node exists and this process may open for reading and writing (a
//   node it may not open is named on stderr once, with the reason). port_io_any_backend() tells
//   whether any backend could work at all (a hook, a plugin, a port in ppdev_parports(), or
//   permission for direct I/O).
// - port_io_set_system_root() puts /proc, /sys and /dev under another folder (tests build fake
//   trees there); "" is the real system. port_io_system_path() prefixes a path with it.
// - Not thread-safe; port_io_reset() drops the hook, the plugin, every open port and the root
//   (for tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TPortIoHook {
public:
    virtual ~TPortIoHook() = default;
    virtual bool read_byte(uint16_t address, uint8_t& value) = 0;
    virtual bool write_byte(uint16_t address, uint8_t value) = 0;
    // One 16-bit write; by default the two byte writes it amounts to.
    virtual bool write_word(uint16_t address, uint16_t value);
};

bool port_read_byte(uint16_t address, uint8_t& value);
bool port_write_byte(uint16_t address, uint8_t value);
bool port_write_word(uint16_t address, uint16_t value);

struct TParportInfo {
    int number = 0;     // N of parportN
    uint16_t base = 0;  // I/O address of its data register
};
std::vector<TParportInfo> kernel_parports();
std::vector<TParportInfo> ppdev_parports();
bool port_io_any_backend();

// Installs a hook (not owned; it must outlive its installation); nullptr removes it.
void port_io_install_hook(TPortIoHook* hook);
void port_io_set_system_root(const std::string& root);
std::string port_io_system_path(const std::string& path);
void port_io_reset();
