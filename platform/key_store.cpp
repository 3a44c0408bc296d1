#include "platform/key_store.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/ini.h"

namespace {

constexpr const char* DWORD_PREFIX = "dword:";
constexpr std::size_t DWORD_DIGITS = 8;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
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
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return std::string(DWORD_PREFIX) + text;
}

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
        std::filesystem::create_directories(folder, ec);
    }
    TIniFile file(path);
    if (!file.load()) {
        return false;
    }
    file.write(key, name, format_dword(value));
    return file.flush();
}
