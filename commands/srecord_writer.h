// The S-record writer of the upload commands: data records only (S1, S2 or S3 chosen by address,
// at most 16 data bytes each, upper-case hex, CR LF), no header and no termination record.
//
// Contract:
// - srecord_data_record(address, data) formats one record; data holds 1..16 bytes. The type
//   follows x = first address OR last address: S1 when x < 0x10000, S3 when x >= 0x1000000,
//   otherwise S2. The checksum is the ones' complement of the low byte of the sum of the length
//   byte, the address bytes and the data bytes.
// - The writer state (one instance) collects bytes for the sink given to srecord_writer_start:
//   srecord_out_byte appends and writes a record once 16 bytes wait; srecord_out_flush writes the
//   waiting bytes (nothing when none wait) and moves out_address past them; srecord_out_skip_to
//   flushes and makes the next byte's address `address` (a gap in the module). Each answers false
//   when the sink refused a record; the record is then lost and the caller stops.
// - srecord_writer_reset() drops the sink and the waiting bytes (tests, and the end of an upload).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

constexpr size_t SRECORD_OUT_MAX = 16;

// Receives one formatted record; false when it could not be written.
using TRecordSink = std::function<bool(const std::string&)>;

std::string srecord_data_record(uint32_t address, std::span<const uint8_t> data);

void srecord_writer_start(TRecordSink sink, uint32_t address);
bool srecord_out_byte(uint8_t b);
bool srecord_out_flush();
bool srecord_out_skip_to(uint32_t address);
void srecord_writer_reset();
