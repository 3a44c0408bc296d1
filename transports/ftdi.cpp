// The USB pod transport over a D2XX-compatible library loaded at run time. See ftdi.h.
#include "transports/ftdi.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "platform/program_path.h"
#include "platform/shared_library.h"
#include "platform/state_reset.h"
#include "shell/output.h"
#include "transports/d2xx_api.h"
#include "transports/parallel_port.h"

namespace {

// The entry points in the order they are resolved; FT_ListDevices is held twice, once for each
// way it is called.
enum TEntry : size_t {
    OPEN,
    OPEN_EX,
    CLOSE,
    READ,
    WRITE,
    SET_BAUD_RATE,
    SET_DATA_CHARACTERISTICS,
    SET_FLOW_CONTROL,
    RESET_DEVICE,
    SET_DTR,
    CLR_DTR,
    SET_RTS,
    CLR_RTS,
    GET_MODEM_STATUS,
    SET_CHARS,
    PURGE,
    SET_TIMEOUTS,
    GET_QUEUE_STATUS,
    LIST_DEVICES_COUNT,
    LIST_DEVICES_TEXT,
    EE_UA_READ,
    EE_UA_WRITE,
    EE_PROGRAM,
    EE_READ,
    SET_LATENCY_TIMER,
    ENTRY_COUNT
};

// Names in TEntry order, one for each entry, with FT_ListDevices appearing twice for its two call
// shapes.
constexpr std::array<const char*, ENTRY_COUNT> ENTRY_NAMES = {"FT_Open",
                                                              "FT_OpenEx",
                                                              "FT_Close",
                                                              "FT_Read",
                                                              "FT_Write",
                                                              "FT_SetBaudRate",
                                                              "FT_SetDataCharacteristics",
                                                              "FT_SetFlowControl",
                                                              "FT_ResetDevice",
                                                              "FT_SetDtr",
                                                              "FT_ClrDtr",
                                                              "FT_SetRts",
                                                              "FT_ClrRts",
                                                              "FT_GetModemStatus",
                                                              "FT_SetChars",
                                                              "FT_Purge",
                                                              "FT_SetTimeouts",
                                                              "FT_GetQueueStatus",
                                                              "FT_ListDevices",
                                                              "FT_ListDevices",
                                                              "FT_EE_UARead",
                                                              "FT_EE_UAWrite",
                                                              "FT_EE_Program",
                                                              "FT_EE_Read",
                                                              "FT_SetLatencyTimer"};

// A misbehaving library could report any count; no more indices than this are asked.
constexpr uint32_t MAX_LISTED_INDEX = 256;

// All transport state sits in this one object, which ftdi_state_reset returns to its defaults.
// Device slots are 1-based: slot 0 of serial and description is never filled, and only slots 1 to
// device_count are valid.
struct TFtdiState {
    TSharedLibrary library;
    bool library_loaded = false;
    std::array<void*, ENTRY_COUNT> entries{};
    TD2xxHandle device_handle = nullptr;
    bool device_open = false;
    // Stays FTDI_NOT_LOADED until the first call goes through the library.
    uint32_t last_status = FTDI_NOT_LOADED;
    std::array<std::string, FTDI_MAX_DEVICES + 1> serial;  // [1..9]
    std::array<std::string, FTDI_MAX_DEVICES + 1> description;
    int device_count = 0;
    // Set by ftdi_enumerate, so ftdi_device_count lists devices only on its first use.
    bool listed = false;
    TFtdiBuffer rx_buffer{};
    TFtdiBuffer tx_buffer{};
    // Holds the last count from ftdi_rx_queue_count, and zero after a failed query.
    uint32_t rx_queue = 0;
    // Status of the last read or write, which call also stores in last_status.
    uint32_t io_status = 0;
};

TFtdiState state;
const std::string NO_TEXT;

// Calls an entry point and keeps its status; FTDI_NOT_LOADED without a library.
template <typename F, typename... A>
uint32_t call(TEntry entry, A... args) {
    // F is the entry's function pointer type. The address is cast to it and called with args
    // exactly as given, so argument types must match the declared shape. An unloaded library or a
    // missing entry gives FTDI_NOT_LOADED without any call.
    void* address = state.entries[entry];
    if (!state.library_loaded || address == nullptr) {
        state.last_status = FTDI_NOT_LOADED;
    } else {
        state.last_status = reinterpret_cast<F>(address)(args...);
    }
    return state.last_status;
}

bool begins_with_ignoring_case(const std::string& text, std::string_view prefix) {
    // Passing unsigned char values keeps toupper within its defined range. A text shorter than the
    // prefix never matches.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// Device i's serial number or description, cut to the text limit; nothing when the call fails.
std::optional<std::string> listed_text(uint32_t index, uint32_t which) {
    // The buffer is zero-filled, so a library that writes nothing still leaves an empty,
    // terminated string.
    std::array<char, D2XX_STRING_SIZE> buffer{};
    // In this call shape the index travels in the pointer argument itself.
    void* index_argument = reinterpret_cast<void*>(static_cast<uintptr_t>(index));
    if (call<TFtListDevices>(LIST_DEVICES_TEXT, index_argument, static_cast<void*>(buffer.data()),
                             FT_LIST_BY_INDEX | which) != FT_OK) {
        return std::nullopt;
    }
    // Forcing the last byte to zero bounds the string even when the library fills the whole
    // buffer.
    buffer.back() = '\0';
    std::string text(buffer.data());
    text.resize(std::min(text.size(), FTDI_TEXT_LIMIT));
    return text;
}

void clear_slots() {
    state.serial.fill({});
    state.description.fill({});
}

// A device is kept only when both its serial and its description start with the expected prefixes,
// ignoring case. The description is asked for only after the serial matched.
void list_device(uint32_t index) {
    auto serial = listed_text(index, FT_OPEN_BY_SERIAL_NUMBER);
    if (!serial || !begins_with_ignoring_case(*serial, FTDI_SERIAL_PREFIX)) {
        return;
    }
    auto description = listed_text(index, FT_OPEN_BY_DESCRIPTION);
    if (!description || !begins_with_ignoring_case(*description, FTDI_DESCRIPTION_PREFIX)) {
        return;
    }
    // Matching devices beyond FTDI_MAX_DEVICES are skipped without notice, and slots fill from 1
    // upward.
    if (state.device_count < FTDI_MAX_DEVICES) {
        ++state.device_count;
        state.serial[state.device_count] = *serial;
        state.description[state.device_count] = *description;
    }
}

}  // namespace

// Any library already loaded is unloaded first. Every entry must resolve, and each missing one is
// printed. After all entries are tried, a missing one makes the function unload the library and
// return false, so library_loaded is never true with a null entry.
bool ftdi_load_library(const std::string& path) {
    ftdi_unload_library();
    if (!state.library.open(path)) {
        return false;
    }
    bool complete = true;
    for (size_t entry = 0; entry < ENTRY_COUNT; ++entry) {
        state.entries[entry] = state.library.symbol(ENTRY_NAMES[entry]);
        if (state.entries[entry] == nullptr) {
            print_line(std::string(ENTRY_NAMES[entry]) + " not found in Quorlan USB-FTDI DLL.");
            complete = false;
        }
    }
    if (!complete) {
        ftdi_unload_library();
        return false;
    }
    state.library_loaded = true;
    return true;
}

void ftdi_unload_library() {
    state.library.close();
    state.entries.fill(nullptr);
    state.library_loaded = false;
}

bool ftdi_library_loaded() {
    return state.library_loaded;
}

void ftdi_load_at_start() {
    const int version_class = windows_version_class();
    // For version classes 1 and below and for class 4, no library is loaded and the slots are not
    // cleared.
    if (version_class <= 1 || version_class == 4) {
        return;
    }
    clear_slots();
    // The copy in the program's directory is tried first, then the bare library name.
    if (!ftdi_load_library(program_dir() + "/" + FTDI_LIBRARY_NAME)) {
        ftdi_load_library(FTDI_LIBRARY_NAME);
    }
}

void ftdi_release_at_end() {
    // The device is closed before unloading, because ftdi_close calls into the library.
    ftdi_close();
    ftdi_unload_library();
}

void ftdi_enumerate() {
    // listed is set first, so a failed count still counts as enumerated, with zero devices. Any
    // open device is closed because slot numbers are rebuilt.
    state.listed = true;
    state.device_count = 0;
    ftdi_close();
    clear_slots();
    uint32_t count = 0;
    if (call<TFtListDevices>(LIST_DEVICES_COUNT, static_cast<void*>(&count), nullptr,
                             FT_LIST_NUMBER_ONLY) != FT_OK) {
        return;
    }
    // At most MAX_LISTED_INDEX indices are asked, whatever count the library gave.
    for (uint32_t index = 0; index < std::min(count, MAX_LISTED_INDEX); ++index) {
        list_device(index);
    }
}

int ftdi_device_count() {
    if (!state.listed) {
        ftdi_enumerate();
    }
    return state.device_count;
}

const std::string& ftdi_device_serial(int index) {
    // Out-of-range indices, 0 among them, return a reference to an empty string that lives as long
    // as the program.
    return index >= 1 && index <= state.device_count ? state.serial[index] : NO_TEXT;
}

const std::string& ftdi_device_description(int index) {
    return index >= 1 && index <= state.device_count ? state.description[index] : NO_TEXT;
}

// index is a 1-based slot, and reading the count may enumerate first. An open device is closed
// before the new open, so a failed open leaves no device open.
bool ftdi_open(int index) {
    if (index < 1 || index > ftdi_device_count()) {
        return false;
    }
    ftdi_close();
    // The copy gives FT_OpenEx a writable zero-terminated buffer, as its void* argument requires.
    std::string serial = state.serial[index].substr(0, FTDI_TEXT_LIMIT);
    TD2xxHandle handle = nullptr;
    if (call<TFtOpenEx>(OPEN_EX, static_cast<void*>(serial.data()), FT_OPEN_BY_SERIAL_NUMBER,
                        &handle) != FT_OK) {
        return false;
    }
    state.device_handle = handle;
    // The time-out and latency results are not checked. The device counts as open once FT_OpenEx
    // succeeded.
    call<TFtSetTimeouts>(SET_TIMEOUTS, handle, FTDI_TIMEOUT_MS, FTDI_TIMEOUT_MS);
    call<TFtSetLatencyTimer>(SET_LATENCY_TIMER, handle, FTDI_LATENCY_MS);
    state.device_open = true;
    return true;
}

void ftdi_close() {
    if (state.device_open) {
        // The handle is kept, but device_open guards every later close, so a second call does
        // nothing.
        call<TFtClose>(CLOSE, state.device_handle);
        state.device_open = false;
    }
}

bool ftdi_device_open() {
    return state.device_open;
}

// Does nothing unless a device is open. It resets the device, purges receive and then transmit,
// then reads one byte of the user EEPROM area into a scratch byte that is thrown away. No status
// is checked, so last_status ends with the read's result.
void ftdi_reset() {
    if (!state.device_open) {
        return;
    }
    call<TFtHandleCall>(RESET_DEVICE, state.device_handle);
    call<TFtPurge>(PURGE, state.device_handle, FT_PURGE_RX);
    call<TFtPurge>(PURGE, state.device_handle, FT_PURGE_TX);
    uint8_t scratch = 0;
    uint32_t read = 0;
    call<TFtEeUaRead>(EE_UA_READ, state.device_handle, &scratch, uint32_t{1}, &read);
}

uint32_t ftdi_rx_queue_count() {
    uint32_t count = 0;
    // Uses whatever handle is stored, open or not. A failed query reports zero queued bytes.
    const bool ok = call<TFtGetQueueStatus>(GET_QUEUE_STATUS, state.device_handle, &count) == FT_OK;
    state.rx_queue = ok ? count : 0;
    return state.rx_queue;
}

uint32_t ftdi_read(uint32_t count) {
    // At most FTDI_BUFFER_SIZE bytes are read into rx_buffer. The returned count is also capped at
    // the request, so a library that reports more cannot send callers past the buffer. Returns
    // zero on any failure, with the status kept in io_status.
    count = std::min(count, FTDI_BUFFER_SIZE);
    uint32_t moved = 0;
    state.io_status = call<TFtRead>(READ, state.device_handle,
                                    static_cast<void*>(state.rx_buffer.data()), count, &moved);
    return state.io_status == FT_OK ? std::min(moved, count) : 0;
}

uint32_t ftdi_write(uint32_t count) {
    // Sends the first count bytes of tx_buffer, which the caller fills through ftdi_tx_buffer
    // beforehand. The count is capped at the buffer size, and zero is returned on failure.
    count = std::min(count, FTDI_BUFFER_SIZE);
    uint32_t moved = 0;
    state.io_status = call<TFtWrite>(WRITE, state.device_handle,
                                     static_cast<void*>(state.tx_buffer.data()), count, &moved);
    return state.io_status == FT_OK ? std::min(moved, count) : 0;
}

TFtdiBuffer& ftdi_rx_buffer() {
    return state.rx_buffer;
}

TFtdiBuffer& ftdi_tx_buffer() {
    return state.tx_buffer;
}

uint32_t ftdi_last_status() {
    return state.last_status;
}

void ftdi_state_reset() {
    // Closes the library, then returns every field to its default, which drops the slots, buffers,
    // entries and handle.
    state.library.close();
    state = TFtdiState{};
}

// Registers ftdi_state_reset with the transports reset layer under this name.
const TStateReset STATE_RESET(TResetLayer::TRANSPORTS, "transports/ftdi", ftdi_state_reset);
