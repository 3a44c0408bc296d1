// Taking turns on a shared serial-number file: the lock beside the file, its bounded wait, the
// abort state polled while waiting, lock files that cannot serve, and links to the shared file.
#include "commands/serial_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "shell/abort.h"

namespace {

// Each test gets its own directory with a serial file, and the abort state is reset on both sides
// so that a flag set by one test cannot end another test's wait.
class SerialLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name and process id keep concurrent runs out of each other's directories;
        // remove_all first clears whatever a killed run left behind.
        dir_ = std::filesystem::temp_directory_path() /
               ("vantrel_serial_lock_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        target_ = (dir_ / "NUM.SER").string();
        std::ofstream(target_) << "0300001000393030393130393030";
        run_state_reset();
    }
    void TearDown() override {
        if (holder_ >= 0) {
            ::close(holder_);
        }
        run_state_reset();
        std::filesystem::remove_all(dir_);
    }

    // Another station's hold on the lock: a lock of its own open file description, which
    // conflicts with the lock under test as another process's would.
    void hold_lock() {
        holder_ = ::open(serial_lock_path(target_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(holder_, 0);
        // Zero-initialised, so l_start and l_len are 0, which locks from the start to the end of
        // the file whatever its size.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(holder_, F_OFD_SETLK, &whole), 0);
    }
    void let_go() {
        ::close(holder_);
        holder_ = -1;
    }

    std::filesystem::path dir_;
    std::string target_;
    int holder_ = -1;
};

// A zero bound means one try: a free lock is taken without calling the wait callback, and a held
// one gives TIMED_OUT at once.
TEST_F(SerialLockTest, AFreeLockIsTakenAtOnceAndExcludesOthersUntilReleased) {
    TSerialLock first;
    int waits = 0;
    ASSERT_EQ(first.acquire(target_, 0, [&] { ++waits; }), TSerialLockResult::LOCKED);
    EXPECT_EQ(waits, 0);
    TSerialLock second;
    EXPECT_EQ(second.acquire(target_, 0, nullptr), TSerialLockResult::TIMED_OUT);
    first.release();
    EXPECT_EQ(second.acquire(target_, 0, nullptr), TSerialLockResult::LOCKED);
    // Releasing leaves the lock file in place as a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(serial_lock_path(target_)));
}

TEST_F(SerialLockTest, AHeldLockIsWaitedForUpToTheBoundAndNoLonger) {
    hold_lock();
    TVirtualClock clock;
    TScopedClock scoped(clock);
    const uint64_t start = clock.peek_us();
    int waits = 0;
    TSerialLock lock;
    EXPECT_EQ(lock.acquire(target_, SERIAL_LOCK_WAIT_US, [&] { ++waits; }),
              TSerialLockResult::TIMED_OUT);
    // The callback runs once for the whole wait, not once per retry, and the wait may overshoot
    // its bound by less than two retry intervals.
    EXPECT_EQ(waits, 1);
    EXPECT_GE(clock.peek_us() - start, SERIAL_LOCK_WAIT_US);
    EXPECT_LT(clock.peek_us() - start, SERIAL_LOCK_WAIT_US + 2 * SERIAL_LOCK_RETRY_US);
}

TEST_F(SerialLockTest, ALockLetGoWhileWaitingIsTaken) {
    hold_lock();
    TVirtualClock clock;
    TScopedClock scoped(clock);
    TSerialLock lock;
    // The callback lets go of the other hold, so a later retry finds the lock free within the
    // bound.
    EXPECT_EQ(lock.acquire(target_, SERIAL_LOCK_WAIT_US, [&] { let_go(); }),
              TSerialLockResult::LOCKED);
}

TEST_F(SerialLockTest, AnAbortWhileWaitingEndsTheWaitAndStaysRequested) {
    hold_lock();
    TVirtualClock clock;
    TScopedClock scoped(clock);
    const uint64_t start = clock.peek_us();
    TSerialLock lock;
    // Setting abort from the callback ends the wait with CANCELLED before one retry interval has
    // passed, and the abort request stays set for the caller.
    EXPECT_EQ(lock.acquire(target_, SERIAL_LOCK_WAIT_US, [] { set_abort_requested(true); }),
              TSerialLockResult::CANCELLED);
    EXPECT_TRUE(abort_requested());
    EXPECT_LT(clock.peek_us() - start, SERIAL_LOCK_RETRY_US);
}

TEST_F(SerialLockTest, ALockFileThatCannotServeIsRefusedWithoutHanging) {
    const std::string lock_path = serial_lock_path(target_);
    const std::string elsewhere = (dir_ / "elsewhere").string();
    // A FIFO, a symbolic link to a path that does not exist, and a directory each take the lock
    // file's place in turn; each is planted after the previous one is cleared.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(lock_path.c_str(), 0666), 0); }},
        {"link", [&] { std::filesystem::create_symlink(elsewhere, lock_path); }},
        {"folder", [&] { std::filesystem::create_directory(lock_path); }},
    };
    for (const auto& [name, plant] : cases) {
        std::filesystem::remove_all(lock_path);
        plant();
        TSerialLock lock;
        EXPECT_EQ(lock.acquire(target_, 0, nullptr), TSerialLockResult::UNUSABLE) << name;
        // The link's target must still be missing afterwards, so no file was created by following
        // the link.
        EXPECT_FALSE(std::filesystem::exists(elsewhere)) << name;
    }
}

// A relative link resolves against its own directory and the chain adds a second hop; both, like
// the plain path, give the one canonical name, while a path that does not exist comes back
// unchanged.
TEST_F(SerialLockTest, LinksLeadToTheSharedFileAndAMissingFileKeepsItsName) {
    std::filesystem::create_directories(dir_ / "station");
    std::filesystem::create_symlink("../NUM.SER", dir_ / "station" / "link.ser");
    std::filesystem::create_symlink(dir_ / "station" / "link.ser", dir_ / "chain.ser");
    const std::string canonical = std::filesystem::canonical(target_).string();
    EXPECT_EQ(serial_file_target((dir_ / "station" / "link.ser").string()), canonical);
    EXPECT_EQ(serial_file_target((dir_ / "chain.ser").string()), canonical);
    EXPECT_EQ(serial_file_target(target_), canonical);
    const std::string missing = (dir_ / "missing.ser").string();
    EXPECT_EQ(serial_file_target(missing), missing);
}

}  // namespace
