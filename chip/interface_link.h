// The engine's link over the interface the user selected (interfaces/interface.h): one of the
// three path links (chip/bdm_link.h) over the product's own access to the hardware.
//
// Contract:
// - use_interface_link() installs it as the engine's link (chip/bdm.h) and hands the engine the
//   stored development-port settings (IO_DELAY_CNT, RESET_DELAY of interfaces/
//   connection_settings.h). Call it once the command line has applied its settings, before the
//   target is connected.
// - Its connect() (connect_target) chooses the path once, for the port selected then: the card
//   link (chip/card_link.h) over the card's regions (transports/parallel_port.h) on a PCI card
//   port; the pod frame link (chip/pod_frame_link.h) over the pod's packet link (interfaces/
//   pod_link.h) with the USB pod interface; the cable link (chip/cable_link.h) over the port's
//   registers with the parallel interface on a parallel port; no path otherwise (the stand-alone
//   programmer, or a port of another kind than the interface), where open() reports the
//   stand-alone programmer as not contacted, present() fails and frames answer zeros. It answers
//   false when no port is open. Until the first connect() the link has the path of the selection
//   at installation.
// - A lost pod link ends the script with error 45 at the pod link's next check.
// - interface_link() is the same link; it lives for the whole run. interface_access() is the
//   product's access to the hardware below the three paths, for a caller that builds a
//   TInterfaceLink of its own over access wrapped around it (a measurement counting what crosses
//   the seam). The access objects live for the whole run; a TInterfaceLink does not own them.
// - interface_link_reset() restores the product link's start state (tests): no path chosen, every
//   path's lines and keep-alive count afresh. It does not touch the engine or the hardware.
#pragma once

#include "chip/bdm_link.h"
#include "chip/card_link.h"
#include "chip/pod_frame_link.h"

// What the three paths reach the hardware through.
struct TInterfaceAccess {
    TPortPins& pins;       // the selected parallel port's registers
    TCardRegisters& card;  // the selected card's regions
    TPodPackets& pod;      // the pod's packet link
};

// No path to a development port: the stand-alone programmer, or a port the interface cannot use.
class TNoPath : public TUnconnectedLink {
public:
    void open() override;
};

// The engine's link: every call goes to the path chosen at connect().
class TInterfaceLink : public TBdmLink {
public:
    explicit TInterfaceLink(const TInterfaceAccess& access)
        : cable_(access.pins), card_(access.card), pod_(access.pod) {}

    // The path for the port and interface selected now.
    void choose();
    // Every path's state afresh and no path chosen.
    void reset();
    bool connect() override;
    void open() override { path_->open(); }
    bool present() override { return path_->present(); }
    TFrameResult frame(bool command, uint32_t value, bool control) override {
        return path_->frame(command, value, control);
    }
    void transfer(std::span<TBdmQueueEntry> entries) override { path_->transfer(entries); }
    uint8_t read_lines(unsigned offset) override { return path_->read_lines(offset); }
    void write_lines(unsigned offset, uint8_t value) override { path_->write_lines(offset, value); }
    void queue_overflow() override { path_->queue_overflow(); }

private:
    TCableLink cable_;
    TCardLink card_;
    TPodFrameLink pod_;
    TNoPath no_path_;
    TBdmLink* path_ = &no_path_;
};

void use_interface_link();
TBdmLink& interface_link();
TInterfaceAccess interface_access();

void interface_link_reset();
