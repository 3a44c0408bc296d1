// The port registry: which of the ports 1..119 exist (the port scan), their addresses, and the
// user-given parallel-port addresses kept in the per-user key store (platform/key_store.h) under
// the key "Software\Quorlan\Parallel Port", values "virtuallpt1".."virtuallpt5".
//
// Port numbers: 1-5 parallel ports LPT1-LPT5 (1-9 reserved), 11-16 PCI cards 1-6 (10-19
// reserved), 21-29 USB pods in the order of the D2XX device list (20-39 reserved), 41-44 serial
// ports COM1-COM4 (40-59 reserved), 60-99 network addresses, 100-119 stand-alone USB ports.
//
// Contract:
// - scan_ports() runs only while the scanned flag is clear, then sets it: it closes an open pod,
//   clears the table, takes LPT1..LPT3 from the kernel's list of parallel ports (the transports'
//   stand-in for the BIOS table, with the second enumerator as its fallback), fills LPT1..LPT5
//   still free from the key store, files a command-line address (set_command_line_lpt_address)
//   in the first of LPT1..LPT5 that is free or already holds it (storing it in the key store
//   when it fills a free one), marks the PCI cards that open (keeping their four region bases),
//   the listed USB pods and COM1..COM4 present, and loads the WinDriver library once (failures
//   ignored).
// - port_presence(p): the I/O address of a parallel port, REMOTE_PORT_PRESENT (256) for any
//   other present port, 0 for an absent one or a number outside 1..119.
// - registry_lpt_address(n) answers 0 for anything missing, unreadable or of the wrong type;
//   store_registry_lpt_address(n, a) ignores failures. n outside 1..5 reads 0 and stores nothing.
// - port_registry_reset() restores the start state (tests); it does not touch the key store.
#pragma once

#include <cstdint>

#include "transports/parallel_port.h"

constexpr uint16_t MAX_PORT_NUMBER = 119;
constexpr int LPT_COUNT = 5;
constexpr int PCI_CARD_COUNT = 6;
constexpr const char* PARALLEL_PORT_KEY = "Software\\Quorlan\\Parallel Port";
constexpr uint32_t REMOTE_PORT_PRESENT = 256;

void scan_ports();
bool ports_scanned();
void invalidate_port_scan();

uint32_t port_presence(int port);
bool port_from_registry(int port);
// The regions of card 1..6 as found by the scan (none mapped when absent).
TCardRegions card_regions(int card);

int parallel_ports_found();
int usb_pods_found();

uint32_t registry_lpt_address(int n);
void store_registry_lpt_address(int n, uint32_t address);

void set_command_line_lpt_address(uint32_t address);

void port_registry_reset();
