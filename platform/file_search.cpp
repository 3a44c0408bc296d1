/*
 * Lists the regular files of one folder whose names match a case-insensitive wildcard mask, using
 * fnmatch, then sorts them by name; find_newest_file picks from that sorted list.
 */
#include "platform/file_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

// "*" and "?" are the only wildcards; everything else matches itself.
std::string glob_pattern(const std::string& mask) {
    std::string out;
    for (char c : mask) {
        // Escapes the characters fnmatch would read as a bracket set or an escape, so "a[1].hex"
        // becomes "a\[1\].hex" and matches only itself.
        if (c == '[' || c == ']' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

struct TDirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::vector<TFoundFile> find_files(const std::string& dir, const std::string& mask) {
    std::vector<TFoundFile> found;
    std::unique_ptr<DIR, TDirCloser> d(::opendir(dir.empty() ? "." : dir.c_str()));
    if (!d) {
        return found;
    }
    const std::string pattern = glob_pattern(mask);
    while (const dirent* entry = ::readdir(d.get())) {
        const std::string name = entry->d_name;
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) {
            continue;
        }
        TFoundFile file;
        file.name = name;
        file.path = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        // stat follows links, so a link to a regular file is listed; folders and entries that
        // cannot be read are skipped.
        if (::stat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        file.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                           static_cast<int64_t>(st.st_mtim.tv_nsec);
        file.size = static_cast<uint64_t>(st.st_size);
        found.push_back(std::move(file));
    }
    // Names compare byte by byte, so upper case sorts before lower case.
    std::sort(found.begin(), found.end(),
              [](const TFoundFile& a, const TFoundFile& b) { return a.name < b.name; });
    return found;
}

std::optional<TFoundFile> find_newest_file(const std::string& dir, const std::string& mask) {
    const auto found = find_files(dir, mask);
    if (found.empty()) {
        return std::nullopt;
    }
    // Sorted by name, so the last of equally new files has the greatest name.
    auto newest = found.begin();
    for (auto it = found.begin(); it != found.end(); ++it) {
        // Using >= lets a later entry, which has the greater name, win a tie.
        if (it->modified_ns >= newest->modified_ns) {
            newest = it;
        }
    }
    return *newest;
}
