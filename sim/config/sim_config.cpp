/*
 * Loads the simulator configuration from an INI file named by an environment variable, or keeps
 * defaults when none is named. A TConfigReader reads one key at a time into a field: an absent key
 * leaves the field untouched, and only the first error is recorded. read_target, read_flash and
 * read_pod group the keys by section, and some ranges depend on keys read earlier, so ram_size
 * comes before ram_stuck_bits and pages before the paged-flash lists. The caller's config receives
 * the loaded values only when every key parsed; otherwise it gets defaults and an error text.
 */
#include "sim/config/sim_config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/ini.h"
#include "sim/mpc5xx/flash.h"
#include "sim/mpc5xx/paged_flash.h"

namespace {

// Bounds for the target keys; ram_size must also be a multiple of 4, which is tested only after
// all keys are read.
constexpr uint64_t MIN_CLOCK_HZ = 1'000'000;
constexpr uint64_t MAX_CLOCK_HZ = 200'000'000;
constexpr uint32_t MIN_RAM_SIZE = 0x400;
constexpr uint32_t MAX_RAM_SIZE = 0x10'0000;

// Reads the keys of one file, collecting the first error.
class TConfigReader {
public:
    // Keeps a reference to the INI file, which must outlive the reader.
    explicit TConfigReader(const TIniFile& ini) : ini_(ini) {}

    const std::string& error() const { return error_; }
    bool has(const char* section, const char* key) const {
        return ini_.read(section, key).has_value();
    }

    // A bad or out-of-range value records an error and leaves out unchanged, so later keys still
    // read normally.
    void number(const char* section, const char* key, uint64_t min, uint64_t max, uint64_t& out) {
        auto text = ini_.read(section, key);
        if (!text) {
            return;
        }
        auto value = parse_number(*text);
        if (!value || *value < min || *value > max) {
            fail(section, key,
                 "a number from " + std::to_string(min) + " to " + std::to_string(max));
            return;
        }
        out = *value;
    }

    // Routes the current value through the 64-bit reader so an absent key keeps it; the narrowing
    // cast is exact whenever max fits in 32 bits.
    void number32(const char* section, const char* key, uint64_t min, uint64_t max, uint32_t& out) {
        uint64_t value = out;
        number(section, key, min, max, value);
        out = static_cast<uint32_t>(value);
    }

    // Case is folded first, so "Yes" and "TRUE" are accepted; any other text, including an empty
    // value, is an error.
    void flag(const char* section, const char* key, bool& out) {
        auto text = lower_case(ini_.read(section, key));
        if (!text) {
            return;
        }
        if (*text == "1" || *text == "yes" || *text == "true") {
            out = true;
        } else if (*text == "0" || *text == "no" || *text == "false") {
            out = false;
        } else {
            fail(section, key, "0 or 1");
        }
    }

    // Matches the lower-cased kind against four names; no match records an error and keeps out
    // unchanged.
    void interface(TSimInterface& out) {
        auto text = lower_case(ini_.read("interface", "kind"));
        if (!text) {
            return;
        }
        const std::pair<const char*, TSimInterface> kinds[] = {
            {"parallel", TSimInterface::PARALLEL},
            {"pci", TSimInterface::PCI},
            {"pod", TSimInterface::POD},
            {"none", TSimInterface::NONE}};
        for (const auto& [name, kind] : kinds) {
            if (*text == name) {
                out = kind;
                return;
            }
        }
        fail("interface", "kind", "parallel, pci, pod or none");
    }

    // Entries are appended to whatever out already holds, and on a bad entry those before it stay
    // appended. The limit is exclusive, e.g. limit 8 accepts 0 to 7.
    void number_list(const char* section, const char* key, uint32_t limit,
                     std::vector<uint32_t>& out) {
        auto text = ini_.read(section, key);
        if (!text) {
            return;
        }
        for (const std::string& item : split(*text)) {
            auto value = parse_number(item);
            if (!value || *value >= limit) {
                fail(section, key, "numbers below " + std::to_string(limit));
                return;
            }
            out.push_back(static_cast<uint32_t>(*value));
        }
    }

