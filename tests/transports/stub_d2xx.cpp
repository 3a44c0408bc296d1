// A D2XX-compatible stub for the transport's tests and the pod-reply fuzz target: devices set by
// the caller, every call recorded, written bytes looped back to the read side (or, in reply mode,
// replies served from a script). Built twice; STUB_WITHOUT_LATENCY leaves out
// FT_SetLatencyTimer.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "transports/d2xx_api.h"

// extern "C" keeps the D2XX names unmangled so they can be found by name; default visibility
// exports them from the shared library.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct TStubDevice {
    std::string serial;
    std::string description;
};

// Module state shared by every entry point; stub_d2xx_set_devices resets all of it.
std::vector<TStubDevice> devices;
std::string calls;
// Bytes that FT_Read can return and FT_GetQueueStatus counts.
std::deque<uint8_t> loop_back;
// Any value other than FT_OK makes every FT_ListDevices call return that value.
TD2xxStatus failing_list_status = FT_OK;
// Reply mode: written bytes are dropped; each write makes the next reply of the script readable
// (a length byte, then that many bytes).
bool reply_mode = false;
std::deque<uint8_t> reply_script;

// Moves one scripted reply to the read side. The length byte is clamped to the bytes left, so a
// script {5, x, y} releases x and y and empties the script; an empty script releases nothing.
void release_next_reply() {
    if (reply_script.empty()) {
        return;
    }
    const size_t length = std::min<size_t>(reply_script.front(), reply_script.size() - 1);
    reply_script.pop_front();
    loop_back.insert(loop_back.end(), reply_script.begin(), reply_script.begin() + length);
    reply_script.erase(reply_script.begin(), reply_script.begin() + length);
}

void record(const std::string& call) {
    calls += call + ";";
}

TD2xxStatus copy_text(const std::string& text, void* buffer) {
    // Cut to D2XX_STRING_SIZE - 1 bytes so the terminator fits; the caller's buffer must hold
    // D2XX_STRING_SIZE bytes.
    const size_t size = std::min<size_t>(text.size(), D2XX_STRING_SIZE - 1);
    std::memcpy(buffer, text.data(), size);
    static_cast<char*>(buffer)[size] = '\0';
    return FT_OK;
}

}  // namespace

// Test controls: the attached devices ("serial|description" per entry), the call record, and a
// status for every FT_ListDevices call.
STUB_EXPORT void stub_d2xx_set_devices(const char* const* entries, int count) {
    devices.clear();
    for (int i = 0; i < count; ++i) {
        const std::string entry = entries[i];
        // An entry without '|' becomes a serial with an empty description.
        const size_t bar = entry.find('|');
        devices.push_back(
            {entry.substr(0, bar), bar == std::string::npos ? "" : entry.substr(bar + 1)});
    }
    calls.clear();
    loop_back.clear();
    failing_list_status = FT_OK;
    reply_mode = false;
    reply_script.clear();
}
// Switches to reply mode with the given script (after stub_d2xx_set_devices, which ends it).
STUB_EXPORT void stub_d2xx_set_replies(const uint8_t* script, size_t size) {
    reply_mode = true;
    reply_script.assign(script, script + size);
    // Bytes already looped back are dropped, so reads see only the replies released from the
    // script.
    loop_back.clear();
}
STUB_EXPORT const char* stub_d2xx_calls() {
    return calls.c_str();
}
STUB_EXPORT void stub_d2xx_fail_listing(TD2xxStatus status) {
    failing_list_status = status;
}

