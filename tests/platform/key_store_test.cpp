// The per-user key store: where it lives, integers written and read back, and files that hold
// anything else reading as absent.
#include "platform/key_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

constexpr const char* KEY = "Software\\Quorlan\\Parallel Port";

// Each test gets its own store path through KEY_STORE_ENV, in a folder that exists, so no test
// touches the user's real store.
class KeyStore : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.file("store"));
        setenv(KEY_STORE_ENV, dir_.file("store/registry.ini").c_str(), 1);
    }
    void TearDown() override { unsetenv(KEY_STORE_ENV); }

    TTempDir dir_;
};

TEST_F(KeyStore, PathFollowsTheEnvironment) {
    EXPECT_EQ(key_store_path(), dir_.file("store/registry.ini"));
    unsetenv(KEY_STORE_ENV);
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    // Without the variable, XDG_CONFIG_HOME decides, with a fixed subfolder and file name added;
    // without that too, HOME/.config takes its place.
    EXPECT_EQ(key_store_path(), dir_.file("quorlan/registry.ini"));
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    EXPECT_EQ(key_store_path(), std::string(home ? home : "") + "/.config/quorlan/registry.ini");
}

TEST_F(KeyStore, IntegersRoundTripAndOtherLinesStay) {
    EXPECT_FALSE(key_store_read_integer(KEY, "virtuallpt1")) << "no file yet";
    ASSERT_TRUE(key_store_write_integer(KEY, "virtuallpt1", 0x378));
    // Lines added by hand between two writes must survive the next write.
    dir_.write("store/registry.ini", dir_.read("store/registry.ini") + "; kept\n[Other]\nx=1\n");
    // 0xFFFFFFFF checks that the full unsigned 32-bit range round-trips.
    ASSERT_TRUE(key_store_write_integer(KEY, "virtuallpt2", 0xFFFFFFFF));
    EXPECT_EQ(key_store_read_integer(KEY, "VIRTUALLPT1"), 0x378u) << "names ignore case";
    EXPECT_EQ(key_store_read_integer(KEY, "virtuallpt2"), 0xFFFFFFFFu);
    EXPECT_FALSE(key_store_read_integer(KEY, "virtuallpt3"));
    // The stored form is dword: followed by eight zero-padded hex digits, so 0x378 is written as
    // 00000378.
    EXPECT_NE(dir_.read("store/registry.ini").find("virtuallpt1=dword:00000378"),
              std::string::npos);
    EXPECT_NE(dir_.read("store/registry.ini").find("; kept\n[Other]\nx=1"), std::string::npos);
}

TEST_F(KeyStore, ValuesOfAnotherTypeOrGarbageReadAsAbsent) {
    const std::string key = std::string("[") + KEY + "]\n";
    // Each value is wrong in one way: plain decimal, quoted, dword with no digits, nine hex
    // digits, a non-hex digit, or a hex: type.
    for (const std::string value : {"virtuallpt1=888", "virtuallpt1=\"378\"",
                                    "virtuallpt1=dword:", "virtuallpt1=dword:123456789",
                                    "virtuallpt1=dword:37g", "virtuallpt1=hex:78,03,00,00"}) {
        dir_.write("store/registry.ini", key + value + "\n");
        EXPECT_FALSE(key_store_read_integer(KEY, "virtuallpt1")) << value;
    }
    std::string binary(4096, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) {
        // i * 31 cut to a byte runs through all 256 byte values every 256 steps, since 31 is odd.
        binary[i] = static_cast<char>(i * 31);
    }
    dir_.write("store/registry.ini", binary);
    EXPECT_FALSE(key_store_read_integer(KEY, "virtuallpt1"));
}

// Two programs adding values to one store at the same moment: each read-modify-write waits for
// the other, so every value of both is in the file at the end.
TEST_F(KeyStore, TwoWritersAtOnceKeepEachOthersValues) {
    constexpr int VALUES = 40;
    const auto write_values = [](const char* prefix) {
        bool ok = true;
        for (int i = 0; i < VALUES; ++i) {
            // The call sits left of && so it runs even after an earlier failure; with ok first,
            // one failure would skip every later write.
            ok = key_store_write_integer(KEY, prefix + std::to_string(i), i) && ok;
        }
        return ok;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(write_values("child") ? 0 : 1);
    }
    const bool parent_ok = write_values("parent");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(parent_ok);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int missing = 0;
    for (int i = 0; i < VALUES; ++i) {
        // Every missing value counts, so a lost update by either writer shows as a count above
        // zero.
        missing += key_store_read_integer(KEY, "child" + std::to_string(i)) ? 0 : 1;
        missing += key_store_read_integer(KEY, "parent" + std::to_string(i)) ? 0 : 1;
    }
    EXPECT_EQ(missing, 0);
}

}  // namespace
