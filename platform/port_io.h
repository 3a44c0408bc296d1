// Byte and word access to x86 I/O port addresses, such as the registers of a legacy parallel port
// (data at base, status at base+1, control at base+2).
//
// Contract:
// - port_read_byte, port_write_byte and port_write_word return true when the access was carried
//   out, false when no backend can reach the address (nothing is written then).
// - port_write_word puts the low byte at address and the high byte at address+1, as a 16-bit port
//   write does; a backend that can reach only the first of the two still counts it as carried out.
// - Backends, the first that is available wins:
//   1. a hook installed in-process with port_io_install_hook (tests, in-process simulators);
//   2. a port-access plugin: the shared library named by the environment variable
//      VANTREL_HW_PLUGIN, loaded on first use; it exports with C linkage
//        uint8_t vantrel_hw_inb(uint16_t address);
//        void vantrel_hw_outb(uint16_t address, uint8_t value);
//      (a plugin that cannot be loaded is reported once on standard error and not used);
//   3. direct port I/O, where the process is permitted it (ioperm; x86 only);
//   4. ppdev: the parallel port (/dev/parportN) whose base address, read from
//      /proc/sys/dev/parport/parportN/base-addr, puts the address on its data, status or control
//      register; the port is claimed on first use and kept open.
// - Not thread-safe; port_io_reset() drops the hook, the plugin and every open port (for tests).
#pragma once

#include <cstdint>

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

// Installs a hook (not owned; it must outlive its installation); nullptr removes it.
void port_io_install_hook(TPortIoHook* hook);
void port_io_reset();
