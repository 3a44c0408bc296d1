// The image store: the whole content of an S-record file as runs of at most 256 contiguous
// bytes (`object_record`s), kept in ascending address order, with a record cursor and a byte
// cursor for iteration. There is one image per process.
//
// Contract:
// - Addresses are file addresses, compared as signed 32-bit numbers.
// - Order: PUT_OBJECT_RECORD places a record as an in-order insertion into a linked list would:
//   before the head when its address is smaller than the head's; otherwise after the head and
//   before the first other record whose address is not smaller. Equal addresses therefore follow
//   the head, and among the others the latest stored comes first. Overlaps stay as they are.
//   Records stored in ascending order are appended at once; records out of order are put in
//   place by one sort when iteration next starts, so a shuffled file loads in near-linear time.
// - Cursors are positioned only by image_rewind and image_first_record; storing or clearing
//   ends any iteration (the next-calls then answer false until the cursors are positioned again).
// - Record bytes handed out stay valid until the image is next changed or cleared.
// - Single thread. clear_image() also serves as the reset for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t MAX_OBJECT_RECORD = 256;

// Frees every record; the image is empty and the cursors are invalid afterwards.
void clear_image();

// Makes room for `records` more records holding `bytes` more bytes in all, so that a large image
// is stored without growing (and copying) its record list or spreading over many blocks. An
// estimate: storing beyond it still works. False when the room cannot be had; the image is
// unchanged but for room already made.
bool image_reserve(size_t records, size_t bytes);

// Stores a copy of `bytes` (at most MAX_OBJECT_RECORD) at `address` in address order. False
// when the record cannot be allocated or is too long; the image is then unchanged.
bool PUT_OBJECT_RECORD(int32_t address, std::span<const uint8_t> bytes);

// Record cursor on the first record, byte cursor valid with nothing left of a current record,
// so the next image_next_byte starts with the first byte of the image.
void image_rewind();

// Record cursor on the first record, which is fetched into the byte cursor; false when the
// image is empty.
bool image_first_record();

// The record under the record cursor; the cursor moves on. False at the end of the image.
bool image_next_record(int32_t& address, uint16_t& length, std::span<const uint8_t>& bytes);

// The next byte of the image in address order, with its file address. False (address -1,
// byte 0) at the end, when the byte cursor is not valid, or when a record of length 0 is met.
bool image_next_byte(int32_t& address, uint8_t& byte);

// Number of records in the image.
size_t image_record_count();
