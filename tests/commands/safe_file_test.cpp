// Writing a file through a temporary beside it: the old content stays whole until the new one is
// complete on disk.
#include "commands/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each test gets a folder named after the test and the process id, so concurrent runs do not share
// files.
class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vantrel_safe_file_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(getpid()));
        // Removes anything left behind by an earlier run that stopped before TearDown.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        target_ = (dir_ / "serial.ser").string();
        // The write limit is reset in both SetUp and TearDown, so the limit set in
        // AWriteFailingPartWayLeavesTheOldFileWhole cannot reach another test.
        safe_file_set_write_limit(-1);
    }
    void TearDown() override {
        safe_file_set_write_limit(-1);
        // ReadOnlyFileOrFolderIsNotReplaced makes the folder 0555; without restoring write
        // permission, remove_all could not delete its contents.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir_);
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Counts the folder's entries, to show that no temporary file is left beside the target.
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
    // Writes go to the temporary, so the target keeps its old bytes until commit.
    EXPECT_EQ(read(target_), "old content");  // untouched until the commit
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read(target_), "new content");
    // One entry left means the temporary was renamed onto the target, not left beside it.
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
    // With a limit of 5 bytes, "1234" (4 bytes) fits, but "5678" would bring the total to 8, so it
    // fails.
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
    // A folder at the target's name is refused on open, and a commit without a successful open
    // also fails.
    TSafeFile folder((dir_ / "folder.s19").string());
    EXPECT_FALSE(folder.open());
    EXPECT_FALSE(folder.commit());
}

TEST_F(SafeFileTest, ReadOnlyFileOrFolderIsNotReplaced) {
    // geteuid() == 0 means the super-user, for whom the chmod calls below would not prevent
    // writing.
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

// A link in one folder leading to a file elsewhere: the file behind the links gets the new
// content, its temporary sits beside it, and every link is still a link afterwards.
TEST_F(SafeFileTest, WritesThroughLinksToTheirTargetAndKeepsTheLinks) {
    struct TCase {
        const char* what;
        // Link texts starting with "ABS/" are turned into absolute paths below dir_ in the loop,
        // because dir_ is only known at run time.
        std::vector<std::pair<std::string, std::string>> links;  // name in dir_ -> link text
        std::string target;                                      // relative to dir_
        bool target_exists;
    };
    const std::vector<TCase> cases = {
        {"relative link", {{"serial.ser", "real.ser"}}, "real.ser", true},
        {"link into another folder",
         {{"serial.ser", "ABS/shared/real.ser"}},
         "shared/real.ser",
         true},
        {"chain of links",
         {{"serial.ser", "middle.ser"}, {"middle.ser", "shared/../shared/real.ser"}},
         "shared/real.ser",
         true},
        {"dangling link", {{"serial.ser", "shared/new.ser"}}, "shared/new.ser", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder holding only "shared".
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "shared");
        if (c.target_exists) {
            std::ofstream(dir_ / c.target, std::ios::binary) << "old content";
            ::chmod((dir_ / c.target).c_str(), 0640);
        }
        for (const auto& [name, text] : c.links) {
            std::string link_text = text;
            if (link_text.rfind("ABS/", 0) == 0) {
                link_text = (dir_ / link_text.substr(4)).string();
            }
            std::filesystem::create_symlink(link_text, dir_ / name);
        }
        TSafeFile file(target_);
        ASSERT_TRUE(file.open());
        // The temporary must sit in the real target's folder, not the link's folder, so the final
        // rename stays inside that folder.
        EXPECT_TRUE(
            std::filesystem::equivalent(std::filesystem::path(file.temporary_path()).parent_path(),
                                        (dir_ / c.target).parent_path()));
        ASSERT_TRUE(file.write("new content"));
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(read((dir_ / c.target).string()), "new content");
        EXPECT_EQ(read(target_), "new content");
        for (const auto& [name, text] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir_ / name)) << name;
        }
        struct stat info {};
        ASSERT_EQ(::lstat((dir_ / c.target).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        if (c.target_exists) {
            EXPECT_EQ(info.st_mode & 0777, 0640u);
        }
        // Nothing left over: the links, the shared folder and the target.
        const auto count = [](const std::filesystem::path& folder) {
            return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                     std::filesystem::directory_iterator()));
        };
        // The count is the links plus the shared folder plus the target. For the chain: 2 links,
        // shared and real.ser make 4 entries, which is 2 + 2.
        EXPECT_EQ(count(dir_) + count(dir_ / "shared"), c.links.size() + 2);
    }
}

// A name that leads to something other than a regular file (a FIFO, a device, a folder, a link
// loop) is refused at once: not opened (a FIFO would block), not written into, not renamed over.
TEST_F(SafeFileTest, ATargetThatIsNotARegularFileIsRefusedAndLeftAsItIs) {
    struct TCase {
        const char* what;
        std::function<void()> make;
        // For a link, this is the object behind it that must be unchanged; for the link loop, it
        // is the link itself.
        std::string behind;  // what lstat must still find there afterwards
        mode_t type;
    };
    const std::string fifo = (dir_ / "fifo").string();
    const std::vector<TCase> cases = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(target_.c_str(), 0666), 0); }, target_, S_IFIFO},
        {"link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
             std::filesystem::create_symlink(fifo, target_);
         },
         fifo, S_IFIFO},
        {"link to /dev/null", [&] { std::filesystem::create_symlink("/dev/null", target_); },
         "/dev/null", S_IFCHR},
        {"link loop",
         [&] {
             // serial.ser leads to other, and other leads back to serial.ser, so resolving the
             // name never reaches a file.
             std::filesystem::create_symlink("other", target_);
             std::filesystem::create_symlink("serial.ser", dir_ / "other");
         },
         target_, S_IFLNK},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        c.make();
        // Taken after the case is built, so any temporary created by the refused open would raise
        // the count.
        const size_t before = entries();
        TSafeFile file(target_);
        EXPECT_FALSE(file.open());
        EXPECT_FALSE(file.write("x"));
        EXPECT_FALSE(file.commit());
        struct stat info {};
        ASSERT_EQ(::lstat(c.behind.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        EXPECT_EQ(entries(), before);
    }
}

TEST_F(SafeFileTest, ATargetTurnedIntoAFifoBeforeTheCommitIsNotRenamedOver) {
    write_old();
    TSafeFile file(target_);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new content"));
    // The target is replaced after a successful open, so commit must check the target again
    // instead of trusting what it saw when opening.
    ASSERT_EQ(::unlink(target_.c_str()), 0);
    ASSERT_EQ(::mkfifo(target_.c_str(), 0666), 0);
    EXPECT_FALSE(file.commit());
    struct stat info {};
    ASSERT_EQ(::lstat(target_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
