/*
 * Tests the single-instance guard. The first acquire of a name wins, and a later acquire of that
 * name, in this process or another, gets OTHER_RUNNING and reaches the first copy as one
 * activation on its next poll. A fixture points XDG_RUNTIME_DIR at a private scratch folder and
 * restores it afterwards, and one root-only test removes it to check the fallback folder. The
 * remaining tests pin down guard_file_name, which turns any name into a single file name and adds
 * a hash whenever it had to change characters.
 */
#include "platform/instance_guard.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

// Points the runtime folder at a private scratch folder for the test's duration.
class InstanceGuard : public ::testing::Test {
protected:
    void SetUp() override {
        // Mode 0700 matters here: a runtime folder open to others is passed over, as
        // RuntimeFolderOpenToOthersIsNotUsed shows.
        ASSERT_EQ(::chmod(runtime_.path().c_str(), 0700), 0);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Whether the variable was set is kept apart from its value, so TearDown can tell unset
        // from set to empty.
        had_old_ = old != nullptr;
        old_ = had_old_ ? old : "";
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    }
    void TearDown() override {
        if (had_old_) {
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

    TTempDir runtime_;
    bool had_old_ = false;
    std::string old_;
};

TEST_F(InstanceGuard, SecondCopyFindsTheFirstAndActivatesIt) {
    TInstanceGuard first;
    int activations = 0;
    first.set_activation_handler([&] { ++activations; });
    ASSERT_EQ(first.acquire("/opt/x/vantrel.RUN"), TGuardResult::FIRST);
    EXPECT_EQ(first.poll(), 0);

    TInstanceGuard second;
    EXPECT_EQ(second.acquire("/opt/x/vantrel.RUN"), TGuardResult::OTHER_RUNNING);
    EXPECT_FALSE(second.held());
    // The second copy's attempt reaches the first as exactly one activation, which calls the
    // handler once and is not reported again.
    EXPECT_EQ(first.poll(), 1);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(first.poll(), 0);

    first.release();
    TInstanceGuard third;
    EXPECT_EQ(third.acquire("/opt/x/vantrel.RUN"), TGuardResult::FIRST);
    third.release();
    EXPECT_TRUE(std::filesystem::is_empty(runtime_.path())) << "nothing is left behind";
}

TEST_F(InstanceGuard, ACopyInAnotherProcessIsTurnedAway) {
    TInstanceGuard first;
    ASSERT_EQ(first.acquire("KoptKxKvantrel.RUN"), TGuardResult::FIRST);
    // fork gives a real second process, and the child reports through its exit code: 0 when it was
    // turned away.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TInstanceGuard second;
        ::_exit(second.acquire("KoptKxKvantrel.RUN") == TGuardResult::OTHER_RUNNING ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(first.poll(), 1);
}

TEST_F(InstanceGuard, DifferentNamesRunSideBySide) {
    TInstanceGuard a;
    TInstanceGuard b;
    EXPECT_EQ(a.acquire("KoptKaKvantrel.RUN"), TGuardResult::FIRST);
    EXPECT_EQ(b.acquire("KoptKbKvantrel.RUN"), TGuardResult::FIRST);
}

TEST_F(InstanceGuard, LongNamesStillReachTheRunningCopy) {
    // A name far longer than a Unix socket path can hold must still be accepted and still lead the
    // second copy to the first.
    const std::string name = "/" + std::string(250, 'p') + "/vantrel.RUN";
    TInstanceGuard first;
    ASSERT_EQ(first.acquire(name), TGuardResult::FIRST);
    TInstanceGuard second;
    EXPECT_EQ(second.acquire(name), TGuardResult::OTHER_RUNNING);
    EXPECT_EQ(first.poll(), 1);
}

TEST_F(InstanceGuard, StaleSocketOfACrashedCopyIsReplaced) {
    // A plain file sits where the guard's socket goes, as a crashed copy could leave it. acquire
    // must still win, and the socket it makes must work for the second copy.
    runtime_.write("KappKv.RUN.sock", "left over");
    TInstanceGuard first;
    ASSERT_EQ(first.acquire("KappKv.RUN"), TGuardResult::FIRST);
    TInstanceGuard second;
    EXPECT_EQ(second.acquire("KappKv.RUN"), TGuardResult::OTHER_RUNNING);
    EXPECT_EQ(first.poll(), 1);
}

TEST_F(InstanceGuard, OtherTrafficOnTheSocketIsNotAnActivation) {
    TInstanceGuard first;
    int activations = 0;
    first.set_activation_handler([&] { ++activations; });
    ASSERT_EQ(first.acquire("KappKv.RUN"), TGuardResult::FIRST);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime_.file("KappKv.RUN.sock");
    // address is zero-filled, and copying at most one byte less than sun_path keeps the path
    // NUL-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Bytes other than the guard's own message must not count as an activation.
    ASSERT_EQ(::send(fd, "HELLO\n", 6, 0), 6);
    ::close(fd);
    EXPECT_EQ(first.poll(), 0);
    EXPECT_EQ(activations, 0);
}

TEST_F(InstanceGuard, RuntimeFolderOpenToOthersIsNotUsed) {
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 0777), 0);
    EXPECT_NE(guard_runtime_dir(), runtime_.path());
}

// Without XDG_RUNTIME_DIR, another user who made /tmp/vantrel-<uid> first (private to them) must
// not switch the guard off: the copies of the user meet in a private folder of their own. Run as a
// user with a fixed uid (the test needs root to become it and to play the other user).
TEST(InstanceGuardFallback, AFolderMadeByAnotherUserInTmpIsPassedOver) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as two users";
    }
    constexpr uid_t VICTIM = 61023;
    constexpr uid_t OTHER = 61024;
    const std::string planted = "/tmp/vantrel-" + std::to_string(VICTIM);
    std::filesystem::remove_all(planted);
    // The planted folder is private (0700) and belongs to OTHER, so the user under test can
    // neither enter it nor use it.
    ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
    ASSERT_EQ(::chown(planted.c_str(), OTHER, OTHER), 0);
    TTempDir scratch;
    // Mode 0711 lets the user pass through the root-owned scratch folder to the home inside it
    // without being able to list it.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0711), 0);
    const std::string home = scratch.file("home");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), VICTIM, VICTIM), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("HOME", home.c_str(), 1);
        // The group is set first, because once the uid is dropped the process may no longer change
        // its gid.
        if (::setgid(VICTIM) != 0 || ::setuid(VICTIM) != 0) {
            ::_exit(2);
        }
        TInstanceGuard first;
        if (first.acquire("KoptKxKvantrel.RUN") != TGuardResult::FIRST) {
            ::_exit(3);
        }
        const pid_t second = ::fork();
        if (second == 0) {
            TInstanceGuard copy;
            ::_exit(copy.acquire("KoptKxKvantrel.RUN") == TGuardResult::OTHER_RUNNING ? 0 : 4);
        }
        int status = 0;
        ::waitpid(second, &status, 0);
        // guard_runtime_dir is read in the user's own process after both copies have met, to show
        // the planted folder was not the one chosen.
        const bool outside = guard_runtime_dir() != planted;
        ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? (outside ? 0 : 5) : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Removed before the assertions, since a failing ASSERT returns at once and would leave the
    // folder in /tmp.
    std::filesystem::remove_all(planted);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: cannot become the user, 3: the guard was not set up, 4: the second copy was not "
           "turned away, 5: the other user's folder was used";
}

