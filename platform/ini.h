// INI files: "[section]" lines start a section, "key=value" lines hold values.
//
// Contract:
// - Section and key names are compared without regard to case (ASCII); names and values are
//   trimmed of blanks and control characters around them. The first matching section and the
//   first matching key in it win, as readers of such files expect.
// - Every line the caller does not change is kept as it was: comments, blank lines, lines that
//   are neither sections nor values, other keys and their order. A changed key keeps its place
//   and is written in the spelling the caller gives; a new key goes after the last value of its
//   section; a new section goes at the end.
// - load() reads the whole file. A missing file is an empty file (success). A name that is not a
//   regular file (a FIFO, a device, a folder) is refused without waiting for a writer. The reader
//   is safe on any bytes: binary data, NUL bytes, lines of any length, CR/LF or LF line ends. A
//   file larger than INI_MAX_FILE_BYTES is refused (load() fails and the contents stay empty).
// - write() changes memory only; a CR or LF in a name or value becomes a blank, since it would
//   split the entry into lines of its own. flush() puts pending changes on disk by writing a
//   temporary file in the same folder and renaming it over the original, so a crash leaves either
//   the old or the new file, never half of one. flush() with nothing pending does nothing and
//   succeeds.
// - Not thread-safe; one object per file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

constexpr std::size_t INI_MAX_FILE_BYTES = 16 * 1024 * 1024;

class TIniFile {
public:
    explicit TIniFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Replaces the contents with the file on disk; pending changes are dropped.
    bool load();
    // Empties the contents without touching the disk.
    void clear();

    std::optional<std::string> read(const std::string& section, const std::string& key) const;
    void write(const std::string& section, const std::string& key, const std::string& value);
    // write() of every key of every section of `source` (the first section of each name, the
    // first line of each key), in its order, with the same result as those calls one by one, in
    // time linear in the two files' lines.
    void write_all(const TIniFile& source);

    // Names in file order, as written in the file; duplicates (by case-insensitive name) once.
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(const std::string& section) const;

    bool dirty() const { return dirty_; }
    bool flush();

    // The whole text as flush() would write it.
    std::string text() const;

private:
    std::string path_;
    std::vector<std::string> lines_;
    bool dirty_ = false;
};

// Writes data to path atomically: a temporary file in the same folder, synced, then renamed over
// path. The new file keeps the permissions, owner and group of the file it replaces. A path that
// is a symbolic link is followed, and the file it leads to is replaced beside itself (the link
// stays); something that is not a regular file under the name is refused, never renamed over.
bool write_file_atomic(const std::string& path, const std::string& data);
