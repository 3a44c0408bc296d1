// Shared set-up for the library's in-process tests: a fresh library state, a virtual clock for
// the library's waits, short port time-outs (TEST_PORT_TIMEOUTS), and ports 1..4 pointing at
// devices that do not exist until a test says so.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "thermlink/link.h"

// A missing reply costs a quarter of a second per attempt instead of 2.5 s; a printer on a busy
// machine still has that long for each reply, and a later attempt takes a late one.
constexpr TPortTimeouts TEST_PORT_TIMEOUTS = {50, 0, 250, 30, 10};

// The scale of one unit of a strobe value (1/5376), with which the calibration and the thermal
// history tests compute energies.
constexpr float STROBE_UNIT = 0.00018601191f;

class TPrinterTest : public ::testing::Test {
protected:
    TPrinterTest();
    ~TPrinterTest() override;
    // Port n opens the given device.
    void set_port_device(int port, const std::string& path);

    TVirtualClock clock_;
    TScopedClock scoped_clock_{clock_};
};
