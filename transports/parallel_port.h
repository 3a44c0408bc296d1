// Parallel-port registers, the lists of parallel ports, and the PCI card's register regions: the
// lowest layer vantrel reaches the cable and the card through.
//
// Platform:
// - windows_version_class() answers 8 on Linux (a current system), so the USB transports load.
// - is_windows_nt() answers true (port I/O is protected, as on the NT family); its first call per
//   run prints the running system's own name with print_line, e.g. "Linux detected.".
//
// Port registers (base + 0 data, + 1 status, + 2 control): port_register_read/write go through
// platform/port_io (in-process hook, port-access plugin, ppdev, direct port I/O). An address no
// backend reaches reads 0xFF, as the floating lines of an absent port do, and writes to it are
// dropped.
//
// The driver stand-ins keep the status values and the order of fallbacks callers rely on:
// - QLDRV_* statuses: 1 success, 33 a request failed, 36 port I/O could not be enabled, 38 the
//   driver is not open, 39 the card's device could not be opened.
// - qldrv_open_card(card 1..6): finds card n among the cards the port-access plugin serves, then
//   among the PCI devices whose ids are listed in VANTREL_PCI_IDS ("vvvv:dddd[,vvvv:dddd...]",
//   hexadecimal, none by default; devices counted in the order of their sysfs names). No such
//   card: 39 (the driver stays as it was, its handle becomes invalid). Found: the driver counts
//   as open and 1 is returned; the four regions are mapped (sysfs: resource0..3 of the device,
//   mmap'ed read-write; plugin: the handles it reports). A failed mapping gives
//   qldrv_last_status() 33 and all four bases 0 (the call still answers 1). Mappings are kept for
//   the run.
// - qldrv_enable_port_io(): 38 when the driver is not open; 36 when the last open failed or no
//   port-access backend can work at all (no hook, no plugin, no accessible /dev/parportN, no
//   permission for direct port I/O); else 1.
// - qldrv_bios_lpt_address(lpt 1..3): 38 when the driver is not open; otherwise, on the first
//   call that gets that far, reads the kernel's list of parallel ports (parportN's base address
//   from /proc/sys/dev/parport/parportN/base-addr; parport0 is LPT1) once per run: a list that
//   cannot be read (the handle invalid, or no parport support in the kernel) gives 33 and stays
//   unread; afterwards 1 and the cached address (0 when that LPT does not exist).
// - vichw_read_lpt_addresses(table): the second enumerator, in place of the port-I/O kit: the
//   ppdev device list (/dev/parportN nodes, with their base addresses from the kernel's list),
//   at most three, into table[1..3] (table[0] unused). 0 when no ppdev device exists; runs once
//   per run until vichw_close(). The kit's service keys have no counterpart here.
//
// Card regions: card_region1/3/4_read/write make one aligned 32-bit load or store at offset 0 of
// that region of the current card; a region whose base is 0 reads 0 and ignores writes.
// card_use_regions() makes a card's regions (as qldrv_region_base() gave them after its open)
// the current ones.
//
// Card register formats (the simulated card in sim/pci follows the same reading):
// - region 1, the shift engine. Written (command): bits 31-27 the number of clocks to shift
//   (1..20), bits 26-22 the clock divider, bits 19..0 the bits to send, left-aligned at bit 19
//   and sent from bit 19 down. Read (result): bit 20 set while the engine shifts; bits 19-0 the
//   bits received in the last command's clocks, the last one at bit 0 (bits above the count 0).
// - region 3: written 0xFFFFFFFF when the card is selected; reads back the last value written.
// - region 4, the lines. Written: bits 7-0 the cable's data lines (as the parallel port's data
//   register: DSDI, DSCK, reset-latch clear, HRESET, loop-back out), bits 15-8 the control byte
//   XOR 0x0B. Read: bits 31-28 the raw status lines 7-4 that a parallel port with the cable
//   would show, line 7 inverted (so bit 31 is DSDO itself, 1 = not ready; bit 30 reset detected;
//   bit 29 loop-back in; bit 28 reads 1), bit 21 the raw status line 3 (reads 1), other bits 0.
//   The card link's status read (chip/card_link.h), ((r >> 28) << 4 | bit 21 moved to bit 3)
//   XOR 0x80, therefore gives the raw status byte of the parallel port. Selecting a card writes
//   CARD_LINES_AT_OPEN (all data lines high, control byte 0).
//
// Single-threaded; transports_reset() drops every mapping, flag and cached list (tests).
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr uint32_t CARD_LINES_AT_OPEN = 0xFF;
constexpr uint32_t QLDRV_SUCCESS = 1;
constexpr uint32_t QLDRV_REQUEST_FAILED = 33;
constexpr uint32_t QLDRV_PORT_IO_FAILED = 36;
constexpr uint32_t QLDRV_NOT_OPEN = 38;
constexpr uint32_t QLDRV_CANNOT_OPEN = 39;

constexpr int MAX_PCI_CARDS = 6;
constexpr int BIOS_LPT_COUNT = 3;
constexpr int CARD_REGION_COUNT = 4;
constexpr const char* PCI_IDS_ENV = "VANTREL_PCI_IDS";

int windows_version_class();
bool is_windows_nt();

uint8_t port_register_read(uint16_t address);
void port_register_write(uint16_t address, uint8_t value);

// How a card's regions are reached.
enum class TCardAccess { NONE, PLUGIN, SYSFS };

// The four register regions of one card; a base of 0 means not mapped.
struct TCardRegions {
    TCardAccess access = TCardAccess::NONE;
    std::array<uint64_t, CARD_REGION_COUNT> base{};
    bool mapped() const { return base[0] != 0; }
};

uint32_t qldrv_open_card(int card);
uint32_t qldrv_enable_port_io();
uint32_t qldrv_bios_lpt_address(int lpt, uint16_t& address);
uint32_t qldrv_last_status();
bool qldrv_driver_open();
// The regions of the card opened last (all 0 after a failed mapping).
TCardRegions qldrv_region_base();

bool vichw_read_lpt_addresses(std::array<uint16_t, BIOS_LPT_COUNT + 1>& table);
void vichw_close();

void card_use_regions(const TCardRegions& regions);
void card_region1_write(uint32_t value);
uint32_t card_region1_read();
void card_region3_write(uint32_t value);
uint32_t card_region3_read();
void card_region4_write(uint32_t value);
uint32_t card_region4_read();

void transports_reset();
