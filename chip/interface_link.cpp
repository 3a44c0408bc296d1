#include "chip/interface_link.h"

#include "chip/bdm.h"
#include "interfaces/connection_settings.h"
#include "interfaces/interface.h"
#include "interfaces/pod_link.h"
#include "transports/parallel_port.h"

namespace {

class TInterfaceLink : public TBdmLink {
public:
    TBdmPath path() override {
        if (port_kind() == TPortKind::PCI_CARD) {
            return TBdmPath::PCI_CARD;
        }
        switch (::interface_kind()) {
            case TInterfaceKind::PARALLEL:
                return TBdmPath::PARALLEL_CABLE;
            case TInterfaceKind::USB_POD:
                return TBdmPath::USB_POD;
            case TInterfaceKind::STAND_ALONE:
                break;
        }
        return TBdmPath::NONE;
    }
    TInterfaceKind interface_kind() override { return ::interface_kind(); }
    void open_interface() override { ::open_interface(); }
    bool port_open() override { return data_port() != 0; }

    uint8_t read_register(unsigned offset) override {
        return remote_port_read(data_port() + offset);
    }
    void write_register(unsigned offset, uint8_t value) override {
        remote_port_write(data_port() + offset, value);
    }

    void card_write(uint32_t value) override { card_region1_write(value); }
    uint32_t card_read() override { return card_region1_read(); }

    void pod_put(uint8_t byte) override { usb_put(byte); }
    void pod_send(uint8_t last) override { usb_send(last); }
    uint16_t pod_read_word() override { return usb_read_word(); }
    uint8_t pod_read_byte() override { return usb_read_byte(); }
    void pod_check() override { link_check(); }
    void pod_link_lost() override { set_link_ok(false); }
};

TInterfaceLink link;

}  // namespace

void use_interface_link() {
    bdm_install_link(&link);
    bdm_set_io_delay_count(connection_settings().io_delay_count);
    bdm_set_reset_delay_ms(connection_settings().reset_delay_ms);
}

TBdmLink& interface_link() {
    return link;
}
