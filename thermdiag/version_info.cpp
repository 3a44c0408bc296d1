/*
 * Reads the version texts kept in an ELF note. TFileReader serves bounds-checked reads,
 * read_note_section() uses the ELF64 header, section table and name table to find the section
 * named VERSION_NOTE_SECTION, and parse_notes() finds the note of type VERSION_NOTE_TYPE with
 * owner VERSION_NOTE_OWNER. parse_values() then splits its Key=Value texts into a map. Failures
 * end as errno-style codes in TVersionInfo.error, which version_value() passes on.
 */
#include "thermdiag/version_info.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "thermdiag/version_note.h"

namespace {

// Bounds on what is read: a section-name table and the note section are small in any real file.
constexpr uint64_t MAX_SECTION_COUNT = 65535;
constexpr uint64_t MAX_NAME_TABLE_SIZE = 1 << 20;
constexpr uint64_t MAX_NOTE_SECTION_SIZE = 64 * 1024;

// An open file with bounded, checked reads at given offsets.
class TFileReader {
public:
    explicit TFileReader(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        struct stat status {};
        // error_ holds the first failure and is never reset, so every later read_at() fails with
        // that code; a non-regular file is reported as ENOEXEC.
        if (fd_ < 0) {
            error_ = errno;
        } else if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
            error_ = ENOEXEC;
        } else {
            size_ = static_cast<uint64_t>(status.st_size);
        }
    }
    ~TFileReader() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    int error() const { return error_; }
    // Reads `size` bytes at `offset`; false (with ENOEXEC) when they lie outside the file.
    bool read_at(uint64_t offset, uint64_t size, void* destination) {
        // Written as size > size_ - offset so that offset + size cannot wrap; offset is tested
        // first, so the subtraction cannot wrap either.
        if (error_ != 0 || offset > size_ || size > size_ - offset) {
            error_ = error_ != 0 ? error_ : ENOEXEC;
            return false;
        }
        auto* bytes = static_cast<uint8_t*>(destination);
        for (uint64_t done = 0; done < size;) {
            const ssize_t got =
                pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
            if (got <= 0) {
                // A zero-byte read means the file is now shorter than fstat said; it is reported
                // as ENOEXEC like any out-of-range read.
                error_ = got < 0 ? errno : ENOEXEC;
                return false;
            }
            done += static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    int fd_ = -1;
    int error_ = 0;
    uint64_t size_ = 0;
};

bool is_elf64_little_endian(const Elf64_Ehdr& header) {
    // e_shentsize must match Elf64_Shdr so the section table reads straight into an array, and
    // e_shstrndx < e_shnum keeps the name-table index inside it.
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
           header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shnum <= MAX_SECTION_COUNT &&
           header.e_shstrndx < header.e_shnum;
}

// The name at `offset` in the section-name table; empty when it does not end inside the table.
std::string_view section_name(const std::vector<char>& names, uint64_t offset) {
    if (offset >= names.size()) {
        return {};
    }
    const char* start = names.data() + offset;
    // memchr stops at the table's end, so a name with no NUL before it gives an empty view instead
    // of reading past the table.
    const void* end = std::memchr(start, '\0', names.size() - offset);
    return end == nullptr ? std::string_view()
                          : std::string_view(start, static_cast<const char*>(end) - start);
}

// Reads the contents of the version note section; 0, or the error number.
int read_note_section(TFileReader& file, std::vector<uint8_t>& contents) {
    Elf64_Ehdr header{};
    if (!file.read_at(0, sizeof header, &header)) {
        return file.error();
    }
    if (!is_elf64_little_endian(header)) {
        return ENOEXEC;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    const Elf64_Shdr* name_table = nullptr;
    std::vector<char> names;
    // When the section table cannot be read, name_table stays null and the check below returns the
    // reader's error.
    if (file.read_at(header.e_shoff, sections.size() * sizeof(Elf64_Shdr), sections.data())) {
        name_table = &sections[header.e_shstrndx];
        if (name_table->sh_size > MAX_NAME_TABLE_SIZE) {
            return ENOEXEC;
        }
        names.resize(name_table->sh_size);
    }
    if (name_table == nullptr || !file.read_at(name_table->sh_offset, names.size(), names.data())) {
        return file.error();
    }
    for (const Elf64_Shdr& section : sections) {
        // The first section with this name, file contents and at most 64 KiB is read; a same-named
        // one that is too large or SHT_NOBITS is skipped, and none found gives ENODATA.
        if (section_name(names, section.sh_name) == VERSION_NOTE_SECTION &&
            section.sh_type != SHT_NOBITS && section.sh_size <= MAX_NOTE_SECTION_SIZE) {
            contents.resize(section.sh_size);
            return file.read_at(section.sh_offset, contents.size(), contents.data()) ? 0
                                                                                     : file.error();
        }
    }
    return ENODATA;
}

uint64_t padded(uint64_t size) {
    // Note names and descriptions advance in 4-byte steps: 5 becomes 8, 8 stays 8.
    return (size + 3) / 4 * 4;
}

// Splits a note description of NUL-ended "Key=Value" texts into the map.
void parse_values(std::string_view description, std::map<std::string, std::string>& values) {
    while (!description.empty()) {
        const size_t end = description.find('\0');
        const std::string_view entry = description.substr(0, end);
        const size_t equals = entry.find('=');
        if (equals != std::string_view::npos) {
            // The key ends at the first '=', so "B=x=y" stores B as "x=y"; a repeated key
            // overwrites, and entries without '=' are skipped.
            values[std::string(entry.substr(0, equals))] = std::string(entry.substr(equals + 1));
        }
        description =
            end == std::string_view::npos ? std::string_view() : description.substr(end + 1);
    }
}

// Finds our note among the notes of the section; false when none is there.
bool parse_notes(const std::vector<uint8_t>& section, std::map<std::string, std::string>& values) {
    // The view spans sizeof(VERSION_NOTE_OWNER) bytes, so a note matches only when n_namesz equals
    // that size exactly.
    constexpr std::string_view OWNER(VERSION_NOTE_OWNER, sizeof(VERSION_NOTE_OWNER));
    for (uint64_t at = 0; section.size() - at >= sizeof(Elf64_Nhdr);) {
        Elf64_Nhdr note{};
        std::memcpy(&note, section.data() + at, sizeof note);
        at += sizeof note;
        const uint64_t name_size = padded(note.n_namesz);
        const uint64_t description_size = padded(note.n_descsz);
        // Both sizes are tested by subtraction against what remains, so nothing wraps; one
        // malformed note ends the search with false.
        if (name_size > section.size() - at || description_size > section.size() - at - name_size) {
            return false;
        }
        const auto* text = reinterpret_cast<const char*>(section.data() + at);
        if (note.n_type == VERSION_NOTE_TYPE && std::string_view(text, note.n_namesz) == OWNER) {
            parse_values(std::string_view(text + name_size, note.n_descsz), values);
            return true;
        }
        at += name_size + description_size;
    }
    return false;
}

}  // namespace

TVersionInfo read_version_info(const std::string& path) {
    TVersionInfo info;
    TFileReader file(path);
    std::vector<uint8_t> section;
    info.error = read_note_section(file, section);
    if (info.error == 0 && !parse_notes(section, info.values)) {
        info.error = ENODATA;
    }
    return info;
}

std::string version_value(const TVersionInfo& info, const std::string& key, int* error) {
    const auto found = info.values.find(key);
    if (info.error == 0 && found != info.values.end() && !found->second.empty()) {
        return found->second;
    }
    *error = info.error != 0 ? info.error : ENOENT;
    return {};
}

std::string file_of_function(const void* function) {
    Dl_info where{};
    // Empty when dladdr() finds no loaded object holding the address or no file name for it.
    if (dladdr(function, &where) == 0 || where.dli_fname == nullptr) {
        return {};
    }
    return where.dli_fname;
}
