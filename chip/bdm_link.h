// The seam below the development-port frame engine: what the engine needs from the interface the
// user selected. The engine (chip/bdm.h) is written once over it.
//
// Three paths reach the port:
// - PARALLEL_CABLE: the minimal line interface. The engine drives DSCK, DSDI, HRESET and the
//   other lines bit by bit through the three port registers (read_register/write_register) and
//   reads DSDO back from the status register.
// - PCI_CARD: the card shifts whole frames itself. The engine writes a command word into the
//   card's region-1 register (card_write) and polls the same register for the result
//   (card_read); the line registers still carry the reset lines and the ready status.
// - USB_POD: the pod shifts frames and whole queued batches itself. The engine builds payloads
//   with pod_put/pod_send and reads the replies with pod_read_word/pod_read_byte; the line
//   registers are the pod's remote lines.
// - NONE: an interface that offers no development port; frames answer all zeros.
//
// Contract:
// - A link is installed with bdm_install_link (chip/bdm.h); it is not owned and must outlive its
//   installation. Every call happens on the engine's thread.
// - read_register/write_register take the register offset (0 data, 1 status, 2 control) and move
//   the bytes exactly as the port holds them: the engine applies the cable's XOR conventions
//   itself. A register that cannot be reached reads 0xFF and ignores writes.
// - The card and pod calls are used only on their own path; the defaults do nothing and read 0.
// - interface_kind() is the kind of the selected interface (interfaces/interface_selection.h);
//   open_interface() resets and identifies a pod or programmer (the kinds other than PARALLEL);
//   port_open() tells whether a port could be opened at all.
// - pod_check() is called after every exchange with the pod; it ends the script (error 45)
//   when the pod's link has been lost, and returns otherwise. pod_link_lost() marks the link as
//   lost (the transfer queue overflowed).
#pragma once

#include <cstdint>

#include "interfaces/interface_selection.h"

enum class TBdmPath { PARALLEL_CABLE, PCI_CARD, USB_POD, NONE };

class TBdmLink {
public:
    virtual ~TBdmLink() = default;

    virtual TBdmPath path() = 0;
    virtual TInterfaceKind interface_kind() { return TInterfaceKind::PARALLEL; }
    virtual void open_interface() {}
    virtual bool port_open() { return true; }
    virtual uint8_t read_register(unsigned offset) = 0;
    virtual void write_register(unsigned offset, uint8_t value) = 0;

    // PCI card: the region-1 register (command when written, result when read).
    virtual void card_write(uint32_t) {}
    virtual uint32_t card_read() { return 0; }

    // USB pod packet link.
    virtual void pod_put(uint8_t) {}
    virtual void pod_send(uint8_t) {}
    virtual uint16_t pod_read_word() { return 0; }
    virtual uint8_t pod_read_byte() { return 0; }
    virtual void pod_check() {}
    virtual void pod_link_lost() {}
};
