/*
 * Reads a raw strip image whole into memory after checking it. The path must have at least three
 * characters, the open must yield a regular file, and its size must equal height lines of
 * THERMLINK_STRIP_WIDTH bytes before any memory is taken. Each failure returns its own message and
 * caption with no bytes.
 */
#include "thermdiag/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "thermlink/thermlink.h"

namespace {

constexpr size_t MIN_PATH_LENGTH = 3;

TImageRead failure(const char* message, const char* caption) {
    TImageRead result;
    result.message = message;
    result.caption = caption;
    return result;
}

// Opens a regular file for reading; -1 for anything else (a folder, a pipe, a device).
int open_regular_file(const std::string& path) {
    // O_NONBLOCK keeps the open of a named pipe or device from waiting; fstat then turns such
    // files away.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly bytes.size() bytes in pieces; false when the file ends early or a read fails.
bool read_pieces(int fd, std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        // No single read asks for more than IMAGE_READ_PIECE bytes; a zero-byte read means the
        // file ended early.
        const size_t piece = std::min(bytes.size() - done, IMAGE_READ_PIECE);
        const ssize_t got = read(fd, bytes.data() + done, piece);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

TImageRead read_open_file(int fd, int64_t height) {
    struct stat status {};
    const int64_t expected = height * THERMLINK_STRIP_WIDTH;
    // The size test comes before resize(): with height 2 the file must be exactly 2 *
    // THERMLINK_STRIP_WIDTH bytes, and a negative or too-large height fails before any allocation.
    if (fstat(fd, &status) != 0 || height < 0 || height > THERMLINK_MAX_STRIP_HEIGHT ||
        status.st_size != expected) {
        return failure("Print Strip has incorrect size.", "Open Image File");
    }
    TImageRead result;
    try {
        result.bytes.resize(static_cast<size_t>(expected));
    } catch (const std::bad_alloc&) {
        return failure("Cannot allocate memory to read image file", "Print Image");
    }
    if (!read_pieces(fd, result.bytes)) {
        return failure("Cannot read image file", "Print Image");
    }
    result.ok = true;
    return result;
}

}  // namespace

TImageRead read_image_file(const std::string& path, int64_t height) {
    if (path.size() < MIN_PATH_LENGTH) {
        return failure("Path to Image File is not specified", "Open Image File");
    }
    const int fd = open_regular_file(path);
    if (fd < 0) {
        return failure("Cannot open Image File", "Open Image File");
    }
    TImageRead result = read_open_file(fd, height);
    close(fd);
    return result;
}
