// Port lists, driver stand-ins and card regions over fake /proc, /dev and /sys trees and a plugin
// with cards.
#include "transports/parallel_port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/transports/transport_fixture.h"

namespace {

namespace fs = std::filesystem;

// Fixture that points the port layer's system paths at a scratch root, so each test can build its
// own fake /proc, /dev and /sys files.
class ParallelPort : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        // gtest makes a new fixture for each test, so each test gets a new, empty root.
        root = folder.path() + "/root";
        // This must run before any port lookup, so that every path resolves under root instead of
        // the real system.
        port_io_set_system_root(root);
    }

    void write_file(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(root + path).parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // anything reads it. Binary mode keeps NUL bytes unchanged.
        std::ofstream(root + path, std::ios::binary) << content;
    }
    // A parport in the kernel's list, with a ppdev node when asked.
    void add_parport(int number, const std::string& base_addr, bool ppdev) {
        const std::string name = "parport" + std::to_string(number);
        // base-addr holds tab-separated decimal addresses, and the first one is the port base:
        // "888\t1912" gives 888, which is 0x378.
        write_file("/proc/sys/dev/parport/" + name + "/base-addr", base_addr);
        if (ppdev) {
            // An empty file at /dev/parportN is enough for the port to count as having a ppdev
            // node.
            write_file("/dev/" + name, "");
        }
    }
    // A PCI device with the given ids and the first `regions` of its four resources.
    void add_pci_device(const std::string& name, const std::string& vendor,
                        const std::string& device, int regions) {
        const std::string folder_path = "/sys/bus/pci/devices/" + name + "/";
        write_file(folder_path + "vendor", vendor + "\n");
        write_file(folder_path + "device", device + "\n");
        for (int region = 0; region < regions; ++region) {
            // Each resource is 4096 NUL bytes, a page-sized file whose first word reads zero until
            // something writes it.
            write_file(folder_path + "resource" + std::to_string(region), std::string(4096, '\0'));
        }
    }
    // Reads the first 32-bit word of a resource file in host byte order, to see what a mapped
    // write stored there. A missing or short file leaves 0.
    uint32_t resource_word(const std::string& name, int region) {
        std::ifstream in(
            root + "/sys/bus/pci/devices/" + name + "/resource" + std::to_string(region),
            std::ios::binary);
        uint32_t word = 0;
        in.read(reinterpret_cast<char*>(&word), sizeof word);
        return word;
    }

    std::string root;
};

TEST_F(ParallelPort, KernelListAndPpdevList) {
    add_parport(1, "632\t1656\n", false);
    add_parport(0, "888\t1912\n", true);
    // The unparsable base is expected to drop parport2 from both lists, and the "default" folder
    // is not a port.
    add_parport(2, "garbage", true);
    write_file("/proc/sys/dev/parport/default/timeslice", "200");
    const auto kernel = kernel_parports();
    // parport0 comes first although it was added after parport1, so the list is ordered by port
    // number.
    ASSERT_EQ(kernel.size(), 2u);
    EXPECT_EQ(kernel[0].number, 0);
    EXPECT_EQ(kernel[0].base, 0x378);
    // 632 decimal is 0x278.
    EXPECT_EQ(kernel[1].base, 0x278);
    const auto ppdev = ppdev_parports();
    // parport2 has a node but an unparsable base, so only parport0 is expected here.
    ASSERT_EQ(ppdev.size(), 1u);
    EXPECT_EQ(ppdev[0].base, 0x378);
}

TEST_F(ParallelPort, WithoutACardTheDriverIsNotOpenAndTheKitListsThePpdevPorts) {
    add_parport(0, "888\t1912\n", true);
    add_parport(1, "956\t1980\n", true);
    // PCI_IDS_ENV is unset (TearDown clears it), so no card can open and the driver calls report
    // that it is not open.
    EXPECT_EQ(qldrv_open_card(1), QLDRV_CANNOT_OPEN);
    EXPECT_EQ(qldrv_enable_port_io(), QLDRV_NOT_OPEN);
    uint16_t address = 0xAAAA;
    EXPECT_EQ(qldrv_bios_lpt_address(1, address), QLDRV_NOT_OPEN);
    // Index 0 is unused; entries 1 through BIOS_LPT_COUNT hold the port bases, with 0 for a
    // missing port.
    std::array<uint16_t, BIOS_LPT_COUNT + 1> table{};
    EXPECT_TRUE(vichw_read_lpt_addresses(table));
    EXPECT_EQ(table[1], 0x378);
    // 956 is 0x3BC; entry 3 is zero because only two ports exist.
    EXPECT_EQ(table[2], 0x3BC);
    EXPECT_EQ(table[3], 0);
    // A later call still returns true but is expected to leave the given table as it was.
    std::array<uint16_t, BIOS_LPT_COUNT + 1> untouched = {7, 7, 7, 7};
    EXPECT_TRUE(vichw_read_lpt_addresses(untouched));
    EXPECT_EQ(untouched[1], 7);
}

