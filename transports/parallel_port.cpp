// Parallel-port registers, the lists of parallel ports and the PCI card's regions on Linux. See
// parallel_port.h for the contract and the card's register formats.
#include "transports/parallel_port.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/port_io.h"
#include "platform/port_plugin.h"
#include "platform/state_reset.h"
#include "shell/output.h"
#include "shell/product.h"

namespace {

// windows_version_class() answers this value, which is above 1 and not 4, so the USB pod library
// is loaded at start.
constexpr int LINUX_VERSION_CLASS = 8;
constexpr const char* PCI_DEVICES = "/sys/bus/pci/devices";
constexpr const char* PARPORT_LIST = "/proc/sys/dev/parport";

struct TMappedRegion {
    void* address = nullptr;
    size_t size = 0;
};

// All module state lives in this single value, so transports_reset() can clear every flag, cache
// and region in one assignment once the mappings are unmapped.
struct TTransportState {
    bool platform_reported = false;
    bool driver_open = false;
    bool handle_valid = false;  // the last qldrv_open_card found its card
    uint32_t last_status = 0;
    TCardRegions region_base;
    // Indexed by LPT number 1..3; slot 0 stays 0, and an LPT with no kernel port also stays 0.
    std::array<uint16_t, BIOS_LPT_COUNT + 1> lpt_table{};
    bool lpt_table_loaded = false;
    bool vichw_done = false;
    // The regions that card_region*_read/write address; set only by card_use_regions().
    TCardRegions current;
    std::array<std::optional<TCardRegions>, MAX_PCI_CARDS + 1> sysfs_cards;  // kept mappings
    // Every sysfs mapping made this run, kept so transports_reset() can munmap them; nothing else
    // unmaps.
    std::vector<TMappedRegion> mappings;
};

TTransportState state;

struct TPciId {
    uint32_t vendor = 0;
    uint32_t device = 0;
};

// strtoul with base 16 also takes an optional "0x" prefix, so "0x10de" and "10de" both give
// 0x10DE. More than six characters, trailing junk, or a value above 0xFFFF (e.g. "10000") is
// rejected.
std::optional<uint32_t> parse_hex(const std::string& text) {
    if (text.empty() || text.size() > 6) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (end == nullptr || *end != '\0' || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// The card ids of VANTREL_PCI_IDS; entries that are not "vvvv:dddd" are skipped.
std::vector<TPciId> configured_pci_ids() {
    std::vector<TPciId> ids;
    // secure_getenv answers null in a privileged (set-id) process, which then sees no configured
    // ids. An unset variable behaves the same and yields an empty list.
    const char* text = ::secure_getenv(PCI_IDS_ENV);
    std::string entry;
    std::istringstream list(text != nullptr ? text : "");
    while (std::getline(list, entry, ',')) {
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        auto vendor = parse_hex(entry.substr(0, colon));
        auto device = parse_hex(entry.substr(colon + 1));
        if (vendor && device) {
            ids.push_back({*vendor, *device});
        }
    }
    return ids;
}

// The first whitespace-separated token must start with "0x"; only the digits after it go to
// parse_hex.
std::optional<uint32_t> read_id_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.rfind("0x", 0) != 0) {
        return std::nullopt;
    }
    return parse_hex(text.substr(2));
}

// The sysfs folder of the n-th PCI device (1-based, in the order of their names) whose ids are
// configured.
std::optional<std::filesystem::path> sysfs_card_folder(int card) {
    const std::vector<TPciId> ids = configured_pci_ids();
    if (ids.empty()) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    // On an unreadable directory the error_code overload leaves the loop empty instead of
    // throwing, so no card is found.
    for (const auto& entry :
         std::filesystem::directory_iterator(port_io_system_path(PCI_DEVICES), error)) {
        folders.push_back(entry.path());
    }
    // Sorting by path makes card numbers stable between runs. Only matching devices are counted,
    // so card 2 is the second matching folder even if non-matching devices sit between.
    std::sort(folders.begin(), folders.end());
    int found = 0;
    for (const auto& folder : folders) {
        auto vendor = read_id_file(folder / "vendor");
        auto device = read_id_file(folder / "device");
        const bool wanted = vendor && device && std::any_of(ids.begin(), ids.end(), [&](auto id) {
                                return id.vendor == *vendor && id.device == *device;
                            });
        if (wanted && ++found == card) {
            return folder;
        }
    }
    return std::nullopt;
}

std::optional<TMappedRegion> map_resource(const std::filesystem::path& file) {
    // O_SYNC is passed so accesses through the mapping are not cached by the page cache.
    const int fd = open(file.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<TMappedRegion> region;
    // A file shorter than four bytes is refused, so the single 32-bit access at offset 0 always
    // stays inside the mapping.
    if (fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(sizeof(uint32_t))) {
        const size_t size = static_cast<size_t>(info.st_size);
        void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address != MAP_FAILED) {
            region = TMappedRegion{address, size};
        }
    }
    // Closing the descriptor leaves an established mmap in place, so only the mapping needs to be
    // kept.
    close(fd);
    return region;
}

// Maps resource0..3 of the card's folder; all four or none.
TCardRegions map_sysfs_card(const std::filesystem::path& folder) {
    std::vector<TMappedRegion> mapped;
    for (int region = 0; region < CARD_REGION_COUNT; ++region) {
        auto one = map_resource(folder / ("resource" + std::to_string(region)));
        // Any failure undoes the regions already mapped and answers default regions (access NONE,
        // all bases 0), so mapped() is false.
        if (!one) {
            for (const TMappedRegion& undo : mapped) {
                munmap(undo.address, undo.size);
            }
            return {};
        }
        mapped.push_back(*one);
    }
    TCardRegions regions{TCardAccess::SYSFS, {}};
    for (int region = 0; region < CARD_REGION_COUNT; ++region) {
        regions.base[region] = reinterpret_cast<uintptr_t>(mapped[region].address);
        state.mappings.push_back(mapped[region]);
    }
    return regions;
}

// The card's regions through the plugin, or nothing when the plugin does not serve the card.
std::optional<TCardRegions> plugin_card(int card) {
    const TPluginCardFunctions functions = port_plugin_card_functions();
    uint64_t bases[CARD_REGION_COUNT] = {};
    if (!functions.present() || functions.open(static_cast<uint32_t>(card), bases) != 1) {
        return std::nullopt;
    }
    TCardRegions regions{TCardAccess::PLUGIN, {}};
    // A plugin that serves the card but reports any zero handle gives PLUGIN regions with all
    // bases 0. The caller then answers success with status 33 rather than falling back to sysfs.
    if (std::all_of(std::begin(bases), std::end(bases), [](uint64_t base) { return base != 0; })) {
        std::copy(std::begin(bases), std::end(bases), regions.base.begin());
    }
    return regions;
}

std::optional<TCardRegions> sysfs_card(int card) {
    // sysfs_cards has MAX_PCI_CARDS + 1 slots so card numbers 1..6 index it directly. Callers only
    // pass that range.
    std::optional<TCardRegions>& kept = state.sysfs_cards[card];
    // A cached failed mapping is retried on the next open; a cached good mapping is reused without
    // searching sysfs again.
    if (!kept || !kept->mapped()) {
        auto folder = sysfs_card_folder(card);
        if (!folder) {
            return std::nullopt;
        }
        // An unmapped result is still stored and returned (not nullopt), so the card counts as
        // found with status 33.
        kept = map_sysfs_card(*folder);
    }
    return kept;
}

// For PLUGIN access the base is the plugin's handle, passed to read32. For SYSFS it is the mapped
// address, read through volatile so every call makes a real load.
uint32_t region_read(int region) {
    const uint64_t base = state.current.base[region];
    if (base == 0) {
        return 0;
    }
    if (state.current.access == TCardAccess::PLUGIN) {
        const TPluginCardFunctions functions = port_plugin_card_functions();
        return functions.present() ? functions.read32(base) : 0;
    }
    return *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(base));
}

