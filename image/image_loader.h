// Loading an S-record file into the image store (image/image_store.h).
//
// Contract:
// - Both loads first clear the image. A missing file or a name with a wildcard answers false
//   at once; nothing is printed here in any case (the calling operation reports).
// - A plain file is read as text: up to its first Ctrl-Z, as srecord_text_file() reads it, so the
//   range check and the load see the same records.
// - Only S1/S2/S3 records contribute; other lines are skipped. Data bytes are gathered into
//   runs of at most 256 contiguous bytes in file order, and each run is stored in address order.
// - A malformed record (see image/srecord.h), a failed allocation or a cancel by the user (Esc
//   while loading) fails the whole load: the image is left empty and the answer is false.
// - On success the byte cursor stands on the first byte of the image.
// - The scrambled form (image/scramble.h) is read only by load_scrambled_image; a file too short
//   to hold its header fails. Lines of any length are read without reading past their end.
// - The file is read in chunks of at most 256 KiB into a buffer no larger than the file.
//   set_image_read_chunk() lowers the chunk size (0 restores the default), so tests and the fuzz
//   target can put lines across chunk boundaries with small files.
#pragma once

#include <cstddef>
#include <string>

bool load_image(const std::string& file_name);
bool load_scrambled_image(const std::string& file_name);
void set_image_read_chunk(size_t bytes);
