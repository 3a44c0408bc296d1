// File search by wildcard in one folder.
//
// Contract:
// - The mask is a file name pattern: "*" any run of characters, "?" one character; letters match
//   without regard to case. Only regular files match (not folders); the search does not descend.
// - Results come sorted by name; a folder that cannot be read gives an empty list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TFoundFile {
    std::string name;         // file name only
    std::string path;         // folder + "/" + name
    int64_t modified_ns = 0;  // last modification, nanoseconds since the epoch
    uint64_t size = 0;
};

std::vector<TFoundFile> find_files(const std::string& dir, const std::string& mask);
// The most recently modified match (ties: the greatest name), if any.
std::optional<TFoundFile> find_newest_file(const std::string& dir, const std::string& mask);
