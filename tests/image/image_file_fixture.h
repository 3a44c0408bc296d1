// A private temporary folder for the files a test writes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class TTempFolder {
public:
    // The process id plus a per-process counter gives each folder in a run a distinct name.
    TTempFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("image_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    // The error_code overload keeps cleanup from throwing out of the destructor.
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    // Writes bytes unchanged and returns the full path for the loader to open.
    std::string write(const std::string& name, const std::string& content) const {
        const auto file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out << content;
        return file.string();
    }
    // Only builds the path; nothing is created, so it also names missing files.
    std::string path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
    static inline int counter_ = 0;
};