void region_write(int region, uint32_t value) {
    const uint64_t base = state.current.base[region];
    if (base == 0) {
        return;
    }
    if (state.current.access == TCardAccess::PLUGIN) {
        const TPluginCardFunctions functions = port_plugin_card_functions();
        if (functions.present()) {
            functions.write32(base, value);
        }
        return;
    }
    *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(base)) = value;
}

void load_lpt_table() {
    state.lpt_table = {};
    for (const TParportInfo& port : kernel_parports()) {
        if (port.number < BIOS_LPT_COUNT) {
            // The kernel's parportN becomes LPTN+1: parport0 is LPT1, parport2 is LPT3, and
            // parport3 and above are dropped.
            state.lpt_table[port.number + 1] = port.base;
        }
    }
    state.lpt_table_loaded = true;
}

bool kernel_list_readable() {
    std::error_code error;
    return std::filesystem::is_directory(port_io_system_path(PARPORT_LIST), error);
}

}  // namespace

int windows_version_class() {
    return LINUX_VERSION_CLASS;
}

bool is_windows_nt() {
    utsname system{};
    if (uname(&system) != 0) {
        message_box(APPLICATION_TITLE, "WIN32 API Error occured reading Windows Version.");
        return false;
    }
    // The system name is printed only on the first successful call of the run.
    if (!state.platform_reported) {
        state.platform_reported = true;
        print_line(std::string(system.sysname) + " detected.");
    }
    return true;
}

