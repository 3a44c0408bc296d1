// A scratch file for targets whose parser reads from disk: one per process, rewritten with each
// input, removed at exit. It lives in TMPDIR when that is set, else in /dev/shm when there is one:
// rewriting a file on a disk file system can wait for the disk at every input (ext4 writes out a
// file truncated and rewritten), which made file-reading targets a hundred times slower.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// The folder for a target's scratch files: TMPDIR when that is set, else /dev/shm when there is
// one.
inline std::filesystem::path fuzz_scratch_folder() {
    std::error_code error;
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", error)) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
}

class TFuzzFile {
public:
    explicit TFuzzFile(const std::string& name)
        : path_(fuzz_scratch_folder() /
                ("vantrel_fuzz_" + std::to_string(::getpid()) + "_" + name)) {}
    ~TFuzzFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TFuzzFile(const TFuzzFile&) = delete;
    TFuzzFile& operator=(const TFuzzFile&) = delete;

    // Replaces the file's contents with the input and answers its name.
    std::string write(const uint8_t* data, size_t size) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path_.string();
    }

private:
    std::filesystem::path path_;
};
