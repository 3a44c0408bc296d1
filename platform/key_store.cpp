#include "platform/key_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/ini.h"
#include "platform/regular_file.h"

namespace {

constexpr const char* DWORD_PREFIX = "dword:";
constexpr std::size_t DWORD_DIGITS = 8;

// How long a writer waits for another program's read-modify-write of the same file.
constexpr auto LOCK_WAIT = std::chrono::seconds(5);
// The lock is polled every 5 ms, at most 1000 times over LOCK_WAIT.
constexpr auto LOCK_RETRY = std::chrono::milliseconds(5);

std::string environment(const char* name) {
    // secure_getenv returns null in set-user-ID and similar processes, so such a process falls
    // back to the default path. An unset variable and an empty one are treated alike.
    const char* value = ::secure_getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "dword:" followed by one to eight hex digits; anything else is a value of another type.
std::optional<uint32_t> parse_dword(const std::string& text) {
    const std::string prefix = DWORD_PREFIX;
    // The prefix must be lower-case, and one to eight digits must follow. Eight digits at most
    // means the shifts never overflow: "dword:ff" gives 255, and "dword:" or nine digits give
    // nothing.
    if (text.size() <= prefix.size() || text.size() > prefix.size() + DWORD_DIGITS ||
        text.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

std::string format_dword(uint32_t value) {
    char text[DWORD_DIGITS + 1];
    // The result is always eight lower-case digits: 255 becomes "dword:000000ff".
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return std::string(DWORD_PREFIX) + text;
}

// An exclusive lock on "<file>.lock" beside the store (the store itself is replaced by renames,
// so its own lock would not carry over), held for the life of the object.
class TStoreLock {
public:
    explicit TStoreLock(const std::string& store) {
        std::string path = store;
        // Links are resolved so the lock sits beside the file that write_file_atomic actually
        // replaces. If resolving fails, the lock stays unheld.
        if (!resolve_links(path)) {
            return;
        }
        // An open failure leaves fd_ negative, so the loop never runs and held() is false.
        fd_ = open_regular(path + ".lock", O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
        const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
        while (fd_ >= 0 && !held_ && std::chrono::steady_clock::now() < deadline) {
            held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
            if (!held_) {
                std::this_thread::sleep_for(LOCK_RETRY);
            }
        }
    }
    // Closing the descriptor releases the flock.
    ~TStoreLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;

    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace

std::string key_store_path() {
    const std::string named = environment(KEY_STORE_ENV);
    if (!named.empty()) {
        return named;
    }
    std::string config = environment("XDG_CONFIG_HOME");
    if (config.empty()) {
        config = environment("HOME") + "/.config";
    }
    return config + "/quorlan/registry.ini";
}

// The read takes no lock; the rename in flush() means a reader sees either the old file or the new
// one. A missing store, key or name gives nothing, as does a value that is not a dword.
std::optional<uint32_t> key_store_read_integer(const std::string& key, const std::string& name) {
    TIniFile file(key_store_path());
    if (!file.load()) {
        return std::nullopt;
    }
    const std::optional<std::string> text = file.read(key, name);
    return text ? parse_dword(*text) : std::nullopt;
}

bool key_store_write_integer(const std::string& key, const std::string& name, uint32_t value) {
    const std::string path = key_store_path();
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        // Errors go into ec and are not checked; a folder that cannot be made shows up later as a
        // failed flush().
        std::filesystem::create_directories(folder, ec);
    }
    // The lock is taken before load(), so no other writer's change can land between reading the
    // file and replacing it.
    const TStoreLock lock(path);
    TIniFile file(path);
    if (!lock.held() || !file.load()) {
        return false;
    }
    file.write(key, name, format_dword(value));
    return file.flush();
}