struct TNameCase {
    const char* guard_name;
    const char* readable;  // the file name, before the hash a changed name gets
    bool hashed;
};

class GuardFileName : public ::testing::TestWithParam<TNameCase> {};

TEST_P(GuardFileName, IsAPlainFileNameNeverAPath) {
    const TNameCase& c = GetParam();
    // The hash comes from guard_name_hash itself, so each case fixes only the readable part and
    // whether a hash is added.
    const std::string hash = c.hashed ? "-" + guard_name_hash(c.guard_name) : "";
    EXPECT_EQ(guard_file_name(c.guard_name), c.readable + hash);
}

// Names that need no change keep their form and get no hash. The slashed path reads the same as
// the first case but gets a hash because it was changed. ':', spaces and '*' read as '_', '/' and
// '\\' read as 'K', and '..' and the empty name get an '_' in front.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardFileName,
    ::testing::Values(TNameCase{"KoptKxKvantrel.RUN", "KoptKxKvantrel.RUN", false},
                      TNameCase{"/opt/x/vantrel.RUN", "KoptKxKvantrel.RUN", true},
                      TNameCase{"C:KTOOLSKVANTREL.RUN", "C_KTOOLSKVANTREL.RUN", true},
                      TNameCase{"C:\\TOOLS\\V.RUN", "C_KTOOLSKV.RUN", true},
                      TNameCase{"my prog*.RUN", "my_prog_.RUN", true}, TNameCase{"..", "_..", true},
                      TNameCase{"", "_", true}));

TEST(GuardFileNameCollisions, NamesThatReadAlikeStayApart) {
    // Each pair reads alike once changed. For example, "/a/b.RUN" becomes "KaKb.RUN", which equals
    // the second name unchanged, and only the hash on the changed one keeps them apart.
    const std::pair<const char*, const char*> pairs[] = {
        {"Kx yKvantrel.RUN", "Kx_yKvantrel.RUN"},
        {"/a/b.RUN", "KaKb.RUN"},
        {"/a/b.RUN", "\\a\\b.RUN"},
        {"a*b", "a?b"},
    };
    for (const auto& [a, b] : pairs) {
        EXPECT_NE(guard_file_name(a), guard_file_name(b)) << a << " / " << b;
    }
}

TEST(GuardFileNameLength, LongNamesStayDistinctAndFitAFileName) {
    const std::string a = "/" + std::string(300, 'a') + "/one.RUN";
    const std::string b = "/" + std::string(300, 'a') + "/two.RUN";
    // Both names are over 300 characters and differ only at the end, so whatever the name is cut
    // to must still tell them apart.
    EXPECT_LE(guard_file_name(a).size(), 200u);
    EXPECT_NE(guard_file_name(a), guard_file_name(b));
}

}  // namespace
