// Version information of the staged program and library, and the reader on files that are not
// what it expects.
#include "thermdiag/version_info.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/temp_dir.h"
#include "thermdiag/version_note.h"
#include "thermlink/thermlink.h"

namespace {

namespace fs = std::filesystem;

// The tests expect thermdiag and libthermlink.so in the directory named by VANTREL_STAGE_DIR.
const fs::path STAGE(VANTREL_STAGE_DIR);

class VersionInfoTest : public ::testing::Test {
protected:
    // One anonymous in-memory file is reused by every write call and closed when the fixture ends.
    VersionInfoTest() : memory_(memfd_create("thermdiag-version-test", MFD_CLOEXEC)) {}
    ~VersionInfoTest() override { close(memory_); }
    // A file in memory with these bytes (many are written, so no disk is involved); its path.
    std::string write(const std::string& bytes) {
        // Truncating first matters for the cut-length loop below: a shorter write must not keep
        // the tail of the previous one.
        EXPECT_EQ(ftruncate(memory_, 0), 0);
        EXPECT_EQ(pwrite(memory_, bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
        // The /proc/self/fd path reopens the same in-memory file by name, so read_version_info
        // opens it like any ordinary path.
        return "/proc/self/fd/" + std::to_string(memory_);
    }

    int memory_;
    TTempDir folder_;
};

// error is shared across the calls. It stays 0 while every key is found and becomes ENOENT only
// for the missing key, which also yields "".
TEST_F(VersionInfoTest, StagedProgramAndLibraryCarryTheirValues) {
    const TVersionInfo program = read_version_info((STAGE / "thermdiag").string());
    ASSERT_EQ(program.error, 0);
    int error = 0;
    EXPECT_EQ(version_value(program, "ProductName", &error), "thermdiag");
    EXPECT_EQ(version_value(program, "ProductVersion", &error), VANTREL_TEST_VERSION);
    for (const char* key :
         {"CompanyName", "FileDescription", "LegalCopyright", "LegalTrademarks"}) {
        EXPECT_FALSE(version_value(program, key, &error).empty()) << key;
    }
    EXPECT_EQ(error, 0);
    EXPECT_EQ(version_value(program, "NoSuchKey", &error), "");
    EXPECT_EQ(error, ENOENT);

    // at() throws on a missing key, so the test fails if the library lacks either value.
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
    // ENOENT means the file is missing. ENOEXEC means it is not a readable program: a folder,
    // /dev/zero or plain text. ENODATA means a real executable, the test binary itself, that
    // carries no version values.
    for (const TCase& c :
         {TCase{folder_.file("missing"), ENOENT}, TCase{folder_.path(), ENOEXEC},
          TCase{"/dev/zero", ENOEXEC}, TCase{write("plain text, not a program"), ENOEXEC},
          TCase{"/proc/self/exe", ENODATA}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(read_version_info(c.path).error, c.error);
    }
}

// A small ELF file as the linker lays one out: header, section-name table, the version note,
// section table.
std::string small_elf_with_note(const std::string& values) {
    // Offset 0 holds the empty name, ".shstrtab" starts at 1, and the note section's name starts
    // at 11. These are the sh_name values of sections 1 and 2 below; the literal "\0.shstrtab\0"
    // is exactly 11 bytes.
    const std::string names = std::string("\0.shstrtab\0", 11) + VERSION_NOTE_SECTION + '\0';
    std::string note(12, '\0');
    // The note begins with three 32-bit words: the owner size, the size of the values and the note
    // type. The owner bytes and then the values follow.
    const uint32_t sizes[3] = {sizeof(VERSION_NOTE_OWNER), static_cast<uint32_t>(values.size()),
                               VERSION_NOTE_TYPE};
    std::memcpy(note.data(), sizes, sizeof sizes);
    note += std::string(VERSION_NOTE_OWNER, sizeof(VERSION_NOTE_OWNER)) + values;
    // The note is rounded up to a multiple of 4; for example, 45 bytes become (45 + 3) / 4 * 4 =
    // 48.
    note.resize((note.size() + 3) / 4 * 4, '\0');

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 1;
    const uint64_t names_at = sizeof header;
    // The names follow the 64-byte header. Each later offset is rounded up to 8; for example, 64 +
    // 20 = 84 becomes 88.
    const uint64_t note_at = (names_at + names.size() + 7) / 8 * 8;
    header.e_shoff = (note_at + note.size() + 7) / 8 * 8;

    // Section 0 stays all zero as ELF's null section. The fields below are name, type, flags,
    // address, offset, size, link, info, alignment and entry size.
    Elf64_Shdr sections[3]{};
    sections[1] = {1, SHT_STRTAB, 0, 0, names_at, names.size(), 0, 0, 1, 0};
    sections[2] = {11, SHT_NOTE, SHF_ALLOC, 0, note_at, note.size(), 0, 0, 4, 0};
    // The file ends exactly where the section table ends.
    std::string file(header.e_shoff + sizeof sections, '\0');
    std::memcpy(file.data(), &header, sizeof header);
    std::memcpy(file.data() + names_at, names.data(), names.size());
    std::memcpy(file.data() + note_at, note.data(), note.size());
    std::memcpy(file.data() + header.e_shoff, sections, sizeof sections);
    return file;
}

// Cut at every length and every byte overwritten with a few values: never a crash, and an error
// whenever the file was cut.
TEST_F(VersionInfoTest, DamagedFilesGiveErrorsNotCrashes) {
    // The 24 bytes include the literal's closing NUL. "Odd" has no '=', and the check on Key shows
    // that such an entry does not stop later entries from being read.
    const std::string good = small_elf_with_note(std::string("ProductName=x\0Odd\0Key=v", 24));
    const TVersionInfo info = read_version_info(write(good));
    ASSERT_EQ(info.error, 0);
    EXPECT_EQ(info.values.at("ProductName"), "x");
    EXPECT_EQ(info.values.at("Key"), "v");
    // Every proper prefix, down to the empty file, must be reported as an error.
    for (size_t length = 0; length < good.size(); ++length) {
        EXPECT_NE(read_version_info(write(good.substr(0, length))).error, 0) << length;
    }
    for (size_t at = 0; at < good.size(); ++at) {
        for (const char value : {'\x00', '\x80', '\xFF'}) {
            std::string damaged = good;
            damaged[at] = value;
            // The result is not checked here; the test only requires that every damaged file
            // returns rather than crashes.
            read_version_info(write(damaged));
        }
    }
}

TEST_F(VersionInfoTest, FileOfAFunctionIsTheFileItWasLoadedFrom) {
    // InitializePrinter is expected to live in the test executable. canonical resolves both sides,
    // so symlinks such as /proc/self/exe compare equal.
    EXPECT_EQ(fs::canonical(file_of_function(reinterpret_cast<const void*>(&InitializePrinter))),
              fs::canonical("/proc/self/exe"));
    EXPECT_EQ(file_of_function(nullptr), "");
}

}  // namespace
