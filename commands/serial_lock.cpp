// The serial file's lock file and its open file description lock: see commands/serial_lock.h.
#include "commands/serial_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/clock.h"
#include "shell/abort.h"

namespace {

// LOCKED ends the wait, BUSY means another holder has the lock and the attempt is repeated, and
// FAILED gives up as UNUSABLE.
enum class TTry { LOCKED, BUSY, FAILED };

// Opens (creating) the lock file for writing; -1 when that is impossible or it is no regular file.
int open_lock_file(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the lock path itself is a symbolic link.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    // fstat checks the object that was actually opened, not the path a second time, so nothing can
    // be swapped in between the open and the check.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TTry try_lock(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    // A start of 0 with a length of 0 covers the whole file from offset 0 onwards, however long it
    // is.
    whole.l_len = 0;
    int result = -1;
    do {
        // F_OFD_SETLK never waits, and a call interrupted by a signal is simply tried again.
        result = ::fcntl(fd, F_OFD_SETLK, &whole);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return TTry::LOCKED;
    }
    // EAGAIN and EACCES are the answers for a conflicting lock held elsewhere, and any other errno
    // counts as a real failure.
    return errno == EAGAIN || errno == EACCES ? TTry::BUSY : TTry::FAILED;
}

}  // namespace

std::string serial_file_target(const std::string& path) {
    std::error_code error;
    // This form of canonical reports failure through `error` instead of throwing.
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? path : target.string();
}

std::string serial_lock_path(const std::string& target) {
    return target + ".lock";
}

TSerialLock::~TSerialLock() {
    release();
}

TSerialLockResult TSerialLock::acquire(const std::string& target, uint64_t wait_us,
                                       const std::function<void()>& on_wait) {
    // Releasing first keeps a second acquire on the same object from leaking the earlier
    // descriptor and its lock.
    release();
    fd_ = open_lock_file(serial_lock_path(target));
    if (fd_ < 0) {
        return TSerialLockResult::UNUSABLE;
    }
    const uint64_t start = clock_now_us();
    bool waited = false;
    for (;;) {
        const TTry attempt = try_lock(fd_);
        if (attempt == TTry::LOCKED) {
            return TSerialLockResult::LOCKED;
        }
        if (attempt == TTry::FAILED) {
            release();
            return TSerialLockResult::UNUSABLE;
        }
        // std::exchange returns false only on the first BUSY, so on_wait runs at most once per
        // acquire.
        if (!std::exchange(waited, true) && on_wait) {
            on_wait();
        }
        if (poll_abort()) {
            release();
            return TSerialLockResult::CANCELLED;
        }
        // With the defaults of 30,000,000 µs and 20,000 µs, this gives about 1,500 attempts. A
        // wait_us of 0 makes one attempt and then times out.
        if (clock_now_us() - start >= wait_us) {
            release();
            return TSerialLockResult::TIMED_OUT;
        }
        clock_sleep_us(SERIAL_LOCK_RETRY_US);
    }
}

void TSerialLock::release() {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));  // closing the description releases its lock
    }
}
