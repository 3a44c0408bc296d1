// Writing a file through a temporary beside it: the old content stays whole until the new one is
// complete on disk.
#include "commands/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vantrel_safe_file_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        target_ = (dir_ / "serial.ser").string();
        safe_file_set_write_limit(-1);
    }
    void TearDown() override {
        safe_file_set_write_limit(-1);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir_);
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    size_t entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                 std::filesystem::directory_iterator()));
    }
    void write_old() { std::ofstream(target_, std::ios::binary) << "old content"; }

    std::filesystem::path dir_;
    std::string target_;
};

TEST_F(SafeFileTest, CommitReplacesTheFileAndKeepsItsPermissions) {
    write_old();
    ::chmod(target_.c_str(), 0640);
    TSafeFile file(target_);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new "));
    ASSERT_TRUE(file.write("content"));
    EXPECT_EQ(read(target_), "old content");  // untouched until the commit
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read(target_), "new content");
    EXPECT_EQ(entries(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(target_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(SafeFileTest, CreatesANewFile) {
    TSafeFile file(target_);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("abc"));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read(target_), "abc");
}

TEST_F(SafeFileTest, AWriteFailingPartWayLeavesTheOldFileWhole) {
    write_old();
    safe_file_set_write_limit(5);
    TSafeFile file(target_);
    ASSERT_TRUE(file.open());
    EXPECT_TRUE(file.write("1234"));
    EXPECT_FALSE(file.write("5678"));
    EXPECT_FALSE(file.write("9"));  // the failure sticks
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(read(target_), "old content");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeFileTest, AFileNotCommittedLeavesNoTemporary) {
    write_old();
    {
        TSafeFile file(target_);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("half"));
    }
    EXPECT_EQ(read(target_), "old content");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeFileTest, AMissingFolderOrAFolderInTheWayFails) {
    TSafeFile missing((dir_ / "no such folder" / "x.s19").string());
    EXPECT_FALSE(missing.open());
    std::filesystem::create_directories(dir_ / "folder.s19");
    TSafeFile folder((dir_ / "folder.s19").string());
    EXPECT_FALSE(folder.open());
    EXPECT_FALSE(folder.commit());
}

TEST_F(SafeFileTest, ReadOnlyFileOrFolderIsNotReplaced) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the super-user";
    }
    write_old();
    ::chmod(target_.c_str(), 0444);
    TSafeFile read_only_file(target_);
    EXPECT_FALSE(read_only_file.open());
    ::chmod(target_.c_str(), 0644);
    ::chmod(dir_.c_str(), 0555);
    TSafeFile read_only_folder(target_);
    EXPECT_FALSE(read_only_folder.open());
    EXPECT_EQ(read(target_), "old content");
}

}  // namespace