TEST_F(ParallelPort, TheKitFindsNothingWithoutPpdevNodes) {
    add_parport(0, "888\t1912\n", false);
    std::array<uint16_t, BIOS_LPT_COUNT + 1> table = {1, 1, 1, 1};
    // Without any ppdev node the call fails and clears the table.
    EXPECT_FALSE(vichw_read_lpt_addresses(table));
    EXPECT_EQ(table[1], 0);
}

TEST_F(ParallelPort, SysfsCardsAreCountedByConfiguredIdsAndMapped) {
    // "bad" and "1234:zz" are expected to be skipped, leaving 10b5:9050. The 0x10B5 device also
    // matches, so the hex comparison ignores case. That makes 03:00.0 card 1 and 04:00.0 card 2;
    // 02:00.0 does not match.
    setenv(PCI_IDS_ENV, "10b5:9050, bad,1234:zz", 1);
    add_pci_device("0000:02:00.0", "0x8086", "0x1234", 4);
    add_pci_device("0000:03:00.0", "0x10b5", "0x9050", 4);
    add_pci_device("0000:04:00.0", "0x10B5", "0x9050", 3);
    add_parport(0, "888\t1912\n", false);
    add_parport(1, "632\t1656\n", false);

    ASSERT_EQ(qldrv_open_card(1), QLDRV_SUCCESS);
    EXPECT_EQ(qldrv_last_status(), QLDRV_SUCCESS);
    const TCardRegions first = qldrv_region_base();
    EXPECT_EQ(first.access, TCardAccess::SYSFS);
    EXPECT_TRUE(first.mapped());
    card_use_regions(first);
    // Region 4 is backed by resource3; resource_word shows that the write reached the file of
    // 03:00.0.
    card_region4_write(0x12345678);
    card_region1_write(0xCAFEF00D);
    EXPECT_EQ(resource_word("0000:03:00.0", 3), 0x12345678u);
    EXPECT_EQ(card_region1_read(), 0xCAFEF00Du);

    // Card 2 has no resource3: the open succeeds, but the last status is request-failed and the
    // regions stay unmapped.
    EXPECT_EQ(qldrv_open_card(2), QLDRV_SUCCESS);
    EXPECT_EQ(qldrv_last_status(), QLDRV_REQUEST_FAILED);
    EXPECT_FALSE(qldrv_region_base().mapped());

    // Only two devices match, so card 3 fails to open, yet the driver stays open from the earlier
    // opens.
    EXPECT_EQ(qldrv_open_card(3), QLDRV_CANNOT_OPEN);
    EXPECT_TRUE(qldrv_driver_open());
    // No plugin is set here, and enabling port I/O is expected to fail. In the plugin test below
    // it succeeds.
    EXPECT_EQ(qldrv_enable_port_io(), QLDRV_PORT_IO_FAILED);
    uint16_t address = 0;
    // After the failed open of card 3 the LPT lookup fails; it works again once card 1 is
    // reopened.
    EXPECT_EQ(qldrv_bios_lpt_address(1, address), QLDRV_REQUEST_FAILED);

    ASSERT_EQ(qldrv_open_card(1), QLDRV_SUCCESS);
    EXPECT_EQ(qldrv_region_base().base, first.base);
    EXPECT_EQ(qldrv_bios_lpt_address(1, address), QLDRV_SUCCESS);
    EXPECT_EQ(address, 0x378);
    // After /proc is removed, ports 2 and 3 still resolve, so the list read during the earlier
    // lookup is kept. Port 3 gives 0 because only two ports were listed.
    fs::remove_all(root + "/proc");
    EXPECT_EQ(qldrv_bios_lpt_address(2, address), QLDRV_SUCCESS);
    EXPECT_EQ(address, 0x278);
    EXPECT_EQ(qldrv_bios_lpt_address(3, address), QLDRV_SUCCESS);
    EXPECT_EQ(address, 0);
}

