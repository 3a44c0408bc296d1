// Shared set-up of the interface tests: the shell's output, every interface and transport module in
// its start state, a scratch folder holding the key store, the simulator configuration and a fake
// system tree (no parallel ports unless a test adds them), a virtual clock, and the simulated pod
// library loaded as the D2XX library.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interfaces/connection_settings.h"
#include "interfaces/firmware_update.h"
#include "interfaces/interface.h"
#include "interfaces/pod_link.h"
#include "interfaces/port_registry.h"
#include "platform/clock.h"
#include "platform/key_store.h"
#include "platform/port_io.h"
#include "platform/program_path.h"
#include "platform/shared_library.h"
#include "shell/desktop.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "sim/pod/sim_d2xx.h"
#include "tests/platform/temp_dir.h"
#include "transports/ftdi.h"
#include "transports/parallel_port.h"
#include "transports/wdusb.h"

class InterfacesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv(KEY_STORE_ENV, dir_.file("registry.ini").c_str(), 1);
        setenv("VANTREL_SIM_CONFIG", dir_.file("sim.ini").c_str(), 1);
        dir_.write("sim.ini", "");
        std::filesystem::create_directories(dir_.file("root"));
        program_path_override(dir_.file("vantrel"));
        reset_all();
        port_io_set_system_root(dir_.file("root"));
        status_window_create();
        ASSERT_TRUE(sim_library_.open(pod_library()));
        ASSERT_TRUE(ftdi_load_library(pod_library()));
    }

    void TearDown() override {
        reset_all();
        program_path_override("");
        unsetenv(KEY_STORE_ENV);
        unsetenv("VANTREL_SIM_CONFIG");
    }

    static std::string pod_library() { return std::string(VANTREL_SIM_BIN_DIR) + "/QLUSBV1.so"; }

    static void reset_all() {
        ftdi_state_reset();
        wdusb_state_reset();
        transports_reset();
        port_io_reset();
        interface_reset();
        pod_link_reset();
        port_registry_reset();
        connection_settings_reset();
        output_reset();
        run_state_reset();
        desktop_reset();
    }

    // A new simulator configuration; the pods are built afresh from it.
    void configure(const std::string& ini) {
        dir_.write("sim.ini", ini);
        sim_library_.function<TSimPodReset>(SIM_POD_RESET_NAME)();
    }

    uint64_t pod_packets() const {
        return sim_library_.function<TSimPodPackets>(SIM_POD_PACKETS_NAME)();
    }

    // Selects USB pod 1 with the pod interface and contacts it.
    void open_pod() {
        set_interface_selection(1);
        ASSERT_TRUE(select_port(21));
        open_interface();
    }

    // The same after configure(): the pods were rebuilt, so the port is scanned and opened afresh.
    void reopen_pod() {
        interface_reset();
        port_registry_reset();
        open_pod();
    }

    // A parallel port the kernel lists (parportN with its base address and its ppdev node).
    void add_system_parport(int number, uint16_t base) {
        const std::string proc =
            dir_.file("root/proc/sys/dev/parport/parport") + std::to_string(number);
        std::filesystem::create_directories(proc);
        dir_.write("root/proc/sys/dev/parport/parport" + std::to_string(number) + "/base-addr",
                   std::to_string(base) + "\t0\n");
        std::filesystem::create_directories(dir_.file("root/dev"));
        dir_.write("root/dev/parport" + std::to_string(number), "");
    }

    template <typename F>
    static int exit_code_of(F&& body) {
        try {
            body();
        } catch (const TProcessExit& e) {
            return e.code;
        }
        return -1;
    }

    static std::string last_line() { return status_lines().empty() ? "" : status_lines().back(); }

    TTempDir dir_;
    TVirtualClock clock_;
    TScopedClock scoped_clock_{clock_};
    TSharedLibrary sim_library_;
};
