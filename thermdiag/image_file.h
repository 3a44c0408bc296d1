// Raw strip image files: grey bytes, THERMLINK_STRIP_WIDTH to a line, lines in print order, no
// header (0 black, 255 white). They are outside input, read whole before a print run.
//
// Contract: read_image_file() never blocks on a special file and never allocates more than the
// expected size: the file must be a regular file whose length is exactly height lines. On failure
// `message` and `caption` are the message box the caller shows and `bytes` is empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TImageRead {
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::string message;
    std::string caption;
};

// Pieces in which the file is read.
constexpr size_t IMAGE_READ_PIECE = 60000;

TImageRead read_image_file(const std::string& path, int64_t height);