// A card whose last region is no mappable file (a FIFO another user left, an empty file, a folder)
// opens without its regions, as a failed mapping does, and nothing waits on the FIFO.
TEST_F(ParallelPort, ACardWhoseRegionCannotBeMappedOpensUnmapped) {
    setenv(PCI_IDS_ENV, "10b5:9050", 1);
    // Captureless lambdas convert to plain function pointers. An ASSERT inside one returns only
    // from that lambda.
    const std::vector<void (*)(const std::string&)> spoilers = {
        [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
        [](const std::string& path) { std::ofstream{path}; },
        [](const std::string& path) { fs::create_directory(path); },
    };
    // Card k gets bus 0k and spoiler k-1, so card numbers 1 to 3 follow bus order.
    for (size_t card = 1; card <= spoilers.size(); ++card) {
        const std::string name = "0000:0" + std::to_string(card) + ":00.0";
        add_pci_device(name, "0x10b5", "0x9050", 3);
        spoilers[card - 1](root + "/sys/bus/pci/devices/" + name + "/resource3");
    }
    for (int card = 1; card <= static_cast<int>(spoilers.size()); ++card) {
        // The open must return rather than block on the FIFO. A card that is counted but cannot be
        // mapped reports success, with request-failed as its last status.
        EXPECT_EQ(qldrv_open_card(card), QLDRV_SUCCESS) << "card " << card;
        EXPECT_EQ(qldrv_last_status(), QLDRV_REQUEST_FAILED) << "card " << card;
        EXPECT_FALSE(qldrv_region_base().mapped()) << "card " << card;
    }
}

// With PCI_IDS_ENV unset, even a matching device is not a card. Indexes 0 and 7 fail as well.
TEST_F(ParallelPort, NoConfiguredIdsMeansNoSysfsCard) {
    add_pci_device("0000:03:00.0", "0x10b5", "0x9050", 4);
    EXPECT_EQ(qldrv_open_card(1), QLDRV_CANNOT_OPEN);
    EXPECT_EQ(qldrv_open_card(0), QLDRV_CANNOT_OPEN);
    EXPECT_EQ(qldrv_open_card(7), QLDRV_CANNOT_OPEN);
}

TEST_F(ParallelPort, WithoutAKernelListTheLptTableCannotBeRead) {
    setenv(PCI_IDS_ENV, "10b5:9050", 1);
    add_pci_device("0000:03:00.0", "0x10b5", "0x9050", 4);
    ASSERT_EQ(qldrv_open_card(1), QLDRV_SUCCESS);
    uint16_t address = 0;
    // The card is open, but no /proc parport tree exists, so the lookup fails and sets
    // request-failed as the last status.
    EXPECT_EQ(qldrv_bios_lpt_address(1, address), QLDRV_REQUEST_FAILED);
    EXPECT_EQ(qldrv_last_status(), QLDRV_REQUEST_FAILED);
}

TEST_F(ParallelPort, UnmappedRegionsReadZeroAndIgnoreWrites) {
    // An empty TCardRegions is unmapped: reads give zero and writes are dropped.
    card_use_regions({});
    card_region1_write(5);
    EXPECT_EQ(card_region1_read(), 0u);
    EXPECT_EQ(card_region3_read(), 0u);
    EXPECT_EQ(card_region4_read(), 0u);
}

TEST_F(ParallelPort, ThePluginServesCardsAndComesBeforeSysfs) {
    // The plugin named by VANTREL_HW_PLUGIN is tried before sysfs. Its card 2 gives region handles
    // 33 to 36 (2*16 + region + 1), each selecting the cell at the handle's low byte.
    setenv("VANTREL_HW_PLUGIN", CARD_PLUGIN_PATH, 1);
    setenv(PCI_IDS_ENV, "10b5:9050", 1);
    add_pci_device("0000:03:00.0", "0x10b5", "0x9050", 4);
    ASSERT_EQ(qldrv_open_card(2), QLDRV_SUCCESS);
    const TCardRegions card = qldrv_region_base();
    EXPECT_EQ(card.access, TCardAccess::PLUGIN);
    card_use_regions(card);
    card_region3_write(0xFFFFFFFF);
    card_region4_write(0xFF);
    EXPECT_EQ(card_region3_read(), 0xFFFFFFFFu);
    EXPECT_EQ(card_region4_read(), 0xFFu);
    // Region 1's cell has not been written in this test, so it reads 0.
    EXPECT_EQ(card_region1_read(), 0u);

    // The plugin's card 3 reports a zero base for its second region, so the card opens unmapped.
    ASSERT_EQ(qldrv_open_card(3), QLDRV_SUCCESS);
    EXPECT_EQ(qldrv_last_status(), QLDRV_REQUEST_FAILED);
    EXPECT_FALSE(qldrv_region_base().mapped());

    // The plugin refuses card 1, so the lookup falls back to sysfs, where 03:00.0 is card 1. Port
    // I/O now succeeds because the plugin supplies the byte port functions.
    ASSERT_EQ(qldrv_open_card(1), QLDRV_SUCCESS);
    EXPECT_EQ(qldrv_region_base().access, TCardAccess::SYSFS);
    EXPECT_EQ(qldrv_enable_port_io(), QLDRV_SUCCESS);
}

TEST_F(ParallelPort, APluginWithOnlySomeCardFunctionsServesNoCards) {
    setenv("VANTREL_HW_PLUGIN", CARD_PLUGIN_PARTIAL_PATH, 1);
    // Without read32 and write32 the plugin serves no cards, but its port functions still work:
    // the byte written to 0x378 reads back from the plugin's port array.
    EXPECT_EQ(qldrv_open_card(2), QLDRV_CANNOT_OPEN);
    port_register_write(0x378, 0x5A);
    EXPECT_EQ(port_register_read(0x378), 0x5A);
}

TEST_F(ParallelPort, PlatformLineNamesTheRunningSystemOnce) {
    // On Linux the version class is 8 and the system counts as NT. The platform line is printed
    // only once across repeated calls.
    EXPECT_EQ(windows_version_class(), 8);
    EXPECT_TRUE(is_windows_nt());
    EXPECT_TRUE(is_windows_nt());
    EXPECT_THAT(printed(), ::testing::ElementsAre("Linux detected."));
}

}  // namespace
