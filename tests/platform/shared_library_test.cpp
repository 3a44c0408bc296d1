/*
 * Tests loading a shared library by path, looking up its names, moving the handle, and failing on
 * files that are not libraries. It also tests finding and overriding the running program's path.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include "platform/program_path.h"

namespace {

TEST(SharedLibrary, LoadsByPathAndResolvesNames) {
    TSharedLibrary lib;
    ASSERT_TRUE(lib.open(TEST_PLUGIN_PATH)) << lib.error();
    // function returns the symbol as the requested pointer type; plugin_answer in the test plugin
    // returns 42.
    const auto answer = lib.function<int (*)()>("plugin_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(lib.symbol("no_such_name"), nullptr);

    TSharedLibrary moved(std::move(lib));
    EXPECT_TRUE(moved.is_open());
    EXPECT_FALSE(lib.is_open());
    EXPECT_EQ(lib.symbol("plugin_answer"), nullptr);
}

TEST(SharedLibrary, MissingOrInvalidFileFailsWithAReason) {
    TSharedLibrary lib;
    EXPECT_FALSE(lib.open("/no/such/library.so"));
    EXPECT_FALSE(lib.error().empty());
    EXPECT_FALSE(lib.open(program_path()));  // an executable, not a library
    EXPECT_FALSE(lib.is_open());
}

TEST(ProgramPath, NamesTheRunningProgramAndCanBeRedirected) {
    const std::string real = program_path();
    EXPECT_EQ(real.substr(real.rfind('/') + 1), "platform_tests");
    EXPECT_EQ(program_dir(), real.substr(0, real.rfind('/')));
    program_path_override("/opt/tools/vantrel");
    EXPECT_EQ(program_dir(), "/opt/tools");
    program_path_override("/vantrel");
    // A program directly under / gives / as its folder, not an empty string.
    EXPECT_EQ(program_dir(), "/");
    program_path_override("");
    EXPECT_EQ(program_path(), real);
}

}  // namespace