    // Offsets here are relative to the array start, so any offset below space is accepted.
    void stuck_bits(const char* section, uint32_t space, std::vector<TStuckBits>& out) {
        stuck_bits(section, "stuck_bits", 0, space, out);
    }

    // offset:mask:value entries with offsets in first .. first + space - 1.
    void stuck_bits(const char* section, const char* key, uint32_t first, uint32_t space,
                    std::vector<TStuckBits>& out) {
        auto text = ini_.read(section, key);
        if (!text) {
            return;
        }
        for (const std::string& item : split(*text)) {
            auto fault = parse_stuck(item);
            // Tested as a difference from first, so it cannot wrap even when first is near the top
            // of the 32-bit range; e.g. first 0x1000 and space 0x400 accept offsets 0x1000 to
            // 0x13FF.
            if (!fault || fault->offset < first || fault->offset - first >= space) {
                fail(section, key, "offset:mask:value entries inside the array");
                return;
            }
            out.push_back(*fault);
        }
    }

    // register:mask:value entries: a register 0..31, a non-zero 32-bit mask, a value 0 or 1.
    void gpr_stuck_bits(std::vector<TGprStuckBits>& out) {
        auto text = ini_.read("target", "gpr_stuck_bits");
        if (!text) {
            return;
        }
        for (const std::string& item : split(*text)) {
            // split_fields always gives at least one field; any count other than three leaves all
            // three values empty, so the entry fails.
            const std::vector<std::string> fields = split_fields(item);
            std::optional<uint64_t> values[3];
            for (size_t i = 0; i < 3 && fields.size() == 3; ++i) {
                values[i] = parse_number(fields[i]);
            }
            if (!values[0] || !values[1] || !values[2] || *values[0] > 31 || *values[1] == 0 ||
                *values[1] > UINT32_MAX || *values[2] > 1) {
                fail("target", "gpr_stuck_bits", "register:mask:value entries");
                return;
            }
            out.push_back({static_cast<uint32_t>(*values[0]), static_cast<uint32_t>(*values[1]),
                           *values[2] == 1});
        }
    }

    // Any text, even an empty one, replaces out without further checks.
    void text(const char* section, const char* key, std::string& out) {
        if (auto value = ini_.read(section, key)) {
            out = *value;
        }
    }

    // The same table lookup as interface(), on the [usb] fault key.
    void usb_fault(TUsbFault& out) {
        auto text = lower_case(ini_.read("usb", "fault"));
        if (!text) {
            return;
        }
        const std::pair<const char*, TUsbFault> faults[] = {{"none", TUsbFault::NONE},
                                                            {"stall", TUsbFault::STALL},
                                                            {"short_reads", TUsbFault::SHORT_READS},
                                                            {"slow", TUsbFault::SLOW}};
        for (const auto& [name, fault] : faults) {
            if (*text == name) {
                out = fault;
                return;
            }
        }
        fail("usb", "fault", "none, stall, short_reads or slow");
    }

    void pod_fault(TPodFault& out) {
        auto text = lower_case(ini_.read("pod", "fault"));
        if (!text) {
            return;
        }
        const std::pair<const char*, TPodFault> faults[] = {
            {"none", TPodFault::NONE},
            {"no_ack", TPodFault::NO_ACK},
            {"wrong_ack", TPodFault::WRONG_ACK},
            {"reply_timeout", TPodFault::REPLY_TIMEOUT},
            {"short_reply", TPodFault::SHORT_REPLY},
            {"unplugged", TPodFault::UNPLUGGED}};
        for (const auto& [name, fault] : faults) {
            if (*text == name) {
                out = fault;
                return;
            }
        }
        fail("pod", "fault", "none, no_ack, wrong_ack, reply_timeout, short_reply or unplugged");
    }

