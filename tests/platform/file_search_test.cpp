/*
 * Covers the folder search: wildcard masks matched without regard to case against regular files
 * only, and the pick of the latest-modified match. A fixture builds the same folder for each test,
 * including a directory whose name fits the masks.
 */
#include "platform/file_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> names(const std::vector<TFoundFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) {
        out.push_back(f.name);
    }
    return out;
}

// Sets both the access and the modification time, so the newest-file test does not depend on when
// the files were written.
void set_mtime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class FileSearch : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"UPD.001", "upd.002", "UPD.0021", "[x].txt", "notes.txt"}) {
            dir_.write(name, "x");
        }
        ASSERT_EQ(::mkdir(dir_.file("UPD.003").c_str(), 0700), 0);
    }
    TTempDir dir_;
};

struct TMaskCase {
    const char* mask;
    std::vector<std::string> expected;
};

TEST_F(FileSearch, MatchesWildcardsWithoutRegardToCaseAndOnlyFiles) {
    // Each expected list is in byte order, uppercase before lowercase and '[' before 'n', so the
    // results must come back in that order too.
    const TMaskCase cases[] = {
        {"upd.???", {"UPD.001", "upd.002"}},
        {"UPD.*", {"UPD.001", "UPD.0021", "upd.002"}},
        {"[x].*", {"[x].txt"}},
        {"*.TXT", {"[x].txt", "notes.txt"}},
        {"none*", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(find_files(dir_.path(), c.mask)), c.expected) << c.mask;
    }
    EXPECT_TRUE(find_files(dir_.file("missing"), "*").empty());
}

TEST_F(FileSearch, NewestIsTheLatestModifiedMatch) {
    // UPD.001 is given the later time although its name sorts first, so the pick has to come from
    // the times and not from the names.
    set_mtime(dir_.file("UPD.001"), 2'000'000'000);
    set_mtime(dir_.file("upd.002"), 1'000'000'000);
    const auto newest = find_newest_file(dir_.path(), "UPD.???");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->name, "UPD.001");
    EXPECT_EQ(newest->path, dir_.file("UPD.001"));
    EXPECT_FALSE(find_newest_file(dir_.path(), "*.none"));
}

}  // namespace
