// Shared set-up for the library's in-process tests: a fresh library state, a virtual clock for
// the library's waits, and ports 1..4 pointing at devices that do not exist until a test says so.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"

class TPrinterTest : public ::testing::Test {
protected:
    TPrinterTest();
    ~TPrinterTest() override;
    // Port n opens the given device.
    void set_port_device(int port, const std::string& path);

    TVirtualClock clock_;
    TScopedClock scoped_clock_{clock_};
};
