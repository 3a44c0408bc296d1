// The emulated ppdev device answers as the kernel's driver does, so a program that drives the
// port wrongly fails under it as it would on a real port: requests before the claim, a second
// claim, exclusive access that cannot be granted, and the PC-style port's control and data lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

// One descriptor of the emulated /dev/parport0, closed at the end.
class TNode {
public:
    TNode() : fd_(open("/dev/parport0", O_RDWR | O_CLOEXEC)) {}
    ~TNode() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TNode(const TNode&) = delete;
    TNode& operator=(const TNode&) = delete;

    int fd() const { return fd_; }
    // The request's errno, 0 when it was carried out.
    int request(unsigned long code, void* arg = nullptr) const {
        return ioctl(fd_, code, arg) == 0 ? 0 : errno;
    }
    unsigned char read(unsigned long code) const {
        unsigned char value = 0;
        EXPECT_EQ(request(code, &value), 0);
        return value;
    }
    void write(unsigned long code, unsigned char value) const {
        EXPECT_EQ(request(code, &value), 0);
    }

private:
    int fd_;
};

TEST(PpdevEmulator, ListsTheConfiguredPortAtItsBaseAddress) {
    std::ifstream base("/proc/sys/dev/parport/parport0/base-addr");
    std::string first;
    ASSERT_TRUE(base >> first);
    EXPECT_EQ(first, "888");
    EXPECT_EQ(access("/dev/parport0", R_OK | W_OK), 0);
    EXPECT_NE(access("/dev/parport1", F_OK), 0);
}

TEST(PpdevEmulator, RefusesWhatTheKernelRefuses) {
    TNode node;
    ASSERT_GE(node.fd(), 0);
    unsigned char byte = 0;
    EXPECT_EQ(node.request(PPWDATA, &byte), EINVAL) << "a write before the claim";
    EXPECT_EQ(node.request(PPRSTATUS, &byte), EINVAL) << "a read before the claim";
    EXPECT_EQ(node.request(PPRELEASE), EINVAL) << "a release before the claim";
    ASSERT_EQ(node.request(PPCLAIM), 0);
    EXPECT_EQ(node.request(PPCLAIM), EINVAL) << "a second claim";
    EXPECT_EQ(node.request(PPEXCL), EINVAL) << "exclusive access asked after the claim";
    {
        TNode exclusive;
        EXPECT_EQ(exclusive.request(PPEXCL), 0);
        EXPECT_EQ(exclusive.request(PPCLAIM), ENXIO) << "exclusive beside another user";
    }
    ASSERT_EQ(node.request(PPRELEASE), 0);
    EXPECT_EQ(node.request(PPRDATA, &byte), EINVAL) << "a read after the release";
}

TEST(PpdevEmulator, ExclusiveHolderKeepsOthersOut) {
    TNode holder;
    ASSERT_EQ(holder.request(PPEXCL), 0);
    ASSERT_EQ(holder.request(PPCLAIM), 0);
    TNode other;
    EXPECT_EQ(other.request(PPCLAIM), ENXIO);
}

TEST(PpdevEmulator, DrivesOnlyThePcStyleControlLinesAndTurnsTheDataLinesAround) {
    TNode node;
    ASSERT_EQ(node.request(PPCLAIM), 0);
    EXPECT_EQ(node.read(PPRCONTROL), 0x0C) << "a new holder's control lines";
    node.write(PPWDATA, 0x5A);
    EXPECT_EQ(node.read(PPRDATA), 0x5A);
    node.write(PPWCONTROL, 0xF3);  // bit 5 reverses the data lines; bits 4, 6, 7 are not written
    EXPECT_EQ(node.read(PPRCONTROL), 0x03);
    EXPECT_EQ(node.read(PPRDATA), 0xFF) << "a reversed port reads its floating lines";
    int forward = 0;
    ASSERT_EQ(node.request(PPDATADIR, &forward), 0);
    EXPECT_EQ(node.read(PPRDATA), 0x5A);
    ppdev_frob_struct frob{0x01, 0x00};
    ASSERT_EQ(node.request(PPFCONTROL, &frob), 0);
    EXPECT_EQ(node.read(PPRCONTROL), 0x02);
}

}  // namespace
