// Pod replies as the host reads them: the pod link (interfaces/pod_link.h) and the development-port
// engine behind it talk to a D2XX stand-in whose every write releases the next reply of the input
// (a length byte, then that many bytes): acknowledges, identification words, status lines and
// queued-frame results, right, wrong, short or missing. Every call must come back, on a virtual
// clock, with the link either usable or lost; a lost link may end the script, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chip/bdm.h"
#include "chip/interface_link.h"
#include "fuzz/fuzz_file.h"
#include "interfaces/connection_settings.h"
#include "interfaces/firmware_update.h"
#include "interfaces/interface.h"
#include "interfaces/pod_link.h"
#include "interfaces/port_registry.h"
#include "platform/clock.h"
#include "platform/key_store.h"
#include "platform/port_io.h"
#include "platform/shared_library.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "transports/ftdi.h"
#include "transports/parallel_port.h"
#include "transports/wdusb.h"

namespace {

using TSetDevices = void (*)(const char* const*, int);
using TSetReplies = void (*)(const uint8_t*, size_t);

const char* const POD = "QL4000001|Quorlan PowerPC BDM";
constexpr uint16_t FIRST_POD_PORT = 21;

struct TRig {
    TRig() : scratch("registry.ini") {
        ::setenv(KEY_STORE_ENV, scratch.write(nullptr, 0).c_str(), 1);
        clock_install(&clock);
        stub.open(FUZZ_D2XX_PATH);
        set_devices = stub.function<TSetDevices>("stub_d2xx_set_devices");
        set_replies = stub.function<TSetReplies>("stub_d2xx_set_replies");
        if (set_devices == nullptr || set_replies == nullptr) {
            std::abort();
        }
    }
    TFuzzFile scratch;
    // Each read of the clock moves it on 1 ms, so a wait for a reply that never comes ends after
    // a thousand polls instead of a million.
    TVirtualClock clock{1'000'000, 1'000};
    TSharedLibrary stub;
    TSetDevices set_devices = nullptr;
    TSetReplies set_replies = nullptr;
};

void reset_all() {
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
    bdm_reset();
    port_io_set_system_root("/nonexistent-vantrel-fuzz-root");
    set_firmware_update_check([](const std::string&, int, const std::string&) {});
    status_window_create();
}

// One step of the session; a lost link may end the script, which ends the step.
template <typename F>
void step(F&& body) {
    try {
        body();
    } catch (const TProcessExit&) {
    } catch (const CommandException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TRig rig;
    reset_all();
    if (!ftdi_load_library(FUZZ_D2XX_PATH)) {
        std::abort();
    }
    rig.set_devices(&POD, 1);
    rig.set_replies(data, size);
    set_interface_selection(1);
    step([] {
        if (select_port(FIRST_POD_PORT)) {
            open_interface();
        }
    });
    step([] { usb_read_memory_word(0x4058); });
    step([] { remote_port_read(status_port()); });
    step([] {
        use_interface_link();
        uint8_t block[64];
        bdm_read_long(0x3F9000);
        bdm_read_block(0x3F9000, sizeof block, 4, block);
    });
    reset_all();
    return 0;
}
