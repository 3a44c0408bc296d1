/*
 * Wires the product's hardware access into one TInterfaceLink that lives for the whole run.
 * Adapters route the selected parallel port's registers, the card's regions 1 and 4 and the pod's
 * USB packet calls into the link's three paths. choose() picks a path from the port kind first and
 * the interface kind second. reset() puts every path back to its connect-time state with no path
 * chosen, and connect() chooses again before connecting. use_interface_link() chooses, installs
 * the link in the engine and passes on the stored delay settings; a chip-layer state reset calls
 * reset().
 */
#include "chip/interface_link.h"

#include "chip/bdm.h"
#include "interfaces/connection_settings.h"
#include "interfaces/interface.h"
#include "interfaces/pod_link.h"
#include "platform/state_reset.h"
#include "transports/parallel_port.h"

namespace {

// Below this no I/O address is a parallel port's: nothing is accessed.
constexpr uint32_t MIN_PORT_ADDRESS = 65;

// The selected parallel port's registers.
class TPortRegisters : public TPortPins {
public:
    uint8_t read(unsigned offset) override {
        // Addresses below the limit behave like a floating port: a data port of 0 gives addresses
        // 0-2, so every read returns 0xFF and every write is dropped.
        const uint32_t address = data_port() + offset;
        return address < MIN_PORT_ADDRESS ? 0xFF
                                          : port_register_read(static_cast<uint16_t>(address));
    }
    void write(unsigned offset, uint8_t value) override {
        const uint32_t address = data_port() + offset;
        if (address >= MIN_PORT_ADDRESS) {
            port_register_write(static_cast<uint16_t>(address), value);
        }
    }
};

// The selected card's regions 1 (shift engine) and 4 (lines).
class TCardRegions : public TCardRegisters {
public:
    void write(unsigned region, uint32_t value) override {
        // Any region other than 1 is treated as region 4.
        region == 1 ? card_region1_write(value) : card_region4_write(value);
    }
    uint32_t read(unsigned region) override {
        return region == 1 ? card_region1_read() : card_region4_read();
    }
};

// The pod's packet link.
class TUsbPod : public TPodPackets {
public:
    void open() override { open_interface(); }
    void put(uint8_t byte) override { usb_put(byte); }
    void send(uint8_t last) override { usb_send(last); }
    uint16_t read_word() override { return usb_read_word(); }
    uint8_t read_byte() override { return usb_read_byte(); }
    bool ok() override { return link_ok(); }
    void check() override { link_check(); }
    void lose() override { set_link_ok(false); }
};

// These are defined before the link, which keeps references to them for the whole run.
TPortRegisters registers;
TCardRegions regions;
TUsbPod usb_pod;
TInterfaceLink link({registers, regions, usb_pod});

}  // namespace

void TNoPath::open() {
    // Only the stand-alone programmer is contacted; the other no-path cases open nothing.
    if (interface_kind() == TInterfaceKind::STAND_ALONE) {
        open_interface();
    }
}

void TInterfaceLink::choose() {
    // A PCI card port wins whatever the interface is, and a USB pod wins on any other port kind.
    // The cable needs both the interface and the port to be parallel.
    if (port_kind() == TPortKind::PCI_CARD) {
        path_ = &card_;
    } else if (interface_kind() == TInterfaceKind::USB_POD) {
        path_ = &pod_;
    } else if (interface_kind() == TInterfaceKind::PARALLEL && port_kind() == TPortKind::PARALLEL) {
        path_ = &cable_;
    } else {
        path_ = &no_path_;
    }
}

void TInterfaceLink::reset() {
    // Each path's connect() restarts its line state (for the cable, also its keep-alive count)
    // before no path is chosen.
    cable_.connect();
    card_.connect();
    pod_.connect();
    path_ = &no_path_;
}

bool TInterfaceLink::connect() {
    choose();
    // choose() runs even when no port is selected; in that case the chosen path's connect() is
    // skipped and false is returned.
    return port_selected() && path_->connect();
}

void use_interface_link() {
    // Choosing before installation means the engine's first calls already go to the current
    // selection.
    link.choose();
    bdm_install_link(&link);
    bdm_set_io_delay_count(connection_settings().io_delay_count);
    bdm_set_reset_delay_ms(connection_settings().reset_delay_ms);
}

TBdmLink& interface_link() {
    return link;
}

TInterfaceAccess interface_access() {
    return {registers, regions, usb_pod};
}

void interface_link_reset() {
    link.reset();
}

const TStateReset STATE_RESET(TResetLayer::CHIP, "chip/interface_link", interface_link_reset);