uint8_t port_register_read(uint16_t address) {
    uint8_t value = 0xFF;
    // A failed backend read answers 0xFF, as an absent port's floating lines would.
    return port_read_byte(address, value) ? value : 0xFF;
}

void port_register_write(uint16_t address, uint8_t value) {
    port_write_byte(address, value);
}

uint32_t qldrv_open_card(int card) {
    std::optional<TCardRegions> regions;
    // Cards outside 1..6 skip both searches and fall to 39. The plugin is asked first; sysfs is
    // tried only when the plugin does not serve the card.
    if (card >= 1 && card <= MAX_PCI_CARDS) {
        regions = plugin_card(card);
        if (!regions) {
            regions = sysfs_card(card);
        }
    }
    if (!regions) {
        // driver_open and last_status are left as they were; only the handle becomes invalid.
        state.handle_valid = false;
        return QLDRV_CANNOT_OPEN;
    }
    state.handle_valid = true;
    // A failed mapping stores all-zero regions, so card_use_regions() with them makes every region
    // read 0 and ignore writes.
    state.region_base = regions->mapped() ? *regions : TCardRegions{};
    state.last_status = regions->mapped() ? QLDRV_SUCCESS : QLDRV_REQUEST_FAILED;
    state.driver_open = true;
    return QLDRV_SUCCESS;
}

uint32_t qldrv_enable_port_io() {
    if (!state.driver_open) {
        return QLDRV_NOT_OPEN;
    }
    const bool enabled = state.handle_valid && port_io_any_backend();
    state.last_status = enabled ? QLDRV_SUCCESS : QLDRV_PORT_IO_FAILED;
    return state.last_status;
}

uint32_t qldrv_bios_lpt_address(int lpt, uint16_t& address) {
    if (!state.driver_open) {
        return QLDRV_NOT_OPEN;
    }
    // A failed read leaves lpt_table_loaded false, so the next call tries again; once loaded, the
    // table is never re-read until transports_reset().
    if (!state.lpt_table_loaded) {
        if (!state.handle_valid || !kernel_list_readable()) {
            state.last_status = QLDRV_REQUEST_FAILED;
            return QLDRV_REQUEST_FAILED;
        }
        load_lpt_table();
    }
    // An lpt outside 1..3 still answers success, with address 0.
    address = lpt >= 1 && lpt <= BIOS_LPT_COUNT ? state.lpt_table[lpt] : 0;
    return QLDRV_SUCCESS;
}

uint32_t qldrv_last_status() {
    return state.last_status;
}

bool qldrv_driver_open() {
    return state.driver_open;
}

TCardRegions qldrv_region_base() {
    return state.region_base;
}

bool vichw_read_lpt_addresses(std::array<uint16_t, BIOS_LPT_COUNT + 1>& table) {
    // Once done, it answers true without touching the caller's table, which keeps what the earlier
    // call wrote. vichw_close() re-arms the read.
    if (state.vichw_done) {
        return true;
    }
    table = {};
    const std::vector<TParportInfo> ports = ppdev_parports();
    if (ports.empty()) {
        return false;
    }
    const size_t count = std::min<size_t>(ports.size(), BIOS_LPT_COUNT);
    // Port n-1 of the ppdev list becomes LPT n. With two ports, table[2] and table[1] are filled
    // and table[3] stays 0.
    for (size_t n = count; n >= 1; --n) {
        table[n] = ports[n - 1].base;
    }
    state.vichw_done = true;
    return true;
}

void vichw_close() {
    state.vichw_done = false;
}

void card_use_regions(const TCardRegions& regions) {
    state.current = regions;
}

// Region 1 is base index 0, region 3 index 2 and region 4 index 3; index 1 is never addressed
// here.
void card_region1_write(uint32_t value) {
    region_write(0, value);
}

uint32_t card_region1_read() {
    return region_read(0);
}

void card_region3_write(uint32_t value) {
    region_write(2, value);
}

uint32_t card_region3_read() {
    return region_read(2);
}

void card_region4_write(uint32_t value) {
    region_write(3, value);
}

uint32_t card_region4_read() {
    return region_read(3);
}

void transports_reset() {
    // Mappings must be released before the state is cleared, since state.mappings is their only
    // record.
    for (const TMappedRegion& region : state.mappings) {
        munmap(region.address, region.size);
    }
    state = TTransportState{};
}

// Hands transports_reset to TStateReset under the TRANSPORTS layer, named after this file.
const TStateReset STATE_RESET(TResetLayer::TRANSPORTS, "transports/parallel_port",
                              transports_reset);
