// The WinDriver-based USB library: loaded, resolved and released. See wdusb.h.
#include "transports/wdusb.h"

#include <array>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/program_path.h"
#include "platform/shared_library.h"
#include "platform/state_reset.h"
#include "shell/output.h"
#include "transports/parallel_port.h"

namespace {

// The entry points load_file resolves, in this order; a name's position is its slot in
// state.entries, so "WDU_Uninit" at position 7 (Stat2Str is 0, WDU_Init 6) is the slot WDU_UNINIT
// reads.
constexpr std::array<const char*, 26> ENTRY_NAMES = {"Stat2Str",
                                                     "EventRegister",
                                                     "EventUnregister",
                                                     "EventAlloc",
                                                     "EventFree",
                                                     "EventDup",
                                                     "WDU_Init",
                                                     "WDU_Uninit",
                                                     "WDU_GetDeviceInfo",
                                                     "WDU_SetInterface",
                                                     "WDU_ResetPipe",
                                                     "WDU_ResetDevice",
                                                     "WDU_Wakeup",
                                                     "WDU_Transfer",
                                                     "WDU_HaltTransfer",
                                                     "WDU_TransferDefaultPipe",
                                                     "WDU_TransferBulk",
                                                     "WDU_TransferIsoch",
                                                     "WDU_TransferInterrupt",
                                                     "ThreadStart",
                                                     "ThreadStop",
                                                     "OsEventCreate",
                                                     "OsEventClose",
                                                     "OsEventWait",
                                                     "OsEventSignal",
                                                     "FreeDllPtr"};
// Must stay the position of "WDU_Uninit" in ENTRY_NAMES; if the list is reordered without changing
// this, wdusb_unload calls a different entry.
constexpr size_t WDU_UNINIT = 7;
constexpr size_t DEVICE_TABLE_SIZE = 20;
// 10'000 microseconds, that is 10 ms, waited before the library is freed.
constexpr uint64_t RELEASE_WAIT_US = 10'000;

using TWduUninit = void (*)(void* driver);

// All of this module's state sits in one value, so wdusb_state_reset can put back every default
// with one assignment.
struct TWdusbState {
    TSharedLibrary library;
    bool library_loaded = false;
    bool load_attempted = false;
    // One slot per name in ENTRY_NAMES; all null unless the last load resolved every name.
    std::array<void*, ENTRY_NAMES.size()> entries{};
    uintptr_t driver_handle = 0;  // no operation of this program sets it
    std::array<uint8_t, DEVICE_TABLE_SIZE> device_table{};
};

TWdusbState state;

// Nulls the entries along with closing the library, so no entry point outlives the library it came
// from.
void forget_library() {
    state.library.close();
    state.entries.fill(nullptr);
    state.library_loaded = false;
}

// Returns true only when the file opens and every name resolves. It does not stop at the first
// missing name: each one prints its own line, and then the whole library is dropped.
bool load_file(const std::string& path) {
    // Closes any library held from an earlier call before the next one is opened.
    forget_library();
    if (!state.library.open(path)) {
        return false;
    }
    bool complete = true;
    for (size_t entry = 0; entry < ENTRY_NAMES.size(); ++entry) {
        state.entries[entry] = state.library.symbol(ENTRY_NAMES[entry]);
        if (state.entries[entry] == nullptr) {
            print_line(std::string(ENTRY_NAMES[entry]) + " not found in Quorlan WD-USB DLL.");
            complete = false;
        }
    }
    // A partly resolved library counts as a failure, so library_loaded is never true with a null
    // entry.
    if (!complete) {
        forget_library();
        return false;
    }
    state.library_loaded = true;
    return true;
}

}  // namespace

void wdusb_load() {
    state.load_attempted = true;
    const int version_class = windows_version_class();
    // Only version classes above 1, other than 4, try a load; any other class leaves
    // library_loaded false while load_attempted is still true.
    if (version_class > 1 && version_class != 4) {
        // When the program-folder copy is missing or incomplete, the bare name is tried next; an
        // incomplete first copy has already printed its missing names by then.
        if (!load_file(program_dir() + "/" + WDUSB_LIBRARY_NAME)) {
            load_file(WDUSB_LIBRARY_NAME);
        }
    }
    // Cleared whether or not a load was tried or succeeded.
    state.device_table.fill(0);
}

void wdusb_unload() {
    // Both conditions are needed: with library_loaded false every entry is null.
    if (state.driver_handle != 0 && state.library_loaded) {
        reinterpret_cast<TWduUninit>(state.entries[WDU_UNINIT])(
            reinterpret_cast<void*>(state.driver_handle));
    }
    state.driver_handle = 0;
    state.device_table.fill(0);
    // The wait happens even when nothing was loaded or uninitialised.
    clock_sleep_us(RELEASE_WAIT_US);
    forget_library();
}

bool wdusb_library_loaded() {
    return state.library_loaded;
}

bool wdusb_load_attempted() {
    return state.load_attempted;
}

// Closes the library first, then the fresh state replaces the flags, the handle and the table;
// unlike wdusb_unload, it neither waits nor calls WDU_Uninit.
void wdusb_state_reset() {
    forget_library();
    state = TWdusbState{};
}

// Registers wdusb_state_reset under the transports reset layer with this name.
const TStateReset STATE_RESET(TResetLayer::TRANSPORTS, "transports/wdusb", wdusb_state_reset);
