// The port scan over a fake system tree, the key store in place of the registry, and select_port's
// refusals.
#include <gtest/gtest.h>

#include "interfaces_fixture.h"

namespace {

using PortRegistry = InterfacesFixture;

// The fixture's system tree lists no parallel ports, so only the key store entries for numbers 1
// and 3 make ports, and port 2 stays absent.
TEST_F(PortRegistry, WithoutSystemPortsTheKeyStoreNamesThem) {
    key_store_write_integer(PARALLEL_PORT_KEY, "virtuallpt1", 0x378);
    key_store_write_integer(PARALLEL_PORT_KEY, "virtuallpt3", 0x3BC);
    scan_ports();
    EXPECT_EQ(port_presence(1), 0x378u);
    EXPECT_TRUE(port_from_registry(1));
    EXPECT_EQ(port_presence(2), 0u) << "no key, no port";
    EXPECT_EQ(port_presence(3), 0x3BCu);
    EXPECT_EQ(parallel_ports_found(), 2);
}

// 0x278 is already listed as parport1 and so becomes port 2; the address changes nothing and the
// key store file is never created.
TEST_F(PortRegistry, CommandLineAddressOfAListedPortChangesNothing) {
    add_system_parport(0, 0x378);
    add_system_parport(1, 0x278);
    set_command_line_lpt_address(0x278);
    scan_ports();
    EXPECT_EQ(port_presence(2), 0x278u);
    EXPECT_FALSE(port_from_registry(2));
    EXPECT_EQ(port_presence(3), 0u);
    EXPECT_FALSE(std::filesystem::exists(key_store_path())) << "nothing written";
}

// 0x3BC is not among the listed ports, so it takes number 3, the first free one, and is written to
// the key store, where it reads back.
TEST_F(PortRegistry, CommandLineAddressTakesTheFirstFreePortAndIsStored) {
    add_system_parport(0, 0x378);
    add_system_parport(1, 0x278);
    set_command_line_lpt_address(0x3BC);
    scan_ports();
    EXPECT_EQ(port_presence(3), 0x3BCu);
    EXPECT_TRUE(port_from_registry(3));
    EXPECT_EQ(registry_lpt_address(3), 0x3BCu);
}

// The second scan keeps the first scan's result even though a key was added; only after
// invalidate_port_scan does port 1 appear.
TEST_F(PortRegistry, ScanRunsOnceUntilInvalidated) {
    scan_ports();
    key_store_write_integer(PARALLEL_PORT_KEY, "virtuallpt1", 0x378);
    scan_ports();
    EXPECT_EQ(port_presence(1), 0u);
    invalidate_port_scan();
    scan_ports();
    EXPECT_EQ(port_presence(1), 0x378u);
}

// Three pods are configured but XX1 is filtered out, so pods fill ports 21 and 22 only; 41 to 44
// are always present, while 45, 0 and 120 are not.
TEST_F(PortRegistry, PodsAndSerialPortsArePresent) {
    configure(
        "[pod]\npods = QL4000001:Quorlan PowerPC BDM, QL4000002:Quorlan PowerPC BDM, "
        "XX1:Quorlan PowerPC BDM\n");
    scan_ports();
    EXPECT_EQ(usb_pods_found(), 2) << "the pod whose serial fails the filter is not listed";
    EXPECT_EQ(port_presence(21), REMOTE_PORT_PRESENT);
    EXPECT_EQ(port_presence(22), REMOTE_PORT_PRESENT);
    EXPECT_EQ(port_presence(23), 0u);
    for (int port = 41; port <= 44; ++port) {
        EXPECT_EQ(port_presence(port), REMOTE_PORT_PRESENT) << port;
    }
    EXPECT_EQ(port_presence(45), 0u);
    EXPECT_EQ(port_presence(0), 0u);
    EXPECT_EQ(port_presence(120), 0u);
}

// Ports that exist in the table but have no working path, and ports that do not exist.
TEST_F(PortRegistry, PortsThatCannotBeSelected) {
    // The current port is set before each refusal so the test can check that a refusal clears it
    // to 0.
    for (uint16_t port : {0, 2, 11, 22, 41, 61, 101, 119, 120}) {
        set_current_port(port);
        EXPECT_FALSE(select_port(port)) << port;
        EXPECT_EQ(current_port(), 0) << port;
        EXPECT_EQ(data_port(), 0u) << port;
        EXPECT_FALSE(port_selected()) << port;
    }
}

// The status and control registers follow the base address at +1 and +2: 0x379 and 0x37A.
TEST_F(PortRegistry, ParallelPortSelectsItsAddress) {
    add_system_parport(0, 0x378);
    set_interface_selection(0);
    ASSERT_TRUE(select_port(1));
    EXPECT_TRUE(port_selected());
    EXPECT_EQ(data_port(), 0x378u);
    EXPECT_EQ(status_port(), 0x379u);
    EXPECT_EQ(control_port(), 0x37Au);
    EXPECT_EQ(port_kind(), TPortKind::PARALLEL);
    EXPECT_EQ(interface_kind(), TInterfaceKind::PARALLEL);
}

// Only numbers 1 to 5 are stored, so 6 and 0 write nothing and read back 0.
TEST_F(PortRegistry, RegistryNumbersOutsideTheFiveAreIgnored) {
    store_registry_lpt_address(6, 0x378);
    store_registry_lpt_address(0, 0x378);
    EXPECT_FALSE(std::filesystem::exists(key_store_path()));
    EXPECT_EQ(registry_lpt_address(6), 0u);
}

}  // namespace
