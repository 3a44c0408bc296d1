// PS before it touches the target: the serial file's lock that another station holds too long, or
// a lock file that cannot serve, ends the script with its own code and message and leaves the
// file's number as it was.
#include "commands/serial_numbers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "commands/serial_lock.h"
#include "platform/clock.h"
#include "tests/commands/command_fixture.h"

namespace {

const std::string SERIAL_010 = "0300001000393030393130393030";

struct TLockCase {
    const char* name;
    std::function<int(const std::string& lock_path)> obstruct;  // returns a descriptor to close
    int code;
    std::string message;  // with <file> for the serial file's name
};

class SerialLockedTest : public CommandFixture, public ::testing::WithParamInterface<TLockCase> {};

TEST_P(SerialLockedTest, EndsPsBeforeANumberIsTaken) {
    const TLockCase& c = GetParam();
    const std::string serial = write_file("NUM.SER", SERIAL_010);
    module_state().serial_file_name = serial;
    module_state().serial_selected = true;
    const int held = c.obstruct(serial_lock_path(serial));
    TVirtualClock clock;
    TScopedClock scoped(clock);
    const TRunEnd end = run(program_serial_number);
    if (held >= 0) {
        ::close(held);
    }
    EXPECT_EQ(end.code, c.code);
    std::string message = c.message;
    message.replace(message.find("<file>"), 6, serial);
    EXPECT_TRUE(has_line(message)) << dump_lines();
    std::ifstream in(serial);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), SERIAL_010);
}

int hold_lock(const std::string& lock_path) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &whole), 0);
    return fd;
}

int plant_fifo(const std::string& lock_path) {
    EXPECT_EQ(::mkfifo(lock_path.c_str(), 0666), 0);
    return -1;
}

INSTANTIATE_TEST_SUITE_P(
    Serial, SerialLockedTest,
    ::testing::Values(TLockCase{"HeldByAnotherStationTooLong", hold_lock, ERROR_SERIAL_LOCK,
                                "Error - Serial File <file> is locked by another station."},
                      TLockCase{"LockFileIsAFifo", plant_fifo, ERROR_SERIAL_WRITE,
                                "Error writing Serial File <file>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
