// Configuration of the simulated target: an INI file named in the environment variable
// VANTREL_SIM_CONFIG; every key is optional and an absent variable means all defaults.
//
//   [target]
//   clock_hz = 40000000        core clock, 1 MHz .. 200 MHz
//   ram_size = 0x8000          bytes of internal RAM (ending at RAM_END), a multiple of 4,
//                              1 KiB .. 1 MiB
//   not_ready = 0              1: the development port never answers
//   no_background_mode = 0     1: the core never enters background mode
//   halt_ignored = 0           1: the core ignores the host's halt (breakpoint) requests; traps
//                              still stop it
//   async_reset_frame = 0      n: the chip resets itself as the n-th development-port frame
//                              since power-on ends (the cable latches an asynchronous reset)
//   ram_stuck_bits = 0x3F8000:0xFF:0    RAM bytes that do not hold what is written:
//                              address:mask:value as stuck_bits of [flash], addresses in the RAM
//   gpr_stuck_bits = 7:0x80000000:0     general-purpose registers that do not read back what
//                              was written: register:mask:value (mask 32 bits)
//   flash_file = flash.bin     the flash contents (the internal array, then the paged flash's
//                              pages) are read from this file when the target is built and
//                              written back when it goes; a missing file or one of another size
//                              starts erased, with a message. Without the key every run starts
//                              erased. Protection bits are not kept.
//   flash_file_sync = 0        1: the flash file is also written after every erase and program
//                              the flash completes, so a host killed mid-run (SIGKILL) leaves
//                              it as the chip holds it, as a real chip keeps what it programmed
//   final_state_file = end.txt  when the target goes (the host lets it go at its end), it
//                              writes its final state there, one "key = value" line each:
//                              background_mode (1: the core is frozen), programming_voltage (1:
//                              VPP is on in either flash controller), port_frames (development-
//                              port frames since power-on) and, behind the pod, pod_packets
//                              (packets the first pod served). A run that never lets the target
//                              go (killed, crashed) leaves no file.
//   [interface]
//   kind = parallel            which interface the target hangs on: parallel, pci, pod or none
//   port = 1                   LPT number (parallel, 1..3) or card number (pci, 1..6)
//   base = 0x378               I/O address of the parallel port's registers; by default the
//                              usual address of the LPT number (0x378, 0x278, 0x3BC)
//   plugged = 1                0: the parallel cable is unplugged (its loop-back line is dead)
//   drop_after = 0             n: the cable (or the card's cable) goes dead as its n-th
//                              development-port frame ends, as if pulled out mid-transfer, and
//                              stays dead; 0: never. The pod has [pod] fault = unplugged.
//   [flash]                    faults of the internal flash
//   stuck_bits = 0x100:0x01:0, 0x2000:0x80:1    offset:mask:value, separated by commas
//   erase_failing_blocks = 3, 5                 blocks that ignore erase
//   locked_blocks = 2                           blocks that act as protected
//   [paged_flash]
//   pages = 4                  1..32
//   stuck_bits, erase_failing_pages, locked_pages   as for [flash], pages in place of blocks
//   [pod]                      the simulated USB pod (QLUSBV1.so); kind = pod hangs the target on
//                              the first pod listed
//   firmware = 512             the pod's firmware version, three digits ("5.12")
//   type_code = 5              the type code the pod reports; by default the version's first
//                              digit (the host reads both from the same byte)
//   erased = 0                 1: the pod's identification areas are erased (version "X.XX")
//   pods = QL4000001:Quorlan PowerPC BDM    attached pods, serial:description, comma-separated;
//                              empty: no pod attached
//   fault = none               none, no_ack, wrong_ack, reply_timeout, short_reply or unplugged
//   fault_after = 0            packets the pod serves correctly before the fault starts
//   update_fault = none        none; erase: page erases fail; block: programmed blocks are
//                              rejected; vanish: the pod is unplugged mid-update
//   update_fault_at = 0        update commands (page erases and block programs, counted from 0)
//                              the pod serves before the update fault starts
//   state_file =               a file keeping the pod's update block across runs (read when the
//                              pod starts, rewritten after each erase or program); empty: none
//   own_targets = 0            1 (with kind = pod): every pod listed has a simulated target of its
//                              own, built when a process opens that pod; "{serial}" in
//                              flash_file, final_state_file and state_file stands for the pod's
//                              serial number, so copies of the program on different pods (USB1,
//                              USB2, ...) each program their own chip and keep their own files
//   [pci]                      the simulated PCI card (kind = pci, port = card number)
//   busy_reads = 0             reads of the shift engine's result register that answer busy
//                              after each command (0xFFFFFFFF: a card that never finishes)
//   [ppdev]                    the emulated /dev/parportN of libvantrel_ppdev_emu.so (kind =
//                              parallel; LPT n is parport n-1 at the configured base)
//   accessible = 1             0: opening the device node fails with EACCES, as for a user
//                              outside the lp group
//   held_elsewhere = 0         1: another program holds the port claimed, so a claim waits
//                              (until a signal interrupts it, as the kernel's does)
//   [usb]                      the emulated FTDI device of build/sim-bin/ftdi-emu/libusb-1.0.so.0
//                              (the pods of [pod], with their faults, behind it)
//   fault = none               none; stall: bulk transfers fail with a stalled endpoint;
//                              short_reads: each read transfer carries at most one byte (at once);
//                              slow: bulk transfers answer only after the caller's time-out
//   fault_after = 0            bulk transfers served correctly before the fault starts
//
// Numbers are decimal or hexadecimal with a 0x prefix; switches are 0/1, yes/no or true/false.
//
// Contract: loading never throws and is safe on any file contents; a bad value or an unreadable
// named file fails with a message naming the key, leaving the configuration at its defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/mpc5xx/memory_map.h"

