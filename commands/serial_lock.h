// Taking turns on a serial-number file shared by several stations: an exclusive advisory lock on
// a lock file beside it, held from reading the number to writing the next one.
//
// Contract:
// - serial_file_target(path) is the file `path` stands for: symbolic links are followed to the
//   final target (a relative link from the link's own folder), so stations reaching one shared
//   file through links of their own use one lock, and the file is rewritten where it lives. A
//   path that cannot be resolved (no such file, a dangling link) is returned as given.
// - serial_lock_path(target) is target + ".lock". The lock file is created when missing (mode
//   0666 less the umask) and never removed: removing it would let two copies lock two files.
// - TSerialLock::acquire(target, wait_us, on_wait) opens the lock file without following a link
//   and without blocking (a FIFO or device node planted there never hangs a run), and locks it
//   whole with an open file description lock (fcntl F_OFD_SETLK: per open file, released by the
//   kernel when the process dies in any way; on NFS the client carries it to the server's lock
//   manager). While another holder keeps it, on_wait runs once and the lock is tried again
//   about every SERIAL_LOCK_RETRY_US with poll_abort() in between, so the abort key and the Abort
//   button still act. Results: LOCKED; CANCELLED (an abort was requested; it stays requested);
//   TIMED_OUT (not had within wait_us on platform/clock); UNUSABLE (the lock file cannot be
//   created or opened for writing, is not a regular file, or the lock call fails otherwise).
// - The destructor (and release()) lets go of the lock and closes the file.
// - Single thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr uint64_t SERIAL_LOCK_WAIT_US = 30'000'000;
constexpr uint64_t SERIAL_LOCK_RETRY_US = 20'000;

enum class TSerialLockResult { LOCKED, CANCELLED, TIMED_OUT, UNUSABLE };

std::string serial_file_target(const std::string& path);
std::string serial_lock_path(const std::string& target);

class TSerialLock {
public:
    TSerialLock() = default;
    ~TSerialLock();
    TSerialLock(const TSerialLock&) = delete;
    TSerialLock& operator=(const TSerialLock&) = delete;

    TSerialLockResult acquire(const std::string& target, uint64_t wait_us,
                              const std::function<void()>& on_wait);
    void release();

private:
    int fd_ = -1;
};