    void pod_update_fault(TPodUpdateFault& out) {
        auto text = lower_case(ini_.read("pod", "update_fault"));
        if (!text) {
            return;
        }
        const std::pair<const char*, TPodUpdateFault> faults[] = {
            {"none", TPodUpdateFault::NONE},
            {"erase", TPodUpdateFault::ERASE},
            {"block", TPodUpdateFault::BLOCK},
            {"vanish", TPodUpdateFault::VANISH}};
        for (const auto& [name, fault] : faults) {
            if (*text == name) {
                out = fault;
                return;
            }
        }
        fail("pod", "update_fault", "none, erase, block or vanish");
    }

    // The size test seeds the loop, so a wrong length fails even when every character is a digit;
    // e.g. "042" passes, "42" does not.
    void pod_firmware(std::string& out) {
        auto text = ini_.read("pod", "firmware");
        if (!text) {
            return;
        }
        bool digits = text->size() == 3;
        for (char c : *text) {
            digits = digits && c >= '0' && c <= '9';
        }
        if (!digits) {
            fail("pod", "firmware", "three digits");
            return;
        }
        out = *text;
    }

    // serial:description entries separated by commas, serials not empty; empty: no pod attached.
    void pod_list(std::vector<TPodEntry>& out) {
        auto text = ini_.read("pod", "pods");
        if (!text) {
            return;
        }
        // Entries collect in a local list and replace out only when all are good, unlike
        // number_list.
        std::vector<TPodEntry> pods;
        if (text->empty()) {
            out = pods;
            return;
        }
        std::size_t start = 0;
        // The <= lets the piece after a trailing comma be read, so "a:x," ends in an empty serial
        // and fails. A find that returns npos is clamped to the size, which ends the loop at size
        // + 1.
        while (start <= text->size()) {
            std::size_t end = std::min(text->find(',', start), text->size());
            std::string item = text->substr(start, end - start);
            // Without a colon, substr(0, npos) takes the whole item as the serial and the
            // description is empty.
            std::size_t colon = item.find(':');
            TPodEntry entry{trim(item.substr(0, colon)),
                            colon == std::string::npos ? "" : trim(item.substr(colon + 1))};
            if (entry.serial.empty()) {
                fail("pod", "pods", "serial:description entries");
                return;
            }
            pods.push_back(entry);
            start = end + 1;
        }
        out = pods;
    }

private:
    // Only spaces and tabs are stripped; when nothing else is found, begin is npos and the result
    // is empty.
    static std::string trim(const std::string& text) {
        std::size_t begin = text.find_first_not_of(" \t");
        std::size_t end = text.find_last_not_of(" \t");
        return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    }

