// Version information of the staged program and library, and the reader on files that are not
// what it expects.
#include "printer_diag/version_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "printer/thermlink.h"

namespace {

namespace fs = std::filesystem;

// Folder of the staged program and library, fixed when the tests are built.
const fs::path STAGE(VANTREL_STAGE_DIR);

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

class VersionInfoTest : public ::testing::Test {
protected:
    VersionInfoTest() {
        char pattern[] = "/tmp/thermdiag-version-XXXXXX";
        // mkdtemp replaces the X's with a unique suffix and creates the folder, so each test gets
        // its own.
        folder_ = mkdtemp(pattern);
    }
    ~VersionInfoTest() override { fs::remove_all(folder_); }
    std::string write(const std::string& bytes) {
        // Every call writes the same path, truncating it first, so the returned path names only
        // the latest bytes.
        const fs::path path = folder_ / "file";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path.string();
    }

    fs::path folder_;
};

TEST_F(VersionInfoTest, StagedProgramAndLibraryCarryTheirValues) {
    const TVersionInfo program = read_version_info((STAGE / "thermdiag").string());
    ASSERT_EQ(program.error, 0);
    int error = 0;
    EXPECT_EQ(version_value(program, "ProductName", &error), "thermdiag");
    EXPECT_EQ(version_value(program, "ProductVersion", &error), VANTREL_TEST_VERSION);
    for (const char* key :
         {"CompanyName", "FileDescription", "LegalCopyright", "LegalTrademarks"}) {
        // These four need only be present; their text is not fixed.
        EXPECT_FALSE(version_value(program, key, &error).empty()) << key;
    }
    // error stays 0 across the keys that were found; only the missing key below sets it to ENOENT.
    EXPECT_EQ(error, 0);
    EXPECT_EQ(version_value(program, "NoSuchKey", &error), "");
    EXPECT_EQ(error, ENOENT);

    const TVersionInfo library = read_version_info((STAGE / "libthermlink.so").string());
    ASSERT_EQ(library.error, 0);
    EXPECT_EQ(library.values.at("ProductName"), "thermlink MX-7310 printer library");
    EXPECT_EQ(library.values.at("ProductVersion"), VANTREL_TEST_VERSION);
}

TEST_F(VersionInfoTest, FilesWithoutVersionInformation) {
    struct TCase {
        std::string path;
        int error;
    };
    for (const TCase& c :
         {TCase{(folder_ / "missing").string(), ENOENT}, TCase{folder_.string(), ENOEXEC},
          TCase{"/dev/zero", ENOEXEC}, TCase{write("plain text, not a program"), ENOEXEC},
          TCase{"/proc/self/exe", ENODATA}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(read_version_info(c.path).error, c.error);
    }
}

// Cut through the ELF header byte by byte, through the body in steps, and through the section
// table at the end in small steps; then bytes overwritten at random in the header and the section
// table: never a crash, and an error whenever the note cannot have come through whole.
TEST_F(VersionInfoTest, DamagedFilesGiveErrorsNotCrashes) {
    const std::string library = file_bytes(STAGE / "libthermlink.so");
    ASSERT_GT(library.size(), 4096u);
    std::vector<size_t> lengths;
    for (size_t length = 0; length < 128; ++length) {
        lengths.push_back(length);
    }
    for (size_t length = 128; length < library.size(); length += 997) {
        lengths.push_back(length);
    }
    for (size_t length = library.size() - 2048; length < library.size(); length += 13) {
        lengths.push_back(length);
    }
    for (const size_t length : lengths) {
        EXPECT_NE(read_version_info(write(library.substr(0, length))).error, 0) << length;
    }
    // A fixed seed makes every run damage the same bytes.
    std::mt19937 random(7);
    const size_t table = library.size() - 2048;
    for (int round = 0; round < 60; ++round) {
        std::string damaged = library;
        for (int i = 0; i < 4; ++i) {
            damaged[random() % 64] = static_cast<char>(random());
            damaged[table + random() % 2048] = static_cast<char>(random());
        }
        // The result is not checked, because damaged bytes may still leave the note readable; only
        // the absence of a crash is required.
        read_version_info(write(damaged));
    }
}

TEST_F(VersionInfoTest, FileOfAFunctionIsTheFileItWasLoadedFrom) {
    // The test expects InitializePrinter's file to be the running executable once both paths are
    // made canonical.
    EXPECT_EQ(fs::canonical(file_of_function(reinterpret_cast<const void*>(&InitializePrinter))),
              fs::canonical("/proc/self/exe"));
    // A null pointer belongs to no file and gives an empty string.
    EXPECT_EQ(file_of_function(nullptr), "");
}

}  // namespace
