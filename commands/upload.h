// UM and UR: the chosen module (or a range of it) read back through the module read cache
// (commands/read_cache.h) and written to a new S-record file of data records
// (commands/srecord_writer.h).
//
// Contract:
// - upload(low, high) takes the file name from the script line (an existing file is replaced)
//   and reads every file address low..high (signed) that lies in the module; addresses outside
//   it end the record being collected. Progress shows the address at every 256-byte boundary.
// - The file is written to a temporary name beside it and renamed when complete, so an upload
//   that fails or is cancelled leaves no file that looks complete: the temporary is removed and
//   a file of the same name that was there before stays as it was.
// - Failures end the script through halt_script: 6 and 7 (UR's addresses, before any file is
//   made), 8 (the file cannot be created), 9 (a write failed, or a byte of the module could not
//   be read: the file would not hold what the module holds), 10 (Esc). The record writer
//   (commands/srecord_writer.h) is reset on every way out after it was started (all but 6, 7
//   and 8).
// - Single thread.
#pragma once

#include <cstdint>

constexpr const char* UPLOAD_WRITE_ERROR_TEXT = "File write error during upload.";
constexpr const char* UPLOAD_CANCELLED_TEXT = "Upload canceled by user.";
constexpr const char* UPLOAD_READ_ERROR_TEXT = "Module read error during upload.";

void upload(int32_t low, int32_t high);
void upload_module();
void upload_range();
