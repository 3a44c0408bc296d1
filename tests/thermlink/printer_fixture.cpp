/*
 * Gives each printer test a library reset on entry and on exit: all state cleared, the short
 * TEST_PORT_TIMEOUTS set and THERMLINK_LPT1 to 4 pointed at missing paths, so only ports a test
 * names through set_port_device open.
 */
#include "tests/thermlink/printer_fixture.h"

#include <cstdlib>

#include "platform/port_io.h"
#include "platform/state_reset.h"
#include "thermlink/calibration.h"
#include "thermlink/link.h"

namespace {

void reset_library() {
    reset_all_state();
    set_port_timeouts(TEST_PORT_TIMEOUTS);
    for (int port = 1; port <= 4; ++port) {
        const std::string name = "THERMLINK_LPT" + std::to_string(port);
        setenv(name.c_str(), ("/nonexistent/printer-port-" + std::to_string(port)).c_str(), 1);
    }
}

}  // namespace

TPrinterTest::TPrinterTest() {
    reset_library();
}

TPrinterTest::~TPrinterTest() {
    reset_library();
    // An empty TPortTimeouts then replaces the test time-outs set by the reset.
    set_port_timeouts({});
}

void TPrinterTest::set_port_device(int port, const std::string& path) {
    const std::string name = "THERMLINK_LPT" + std::to_string(port);
    setenv(name.c_str(), path.c_str(), 1);
}
