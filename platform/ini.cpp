/*
 * Keeps an INI file as a vector of its text lines and answers every query by parsing those lines
 * again, so lines the caller never touches survive byte for byte. load() splits the file into
 * lines_. read, write, keys and sections find headers and keys with section_name and key_line.
 * write_all merges another file in one pass through a per-section index. flush() joins the lines
 * with text() and hands them to write_file_atomic. write and write_all set dirty_; clear() (and so
 * load()) and a successful flush clear it.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "platform/regular_file.h"

namespace {

// Every byte from 0 to 32 counts as blank, so tabs, CR and NUL are trimmed too. The unsigned cast
// keeps bytes above 127, such as UTF-8, from turning negative and being taken for blanks.
bool is_space(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// An all-blank string gives an empty result, because begin reaches end and substr(end, 0) is
// empty.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) {
        ++begin;
    }
    while (end > begin && is_space(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Only ASCII letters fold, so names with other bytes must match exactly.
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) {
            return false;
        }
    }
    return true;
}

// The name inside "[...]", or nothing when the line is not a section header.
std::optional<std::string> section_name(const std::string& line) {
    const std::string t = trimmed(line);
    if (t.empty() || t.front() != '[') {
        return std::nullopt;
    }
    // The first ']' ends the name and anything after it is ignored: "[a]b]" gives "a", and "[]"
    // gives an empty name.
    const std::size_t close = t.find(']');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    return trimmed(t.substr(1, close - 1));
}

struct TKeyLine {
    std::string key;
    std::string value;
};

std::optional<TKeyLine> key_line(const std::string& line) {
    const std::string t = trimmed(line);
    // A line starting with '[' but lacking ']' is neither a header nor a key, so it is kept but
    // never read.
    if (t.empty() || t.front() == ';' || t.front() == '[') {
        return std::nullopt;
    }
    // Splitting at the first '=' lets values contain '=': " a = b=c " gives key "a" and value
    // "b=c". "=x" is still a key line, with an empty key.
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) {
        return std::nullopt;
    }
    return TKeyLine{trimmed(t.substr(0, eq)), trimmed(t.substr(eq + 1))};
}

struct TRange {
    std::size_t header;  // index of the "[...]" line
    std::size_t end;     // one past the section's last line
};

// The range stops at the next header of any name, so a later repeat of the same section is never
// searched. For "[A]", "x=1", "[b]", section "a" gives header 0 and end 2.
std::optional<TRange> find_section(const std::vector<std::string>& lines,
                                   const std::string& section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = section_name(lines[i]);
        if (name && same_name(*name, section)) {
            std::size_t end = i + 1;
            while (end < lines.size() && !section_name(lines[end])) {
                ++end;
            }
            return TRange{i, end};
        }
    }
    return std::nullopt;
}

// Line breaks inside a name or value would split it into lines of their own.
std::string one_line(const std::string& text) {
    // Other control characters are kept, since they cannot break a line.
    std::string out = text;
    for (char& c : out) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return out;
}

// A read interrupted by a signal is retried. The total is checked after each append, so at most
// one 64 KiB buffer beyond INI_MAX_FILE_BYTES is ever held.
bool read_all(int fd, std::string& data) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > INI_MAX_FILE_BYTES) {
            return false;
        }
    }
}

// Partial writes are resumed from `done`. A write of zero bytes counts as failure, so the loop
// cannot spin.
bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Permission bits, owner and group of the file being replaced (as far as this process may give
// them), or 0666 less the umask for a new file.
bool take_over_attributes(int fd, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // The umask can only be read by setting it, so it is set to 0 and put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return ::fchmod(fd, 0666 & ~mask) == 0;
    }
    // A file this process cannot give the owner (or the group) to keeps the writer's.
    [[maybe_unused]] const bool kept = ::fchown(fd, st.st_uid, st.st_gid) == 0 ||
                                       ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
    // The mask keeps the permission, set-ID and sticky bits and drops the file-type bits. fchmod
    // runs after fchown because a change of owner can clear the set-ID bits.
    return ::fchmod(fd, st.st_mode & 07777) == 0;
}

// Used as the key of the index maps, so a map lookup matches what same_name would.
std::string upper_name(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        c = ascii_upper(c);
    }
    return out;
}

// The first section of one name: its header, where a new key goes (after its last value) and
// the first line of each key, in file order.
struct TSectionIndex {
    // Spelled as in the section's first header.
    std::string name;
    // Starts one past the header and moves to one past every key line of the section, including
    // empty and repeated keys, just as write() chooses its insertion point.
    std::size_t insert_at = 0;
    // Lists only the first line of each non-empty key, so write_all copies what read() would
    // return.
    std::vector<std::size_t> key_lines;
    std::unordered_map<std::string, std::size_t> keys;  // upper-case key -> line
};

// Every section name once (its first section) in file order, built in one pass; `position`
// finds a section by its upper-case name.
struct TFileIndex {
    std::vector<TSectionIndex> sections;
    std::unordered_map<std::string, std::size_t> position;
};

// Lines before the first header belong to no section. A repeated header sets current to null, so
// its keys are skipped, matching find_section, which only sees the first section.
TFileIndex index_sections(const std::vector<std::string>& lines) {
    TFileIndex index;
    TSectionIndex* current = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = section_name(lines[i])) {
            // emplace leaves an existing name in place; a new name maps to the index its section
            // is about to take.
            const auto [at, added] =
                index.position.emplace(upper_name(*name), index.sections.size());
            current = nullptr;
            if (added) {
                index.sections.push_back(TSectionIndex{*name, i + 1, {}, {}});
                // push_back may move the vector, but current is reset above and re-pointed at
                // back() after each push, so a stale pointer is never used.
                current = &index.sections.back();
            }
            continue;
        }
        const auto kv = current != nullptr ? key_line(lines[i]) : std::nullopt;
        if (!kv) {
            continue;
        }
        current->insert_at = i + 1;
        // Empty keys are never indexed. A repeated key keeps its first line, while insert_at still
        // moves past it.
        if (!kv->key.empty() && current->keys.emplace(upper_name(kv->key), i).second) {
            current->key_lines.push_back(i);
        }
    }
    return index;
}

}  // namespace

bool TIniFile::load() {
    // Clearing first means any failure leaves empty, clean contents.
    clear();
    const int fd = open_regular(path_, O_RDONLY);
    if (fd < 0) {
        // A missing file loads as empty and succeeds; any other open failure returns false.
        return errno == ENOENT;
    }
    std::string data;
    const bool ok = read_all(fd, data);
    ::close(fd);
    if (!ok) {
        return false;
    }
    // Each '\n' ends a line, and a last line without one is kept. "a\nb\n" gives "a", "b", "a\n\n"
    // gives "a", "", and an empty file gives no lines.
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos) {
            end = data.size();
        }
        std::string line = data.substr(start, end - start);
        // A CR at the end of a line is dropped, so CRLF files load like LF files; text() writes
        // them back with LF alone.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines_.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

void TIniFile::clear() {
    lines_.clear();
    dirty_ = false;
}

std::optional<std::string> TIniFile::read(const std::string& section,
                                          const std::string& key) const {
    const auto range = find_section(lines_, section);
    if (!range) {
        return std::nullopt;
    }
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        const auto kv = key_line(lines_[i]);
        if (kv && same_name(kv->key, key)) {
            return kv->value;
        }
    }
    return std::nullopt;
}

void TIniFile::write(const std::string& section, const std::string& key, const std::string& value) {
    // Only the key is trimmed here. Leading and trailing blanks in the value are stored but
    // dropped by key_line when the line is read back.
    const std::string entry = one_line(trimmed(key)) + "=" + one_line(value);
    // The file counts as changed even when the value is the same as before.
    dirty_ = true;
    const auto range = find_section(lines_, section);
    if (!range) {
        // A blank line separates the new section from a non-blank last line; an empty file gets
        // none.
        if (!lines_.empty() && !trimmed(lines_.back()).empty()) {
            lines_.emplace_back();
        }
        lines_.push_back("[" + one_line(trimmed(section)) + "]");
        lines_.push_back(entry);
        return;
    }
    // The new key goes after the last key line, or straight after the header, so trailing comments
    // and blank lines stay below it. For "[a]", "x=1", "", "[b]", key y lands at 2, before the
    // blank line.
    std::size_t insert_at = range->header + 1;
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        const auto kv = key_line(lines_[i]);
        if (!kv) {
            continue;
        }
        if (same_name(kv->key, key)) {
            lines_[i] = entry;
            return;
        }
        insert_at = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
}

// Both files are indexed once. Replaced keys are overwritten in place, which shifts no index. New
// keys of existing sections are grouped by insertion point, with one extra slot for the end of the
// file. New sections collect in `appended`, and one merge pass then rebuilds lines_, keeping the
// work linear.
void TIniFile::write_all(const TIniFile& source) {
    const TFileIndex from = index_sections(source.lines_);
    const TFileIndex to = index_sections(lines_);
    std::vector<std::vector<std::string>> inserted(lines_.size() + 1);
    std::vector<std::string> appended;
    // As in write(), the first new section gets a blank line only after a non-blank last line;
    // every later new section gets one.
    bool blank_first = !lines_.empty() && !trimmed(lines_.back()).empty();
    for (const TSectionIndex& section : from.sections) {
        // A section with no keys adds nothing and leaves the file clean, as no write() call would
        // be made for it.
        if (section.key_lines.empty()) {
            continue;
        }
        dirty_ = true;
        const auto found = to.position.find(upper_name(section.name));
        if (found == to.position.end()) {
            if (blank_first) {
                appended.emplace_back();
            }
            appended.push_back("[" + one_line(trimmed(section.name)) + "]");
            blank_first = true;
        }
        for (const std::size_t line : section.key_lines) {
            // The dereference holds because key_lines lists only lines key_line accepted.
            const TKeyLine kv = *key_line(source.lines_[line]);
            const std::string value = one_line(kv.value);
            if (found == to.position.end()) {
                appended.push_back(one_line(kv.key) + "=" + value);
                continue;
            }
            const TSectionIndex& target = to.sections[found->second];
            const auto existing = target.keys.find(upper_name(kv.key));
            if (existing != target.keys.end()) {
                lines_[existing->second] = one_line(kv.key) + "=" + value;
            } else {
                // New keys sharing a section keep source order in one slot. They cannot repeat,
                // because key_lines holds each key once.
                inserted[target.insert_at].push_back(one_line(kv.key) + "=" + value);
            }
        }
    }
    std::vector<std::string> merged;
    merged.reserve(lines_.size() + appended.size());
    // Slot i is emitted before original line i, and slot lines_.size() after the last line.
    for (std::size_t i = 0; i <= lines_.size(); ++i) {
        std::move(inserted[i].begin(), inserted[i].end(), std::back_inserter(merged));
        if (i < lines_.size()) {
            merged.push_back(std::move(lines_[i]));
        }
    }
    std::move(appended.begin(), appended.end(), std::back_inserter(merged));
    lines_ = std::move(merged);
}

std::vector<std::string> TIniFile::sections() const {
    std::vector<std::string> names;
    for (const auto& line : lines_) {
        const auto name = section_name(line);
        if (!name) {
            continue;
        }
        bool seen = false;
        // Names are compared pairwise against those already kept, and the first spelling of a name
        // wins.
        for (const auto& n : names) {
            seen = seen || same_name(n, *name);
        }
        if (!seen) {
            names.push_back(*name);
        }
    }
    return names;
}

std::vector<std::string> TIniFile::keys(const std::string& section) const {
    std::vector<std::string> names;
    const auto range = find_section(lines_, section);
    if (!range) {
        return names;
    }
    // Only the first section of that name is listed; empty keys are skipped.
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        const auto kv = key_line(lines_[i]);
        if (!kv || kv->key.empty()) {
            continue;
        }
        bool seen = false;
        for (const auto& n : names) {
            seen = seen || same_name(n, kv->key);
        }
        if (!seen) {
            names.push_back(kv->key);
        }
    }
    return names;
}

std::string TIniFile::text() const {
    std::string out;
    for (const auto& line : lines_) {
        // Every line, the last included, ends with '\n'.
        out += line;
        out += '\n';
    }
    return out;
}

bool TIniFile::flush() {
    if (!dirty_) {
        return true;
    }
    // On failure dirty_ stays set, so a later flush() tries again.
    if (!write_file_atomic(path_, text())) {
        return false;
    }
    dirty_ = false;
    return true;
}

bool write_file_atomic(const std::string& name, const std::string& data) {
    std::string path = name;
    if (!resolve_links(path) || !replaceable(path)) {
        return false;
    }
    // The temporary name comes from the resolved path, so it sits beside the real file and the
    // rename stays in one folder. For "cfg/app.ini" it is "cfg/.app.ini.XXXXXX"; for "app.ini" it
    // is ".app.ini.XXXXXX" in the working folder.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Data and attributes are set and synced before the rename, so the name never shows a partial
    // file.
    bool ok = write_all(fd, data) && take_over_attributes(fd, path) && ::fsync(fd) == 0;
    // close() runs and is checked even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    // The target is checked again just before the rename. On any failure the temporary file is
    // removed.
    ok = ok && replaceable(path) && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}
