// The D2XX function set as vantrel calls it: our own declarations of the published function
// names, their calling shapes and the few constants used. Every D2XX-compatible library this
// project loads or builds (transports/qlusbv1 for real pods on libftdi, sim/pod for the simulated
// pod) implements exactly these, with C linkage.
//
// Types: a handle is an opaque pointer; statuses, counts, masks and time-outs are 32-bit
// unsigned. FT_ListDevices is called two ways: with FT_LIST_NUMBER_ONLY, arg1 points to a
// uint32_t that receives the number of devices (arg2 unused); with FT_LIST_BY_INDEX and
// FT_OPEN_BY_SERIAL_NUMBER or FT_OPEN_BY_DESCRIPTION, arg1 is the device index (cast to a
// pointer) and arg2 a buffer of D2XX_STRING_SIZE bytes that receives the zero-terminated text.
// FT_OpenEx with FT_OPEN_BY_SERIAL_NUMBER takes the zero-terminated serial text in arg1.
#pragma once

#include <cstdint>

using TD2xxHandle = void*;
using TD2xxStatus = uint32_t;

constexpr TD2xxStatus FT_OK = 0;
constexpr TD2xxStatus FT_INVALID_HANDLE = 1;
constexpr TD2xxStatus FT_DEVICE_NOT_FOUND = 2;
constexpr TD2xxStatus FT_DEVICE_NOT_OPENED = 3;
constexpr TD2xxStatus FT_IO_ERROR = 4;
constexpr TD2xxStatus FT_INVALID_PARAMETER = 6;
constexpr TD2xxStatus FT_OTHER_ERROR = 18;
constexpr TD2xxStatus FT_NOT_SUPPORTED = 17;

constexpr uint32_t FT_LIST_NUMBER_ONLY = 0x8000'0000;
constexpr uint32_t FT_LIST_BY_INDEX = 0x4000'0000;
constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr uint32_t FT_OPEN_BY_DESCRIPTION = 2;
constexpr uint32_t FT_PURGE_RX = 1;
constexpr uint32_t FT_PURGE_TX = 2;
constexpr uint32_t D2XX_STRING_SIZE = 64;

extern "C" {
using TFtOpen = TD2xxStatus (*)(int device, TD2xxHandle* handle);
using TFtOpenEx = TD2xxStatus (*)(void* arg1, uint32_t flags, TD2xxHandle* handle);
using TFtClose = TD2xxStatus (*)(TD2xxHandle handle);
using TFtRead = TD2xxStatus (*)(TD2xxHandle handle, void* buffer, uint32_t to_read,
                                uint32_t* returned);
using TFtWrite = TD2xxStatus (*)(TD2xxHandle handle, void* buffer, uint32_t to_write,
                                 uint32_t* written);
using TFtSetBaudRate = TD2xxStatus (*)(TD2xxHandle handle, uint32_t baud);
using TFtSetDataCharacteristics = TD2xxStatus (*)(TD2xxHandle handle, uint8_t word_length,
                                                  uint8_t stop_bits, uint8_t parity);
using TFtSetFlowControl = TD2xxStatus (*)(TD2xxHandle handle, uint16_t flow, uint8_t xon,
                                          uint8_t xoff);
using TFtHandleCall = TD2xxStatus (*)(TD2xxHandle handle);  // ResetDevice, Set/ClrDtr, Set/ClrRts
using TFtGetModemStatus = TD2xxStatus (*)(TD2xxHandle handle, uint32_t* status);
using TFtSetChars = TD2xxStatus (*)(TD2xxHandle handle, uint8_t event, uint8_t event_enable,
                                    uint8_t error, uint8_t error_enable);
using TFtPurge = TD2xxStatus (*)(TD2xxHandle handle, uint32_t mask);
using TFtSetTimeouts = TD2xxStatus (*)(TD2xxHandle handle, uint32_t read_ms, uint32_t write_ms);
using TFtGetQueueStatus = TD2xxStatus (*)(TD2xxHandle handle, uint32_t* rx_bytes);
using TFtListDevices = TD2xxStatus (*)(void* arg1, void* arg2, uint32_t flags);
using TFtEeUaRead = TD2xxStatus (*)(TD2xxHandle handle, uint8_t* data, uint32_t length,
                                    uint32_t* read);
using TFtEeUaWrite = TD2xxStatus (*)(TD2xxHandle handle, uint8_t* data, uint32_t length);
using TFtEeProgram = TD2xxStatus (*)(TD2xxHandle handle, void* program_data);  // also EE_Read
using TFtSetLatencyTimer = TD2xxStatus (*)(TD2xxHandle handle, uint8_t milliseconds);
}