constexpr const char* SIM_CONFIG_ENV = "VANTREL_SIM_CONFIG";

enum class TSimInterface { PARALLEL, PCI, POD, NONE };

struct TStuckBits {
    uint32_t offset = 0;
    uint8_t mask = 0;
    bool value = false;
};

// The bits of `mask` of general-purpose register `gpr` keep `value` (0 or 1).
struct TGprStuckBits {
    uint32_t gpr = 0;
    uint32_t mask = 0;
    bool value = false;
};

struct TFlashFaults {
    std::vector<TStuckBits> stuck_bits;
    std::vector<uint32_t> erase_failing;  // block (or page) numbers
    std::vector<uint32_t> locked;
};

enum class TPodFault { NONE, NO_ACK, WRONG_ACK, REPLY_TIMEOUT, SHORT_REPLY, UNPLUGGED };
enum class TPodUpdateFault { NONE, ERASE, BLOCK, VANISH };

struct TPodEntry {
    std::string serial;
    std::string description;
};

enum class TUsbFault { NONE, STALL, SHORT_READS, SLOW };

struct TPodConfig {
    std::string firmware = "512";
    int type_code = -1;  // -1: the firmware's first digit
    bool erased = false;
    std::vector<TPodEntry> pods = {{"QL4000001", "Quorlan PowerPC BDM"}};
    TPodFault fault = TPodFault::NONE;
    uint32_t fault_after = 0;
    TPodUpdateFault update_fault = TPodUpdateFault::NONE;
    uint32_t update_fault_at = 0;
    std::string state_file;
    bool own_targets = false;
};

struct TSimConfig {
    uint64_t clock_hz = 40'000'000;
    uint32_t ram_size = mpc5xx_map::RAM_DEFAULT_SIZE;
    bool not_ready = false;
    bool no_background_mode = false;
    bool halt_ignored = false;
    uint64_t async_reset_frame = 0;
    std::vector<TStuckBits> ram_stuck_bits;  // offset: the byte's address
    std::vector<TGprStuckBits> gpr_stuck_bits;
    std::string flash_file;
    bool flash_file_sync = false;
    std::string final_state_file;
    TSimInterface interface = TSimInterface::PARALLEL;
    uint32_t port = 1;
    uint32_t base = 0;  // 0: the usual address of the LPT number
    bool plugged = true;
    uint64_t drop_after = 0;  // frames until the cable goes dead; 0: never
    TFlashFaults flash;
    uint32_t paged_pages = 4;
    TFlashFaults paged_flash;
    TPodConfig pod;
    uint32_t pci_busy_reads = 0;
    bool ppdev_accessible = true;
    bool ppdev_held_elsewhere = false;
    TUsbFault usb_fault = TUsbFault::NONE;
    uint32_t usb_fault_after = 0;
};

// The I/O address of the parallel port's data register.
uint16_t sim_parallel_base(const TSimConfig& config);

// The file named in VANTREL_SIM_CONFIG, or the defaults when the variable is unset or empty.
bool sim_config_load(TSimConfig& config, std::string& error);
bool sim_config_read_file(const std::string& path, TSimConfig& config, std::string& error);