STUB_EXPORT TD2xxStatus FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    if (failing_list_status != FT_OK) {
        return failing_list_status;
    }
    // A number-only query writes the device count through arg1. Any other query carries the device
    // index in arg1 itself rather than through a pointer.
    if (flags == FT_LIST_NUMBER_ONLY) {
        *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(devices.size());
        return FT_OK;
    }
    const size_t index = reinterpret_cast<uintptr_t>(arg1);
    if (index >= devices.size()) {
        return FT_DEVICE_NOT_FOUND;
    }
    // The serial-number flag bit selects the serial; otherwise the description is copied.
    const bool serial = (flags & FT_OPEN_BY_SERIAL_NUMBER) != 0;
    return copy_text(serial ? devices[index].serial : devices[index].description, arg2);
}
STUB_EXPORT TD2xxStatus FT_OpenEx(void* arg1, uint32_t flags, TD2xxHandle* handle) {
    const std::string serial = static_cast<const char*>(arg1);
    record("OpenEx " + serial + " " + std::to_string(flags));
    for (size_t i = 0; i < devices.size(); ++i) {
        // Only the first 49 characters of each stored serial are compared. The first match wins,
        // and the handle is index + 1, so it is never zero.
        if (devices[i].serial.substr(0, 49) == serial) {
            *handle = reinterpret_cast<TD2xxHandle>(i + 1);
            return FT_OK;
        }
    }
    return FT_DEVICE_NOT_FOUND;
}
// Opening by index is refused, so the transport has to open pods by serial.
STUB_EXPORT TD2xxStatus FT_Open(int, TD2xxHandle*) {
    return FT_NOT_SUPPORTED;
}
STUB_EXPORT TD2xxStatus FT_Close(TD2xxHandle handle) {
    record("Close " + std::to_string(reinterpret_cast<uintptr_t>(handle)));
    return FT_OK;
}
// Returns up to to_read bytes, or fewer or none when the loop-back runs short, and always FT_OK,
// so a read never waits.
STUB_EXPORT TD2xxStatus FT_Read(TD2xxHandle, void* buffer, uint32_t to_read, uint32_t* returned) {
    record("Read " + std::to_string(to_read));
    uint32_t n = 0;
    for (; n < to_read && !loop_back.empty(); ++n) {
        static_cast<uint8_t*>(buffer)[n] = loop_back.front();
        loop_back.pop_front();
    }
    *returned = n;
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_Write(TD2xxHandle, void* buffer, uint32_t to_write, uint32_t* written) {
    record("Write " + std::to_string(to_write));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // In reply mode the written bytes are ignored and each write releases exactly one reply;
    // either way every byte is reported as written.
    if (reply_mode) {
        release_next_reply();
    } else {
        loop_back.insert(loop_back.end(), bytes, bytes + to_write);
    }
    *written = to_write;
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_SetBaudRate(TD2xxHandle, uint32_t) {
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_SetDataCharacteristics(TD2xxHandle, uint8_t, uint8_t, uint8_t) {
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_SetFlowControl(TD2xxHandle, uint16_t, uint8_t, uint8_t) {
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_ResetDevice(TD2xxHandle) {
    record("ResetDevice");
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_SetDtr(TD2xxHandle) {
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_ClrDtr(TD2xxHandle) {
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_SetRts(TD2xxHandle) {
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_ClrRts(TD2xxHandle) {
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_GetModemStatus(TD2xxHandle, uint32_t* status) {
    *status = 0;
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_SetChars(TD2xxHandle, uint8_t, uint8_t, uint8_t, uint8_t) {
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_Purge(TD2xxHandle, uint32_t mask) {
    record("Purge " + std::to_string(mask));
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_SetTimeouts(TD2xxHandle, uint32_t read_ms, uint32_t write_ms) {
    record("SetTimeouts " + std::to_string(read_ms) + " " + std::to_string(write_ms));
    return FT_OK;
}
// The receive queue count is the number of bytes waiting in the loop-back.
STUB_EXPORT TD2xxStatus FT_GetQueueStatus(TD2xxHandle, uint32_t* rx_bytes) {
    *rx_bytes = static_cast<uint32_t>(loop_back.size());
    return FT_OK;
}
// The user-area read reports zero bytes and leaves the buffer untouched.
STUB_EXPORT TD2xxStatus FT_EE_UARead(TD2xxHandle, uint8_t*, uint32_t length, uint32_t* read) {
    record("EE_UARead " + std::to_string(length));
    *read = 0;
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_EE_UAWrite(TD2xxHandle, uint8_t*, uint32_t) {
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_EE_Program(TD2xxHandle, void*) {
    return FT_OK;
}
STUB_EXPORT TD2xxStatus FT_EE_Read(TD2xxHandle, void*) {
    return FT_OK;
}
#ifndef STUB_WITHOUT_LATENCY
// The recorded value is the latency the transport sets when it opens a pod, e.g. "SetLatencyTimer
// 1".
STUB_EXPORT TD2xxStatus FT_SetLatencyTimer(TD2xxHandle, uint8_t milliseconds) {
    record("SetLatencyTimer " + std::to_string(milliseconds));
    return FT_OK;
}
#endif
