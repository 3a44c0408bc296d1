// The connection settings: which interface and port to use and how to clock the development port,
// kept in section STARTUP (and IP in section PORT) of the desktop file "vantrel.dsk".
//
// Keys and where their values live:
//   IO_DELAY_CNT          io_delay_count (0 when absent; the file is flushed before this read)
//   PCI_DELAY             stored PCI clock divider (2 when absent); the frame engine takes it
//                         into its pci_clock_divider each time a module is chosen
//   usbserravo_send_delay usb_send_delay of interfaces/interface.h (kept when absent)
//   RESET_DELAY           reset_delay_ms (kept when absent)
//   PORT                  current_port of interfaces/interface.h (1 when absent); written back
//                         as the port chosen (port below), so a port that could not be opened
//                         in this run (current_port 0) does not erase the user's choice
//   interface_selection   interface_selection of interfaces/interface.h (1 when absent)
//   SHOWDIALOG            show_dialog (1 when absent), kept and written back
//   CPUTARGETTYPE         cpu_target_type, an index in CPU_TARGET_LIST; outside it reads 0
//   IP (section PORT)     network_address (empty when absent)
// Keys are written in upper case. The development-port engine (chip/) reads io_delay_count,
// reset_delay_ms and the stored PCI divider from connection_settings(); the command line
// overrides them through the setters before the port is selected.
//
// Contract:
// - load_connection_settings() reads every key (start-up, before the command line is applied).
// - save_connection_settings() writes every key (program end; SHOWDIALOG as 1 or 0).
// - A desktop file that cannot be read or written prints "Error reading from INI File"
//   (shell/desktop.h) and the value keeps its default; nothing is raised.
// - connection_settings_reset() restores the start state (tests).
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr std::array<const char*, 5> INTERFACE_LIST = {
    "TETHERPPC, Connected via Parallel Port or BDM Pellux",
    "USB PowerPC BDM Serravo (USB-SV-PPCBDM)",
    "Zephlon MAX - Serial Port",
    "Zephlon MAX - Ethernet Port",
    "Zephlon MAX - USB Port",
};
constexpr std::array<const char*, 1> CPU_TARGET_LIST = {"PowerPC Processor - Autodetect"};
constexpr int CLOCK_CHOICE_COUNT = 32;

struct TConnectionSettings {
    uint16_t port = 1;  // the port chosen: stored, or given on the command line
    uint16_t io_delay_count = 0;
    int32_t pci_delay = 2;
    uint16_t reset_delay_ms = 0;
    bool show_dialog = true;
    int32_t cpu_target_type = 0;
    std::string network_address;
};

TConnectionSettings& connection_settings();

void load_connection_settings();
void save_connection_settings();

// Clock choices n = 0..31: " n  -  BDM CLOCK FREQ  =  f Hz", for the PCI card
// f = 33 000 000 / (2n + 5) (integer division), for the USB pod f = 1 000 000 / (n + 1) rounded.
std::string pci_clock_text(int n);
std::string usb_clock_text(int n);

void connection_settings_reset();
