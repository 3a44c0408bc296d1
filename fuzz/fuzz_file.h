// A scratch file for targets whose parser reads from disk: one per process, rewritten with each
// input, removed at exit.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

class TFuzzFile {
public:
    explicit TFuzzFile(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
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
