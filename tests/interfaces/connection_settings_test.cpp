// The connection settings in the desktop file: defaults, the values read and written back, the
// clock texts, and the command line's LPTADDR reaching the key store.
#include <gtest/gtest.h>

#include "commands/target_link.h"
#include "interfaces_fixture.h"
#include "platform/ini.h"

namespace {

class ConnectionSettings : public InterfacesFixture {
protected:
    // Reloads the desktop file from disk, so a test sees what a save wrote rather than what is
    // held in memory.
    std::optional<std::string> saved(const std::string& section, const std::string& key) {
        TIniFile ini(dir_.file("vantrel.dsk"));
        EXPECT_TRUE(ini.load());
        return ini.read(section, key);
    }
};

TEST_F(ConnectionSettings, EmptyDesktopFileGivesTheDefaults) {
    dir_.write("vantrel.dsk", "");
    // The port set beforehand is replaced by the default 1 when the file holds no value.
    set_current_port(7);
    load_connection_settings();
    EXPECT_EQ(interface_selection(), 1);
    EXPECT_EQ(interface_kind(), TInterfaceKind::USB_POD);
    EXPECT_EQ(current_port(), 1);
    EXPECT_EQ(connection_settings().pci_delay, 2);
    EXPECT_EQ(connection_settings().io_delay_count, 0);
    EXPECT_TRUE(connection_settings().show_dialog);
}

TEST_F(ConnectionSettings, ValuesAreReadAndWrittenBack) {
    // The keys port, interface_selection and usbserravo_send_delay are written in lower case and
    // still read, so key lookup does not depend on case.
    dir_.write("vantrel.dsk",
               "[STARTUP]\nIO_DELAY_CNT=12\nPCI_DELAY=31\nusbserravo_send_delay=4\n"
               "RESET_DELAY=250\nport=22\ninterface_selection=0\nSHOWDIALOG=0\n"
               "CPUTARGETTYPE=5\n[PORT]\nIP=10.0.0.7\n");
    load_connection_settings();
    EXPECT_EQ(connection_settings().io_delay_count, 12);
    EXPECT_EQ(connection_settings().pci_delay, 31);
    EXPECT_EQ(usb_send_delay(), 4);
    EXPECT_EQ(connection_settings().reset_delay_ms, 250);
    EXPECT_EQ(current_port(), 22);
    EXPECT_EQ(interface_selection(), 0);
    EXPECT_FALSE(connection_settings().show_dialog);
    EXPECT_EQ(connection_settings().cpu_target_type, 0) << "outside the target list";
    EXPECT_EQ(connection_settings().network_address, "10.0.0.7");

    save_connection_settings();
    EXPECT_EQ(saved("STARTUP", "CPUTARGETTYPE"), "0");
    EXPECT_EQ(saved("STARTUP", "USBSERRAVO_SEND_DELAY"), "4");
    EXPECT_EQ(saved("STARTUP", "SHOWDIALOG"), "0");
    EXPECT_EQ(saved("STARTUP", "PORT"), "22");
    EXPECT_EQ(saved("PORT", "IP"), "10.0.0.7");
    // Keys go back in upper case, whatever spelling the file had.
    const std::string text = dir_.read("vantrel.dsk");
    for (const char* key :
         {"\nPORT=22\n", "\nINTERFACE_SELECTION=0\n", "\nUSBSERRAVO_SEND_DELAY=4\n"}) {
        EXPECT_NE(text.find(key), std::string::npos) << key << text;
    }
}

TEST_F(ConnectionSettings, ValuesThatDoNotFitReadAsDefaults) {
    // Each value beyond what its setting takes falls back to that setting's default.
    dir_.write("vantrel.dsk",
               "[STARTUP]\nIO_DELAY_CNT=70000\nPORT=65537\ninterface_selection=7\n"
               "usbserravo_send_delay=256\n");
    load_connection_settings();
    EXPECT_EQ(connection_settings().io_delay_count, 0);
    EXPECT_EQ(current_port(), 1);
    EXPECT_EQ(interface_selection(), 1);
    EXPECT_EQ(usb_send_delay(), 0);
}

TEST_F(ConnectionSettings, ClockTexts) {
    // Each text gives the setting number, then the BDM clock frequency in whole hertz.
    EXPECT_EQ(pci_clock_text(0), " 0  -  BDM CLOCK FREQ  =  6600000 Hz");
    EXPECT_EQ(pci_clock_text(31), " 31  -  BDM CLOCK FREQ  =  492537 Hz");
    EXPECT_EQ(usb_clock_text(0), " 0  -  BDM CLOCK FREQ  =  1000000 Hz");
    EXPECT_EQ(usb_clock_text(2), " 2  -  BDM CLOCK FREQ  =  333333 Hz");
    EXPECT_EQ(usb_clock_text(5), " 5  -  BDM CLOCK FREQ  =  166667 Hz");
}

TEST_F(ConnectionSettings, CommandLineAddressIsFiledAndFound) {
    // The system lists two parallel ports: 0x378 as the first and 0x278 as the second.
    add_system_parport(0, 0x378);
    add_system_parport(1, 0x278);
    // A system port's address answers its position counted from 1, and nothing is filed in the key
    // store.
    EXPECT_EQ(lpt_port_for_address(0x278), 2);
    EXPECT_FALSE(std::filesystem::exists(key_store_path()));
    // An unknown address is filed under the next number, LPT3, and that number is answered.
    EXPECT_EQ(lpt_port_for_address(0x3BC), 3);
    EXPECT_EQ(registry_lpt_address(3), 0x3BCu);
    EXPECT_EQ(lpt_port_for_address(0x2BC), 0) << "filed as LPT4, answered only for LPT1..LPT3";
    EXPECT_EQ(registry_lpt_address(4), 0x2BCu);
}

TEST_F(ConnectionSettings, CommandLineValuesAreWhatIsSaved) {
    dir_.write("vantrel.dsk", "[STARTUP]\nIO_DELAY_CNT=3\nRESET_DELAY=9\n");
    load_connection_settings();
    TLinkSettings link;
    // Settings applied from the link replace the loaded ones; RESET_DELAY, which the link does not
    // set, keeps the file's 9.
    link.current_port = 21;
    link.interface_selection = 1;
    link.io_delay_count = 40;
    apply_link_settings(link);
    save_connection_settings();
    EXPECT_EQ(saved("STARTUP", "IO_DELAY_CNT"), "40");
    EXPECT_EQ(saved("STARTUP", "RESET_DELAY"), "9");
    EXPECT_EQ(saved("STARTUP", "PORT"), "21");
    EXPECT_EQ(saved("STARTUP", "INTERFACE_SELECTION"), "1");
}

// A port that cannot be opened in this run leaves the stored choice as it was.
TEST_F(ConnectionSettings, FailedSelectionKeepsTheStoredPort) {
    dir_.write("vantrel.dsk", "[STARTUP]\nPORT=22\ninterface_selection=1\n");
    load_connection_settings();
    // Selecting port 22 fails in this run and drops the current port in memory to 0, yet the save
    // still writes the stored 22.
    EXPECT_FALSE(select_port(current_port()));
    EXPECT_EQ(current_port(), 0);
    save_connection_settings();
    EXPECT_EQ(saved("STARTUP", "PORT"), "22");
}

}  // namespace