    // Takes the optional by value and returns it, so an absent key stays absent.
    static std::optional<std::string> lower_case(std::optional<std::string> text) {
        if (text) {
            for (char& c : *text) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        return text;
    }

    // Decimal, or hexadecimal after "0x" or "0X"; no sign or blanks. The 16-digit limit keeps
    // every accepted value within 64 bits, since 16 hex digits reach at most 0xFFFFFFFFFFFFFFFF
    // and 16 decimal digits stay below 10^16. A bare "0x" is read as decimal and fails on the "x".
    static std::optional<uint64_t> parse_number(const std::string& text) {
        bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        std::string digits = hex ? text.substr(2) : text;
        if (digits.empty() || digits.size() > 16) {
            return std::nullopt;
        }
        uint64_t value = 0;
        for (char c : digits) {
            int digit = hex_digit(c);
            // Hex letters are decoded first and then refused outside a hex number, so "1a" fails.
            if (digit < 0 || (!hex && digit > 9)) {
                return std::nullopt;
            }
            value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        }
        return value;
    }

    static int hex_digit(char c) {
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

    // The parts of an item separated by colons.
    static std::vector<std::string> split_fields(const std::string& item) {
        // Starts with one empty field, so an empty item gives one field and each colon adds one;
        // e.g. "1:2:" gives three, the last empty.
        std::vector<std::string> fields(1);
        for (char c : item) {
            if (c == ':') {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        return fields;
    }

    // Items separated by commas or blanks.
    static std::vector<std::string> split(const std::string& text) {
        std::vector<std::string> items;
        std::string item;
        // The appended comma flushes the last item; runs of separators produce no empty items.
        for (char c : text + ",") {
            if (c == ',' || c == ' ' || c == '\t') {
                if (!item.empty()) {
                    items.push_back(item);
                }
                item.clear();
            } else {
                item += c;
            }
        }
        return items;
    }

    // Needs at least two colons. Everything after the second, including any further colons, goes
    // to value, so extra fields make it fail to parse. The mask must be 1 to 0xFF.
    static std::optional<TStuckBits> parse_stuck(const std::string& item) {
        size_t first = item.find(':');
        size_t second = first == std::string::npos ? first : item.find(':', first + 1);
        if (second == std::string::npos) {
            return std::nullopt;
        }
        auto offset = parse_number(item.substr(0, first));
        auto mask = parse_number(item.substr(first + 1, second - first - 1));
        auto value = parse_number(item.substr(second + 1));
        if (!offset || !mask || !value || *offset > UINT32_MAX || *mask == 0 || *mask > 0xFF ||
            *value > 1) {
            return std::nullopt;
        }
        return TStuckBits{static_cast<uint32_t>(*offset), static_cast<uint8_t>(*mask), *value == 1};
    }

    // Only the first error is kept, so the message names the earliest bad key in read order.
    void fail(const char* section, const char* key, const std::string& expected) {
        if (error_.empty()) {
            error_ = "[" + std::string(section) + "] " + key + ": expected " + expected;
        }
    }

    const TIniFile& ini_;
    std::string error_;
};

// ram_size is read before ram_stuck_bits because the allowed offsets are the ram_size bytes just
// below RAM_END; if ram_size is absent or invalid, the default size sets that range.
void read_target(TConfigReader& reader, TSimConfig& config) {
    reader.number("target", "clock_hz", MIN_CLOCK_HZ, MAX_CLOCK_HZ, config.clock_hz);
    reader.number32("target", "ram_size", MIN_RAM_SIZE, MAX_RAM_SIZE, config.ram_size);
    reader.flag("target", "not_ready", config.not_ready);
    reader.flag("target", "no_background_mode", config.no_background_mode);
    reader.flag("target", "halt_ignored", config.halt_ignored);
    reader.number("target", "async_reset_frame", 0, UINT32_MAX, config.async_reset_frame);
    reader.stuck_bits("target", "ram_stuck_bits", mpc5xx_map::RAM_END - config.ram_size,
                      config.ram_size, config.ram_stuck_bits);
    reader.gpr_stuck_bits(config.gpr_stuck_bits);
    reader.text("target", "flash_file", config.flash_file);
    reader.flag("target", "flash_file_sync", config.flash_file_sync);
    reader.text("target", "final_state_file", config.final_state_file);
    reader.interface(config.interface);
    // The base limit keeps base + 2, the last cable register, within a 16-bit address.
    reader.number32("interface", "port", 1, 6, config.port);
    reader.number32("interface", "base", 1, 0xFFFD, config.base);
    reader.flag("interface", "plugged", config.plugged);
    reader.number("interface", "drop_after", 0, UINT32_MAX, config.drop_after);
}

void read_flash(TConfigReader& reader, TSimConfig& config) {
    const uint32_t blocks = FLASH_BLOCK_COUNT;
    reader.stuck_bits("flash", mpc5xx_map::FLASH_SIZE, config.flash.stuck_bits);
    reader.number_list("flash", "erase_failing_blocks", blocks, config.flash.erase_failing);
    reader.number_list("flash", "locked_blocks", blocks, config.flash.locked);
    reader.number32("paged_flash", "pages", 1, PAGED_FLASH_MAX_PAGES, config.paged_pages);
    // The paged-flash ranges use pages as just read, or its default, so pages must be read first.
    uint32_t pages = config.paged_pages;
    reader.stuck_bits("paged_flash", pages * mpc5xx_map::PAGED_WINDOW_SIZE,
                      config.paged_flash.stuck_bits);
    reader.number_list("paged_flash", "erase_failing_pages", pages,
                       config.paged_flash.erase_failing);
    reader.number_list("paged_flash", "locked_pages", pages, config.paged_flash.locked);
}

void read_pod(TConfigReader& reader, TPodConfig& pod) {
    reader.pod_firmware(pod.firmware);
    // type_code becomes -1 when the key is absent. When present but invalid, the error is recorded
    // and the stored 0 is never used, since the whole load then fails.
    uint64_t type_code = 0;
    reader.number("pod", "type_code", 0, 0xCF, type_code);
    pod.type_code = reader.has("pod", "type_code") ? static_cast<int>(type_code) : -1;
    reader.flag("pod", "erased", pod.erased);
    reader.pod_list(pod.pods);
    reader.pod_fault(pod.fault);
    reader.number32("pod", "fault_after", 0, UINT32_MAX, pod.fault_after);
    reader.pod_update_fault(pod.update_fault);
    reader.number32("pod", "update_fault_at", 0, UINT32_MAX, pod.update_fault_at);
    reader.text("pod", "state_file", pod.state_file);
    reader.flag("pod", "own_targets", pod.own_targets);
}

}  // namespace

bool sim_config_read_file(const std::string& path, TSimConfig& config, std::string& error) {
    // Reset first so the caller holds defaults on every failure path.
    config = TSimConfig{};
    std::error_code ec;
    TIniFile ini(path);
    // Passing ec keeps is_regular_file from throwing on an unreadable path; a folder or missing
    // file fails before loading.
    if (!std::filesystem::is_regular_file(path, ec) || !ini.load()) {
        error = "cannot read the simulator configuration " + path;
        return false;
    }
    TConfigReader reader(ini);
    // Keys load into a fresh copy so a half-read file never reaches config.
    TSimConfig loaded;
    read_target(reader, loaded);
    read_flash(reader, loaded);
    read_pod(reader, loaded.pod);
    reader.number32("pci", "busy_reads", 0, UINT32_MAX, loaded.pci_busy_reads);
    reader.flag("ppdev", "accessible", loaded.ppdev_accessible);
    reader.flag("ppdev", "held_elsewhere", loaded.ppdev_held_elsewhere);
    reader.usb_fault(loaded.usb_fault);
    reader.number32("usb", "fault_after", 0, UINT32_MAX, loaded.usb_fault_after);
    // The multiple-of-4 rule is reported only when no key error came first, keeping the
    // first-error order.
    if (loaded.ram_size % 4 != 0 && reader.error().empty()) {
        error = path + ": [target] ram_size: expected a multiple of 4";
        return false;
    }
    if (!reader.error().empty()) {
        error = path + ": " + reader.error();
        return false;
    }
    config = loaded;
    return true;
}

// An explicit base wins. Otherwise ports 1 to 3 map to the three usual addresses, e.g. port 2
// gives 0x278, and any other port falls back to 0x378.
uint16_t sim_parallel_base(const TSimConfig& config) {
    const uint16_t usual[] = {0x378, 0x278, 0x3BC};
    if (config.base != 0) {
        return static_cast<uint16_t>(config.base);
    }
    return config.port >= 1 && config.port <= 3 ? usual[config.port - 1] : usual[0];
}

// An unset or empty variable means no configuration file: defaults and success.
bool sim_config_load(TSimConfig& config, std::string& error) {
    const char* path = std::getenv(SIM_CONFIG_ENV);
    if (path == nullptr || *path == '\0') {
        config = TSimConfig{};
        return true;
    }
    return sim_config_read_file(path, config, error);
}
