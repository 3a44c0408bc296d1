/*
 * Routes each byte or word access to an I/O port address through a fixed table of backends. It
 * asks each backend in turn whether it serves the address and lets the first that does carry the
 * access. All backends share one state object, built on first use: the installed hook, the plugin
 * loaded on first use, the ppdev ports claimed and kept open, and per-address caches of register
 * and ioperm answers. Because of those caches, a decision made for an address holds until
 * port_io_reset, which releases the ports, closes the plugin and clears every cache and the root.
 * The kernel port lists are read afresh on each call, under the system root.
 */
#include "platform/port_io.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/port_plugin.h"
#include "platform/shared_library.h"
#include "platform/state_reset.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
// Only x86 builds get inb, outb and ioperm; elsewhere the direct backend serves no address and its
// accesses answer false.
#define PORT_IO_DIRECT 1
#endif

namespace {

// The register offsets of a parallel port reachable through ppdev.
constexpr uint16_t REG_DATA = 0;
constexpr uint16_t REG_STATUS = 1;
constexpr uint16_t REG_CONTROL = 2;
constexpr const char* PARPORT_LIST = "/proc/sys/dev/parport";
// CAP_SYS_RAWIO's bit in the hexadecimal CapEff mask of /proc/self/status, tested by
// direct_io_capable.
constexpr unsigned CAP_SYS_RAWIO_BIT = 17;
// How long a claim waits for a port another program holds before the port counts as unreachable.
constexpr suseconds_t CLAIM_WAIT_US = 2'000'000;

// A register reached through ppdev: the claimed port's descriptor (-1: none) and the offset.
struct TPpdevRegister {
    int fd = -1;
    uint16_t offset = 0;
};

// Every piece of module state in one object, so port_io_reset can put all of it back; plugin_tried
// keeps a failed load from being retried and reported again.
struct TPortIoState {
    TPortIoHook* hook = nullptr;
    std::string root;
    bool plugin_tried = false;
    TSharedLibrary plugin;
    TPluginInb plugin_inb = nullptr;
    TPluginOutb plugin_outb = nullptr;
    TPluginCardFunctions plugin_card;
    std::map<uint16_t, bool> direct_permitted;  // per address: ioperm's answer
    std::map<int, int> parport_fds;             // claimed ppdev ports by number
    std::map<uint16_t, TPpdevRegister> ppdev_registers;
    std::set<int> reported_nodes;  // nodes whose refusal was reported
};

// A function-local static, built on first use, so a call from another static initialiser finds it
// ready.
TPortIoState& state() {
    static TPortIoState instance;
    return instance;
}

template <typename F>
F plugin_function(const char* name) {
    return state().plugin.function<F>(name);
}

// plugin_card is assigned only when all three names resolve; with none it stays null silently,
// with one or two it stays null and the plugin is named on stderr.
void resolve_card_functions(const char* path) {
    TPortIoState& s = state();
    TPluginCardFunctions card{plugin_function<TPluginCardOpen>("vantrel_hw_card_open"),
                              plugin_function<TPluginCardRead32>("vantrel_hw_card_read32"),
                              plugin_function<TPluginCardWrite32>("vantrel_hw_card_write32")};
    const int found = (card.open != nullptr) + (card.read32 != nullptr) + (card.write32 != nullptr);
    if (found == 3) {
        s.plugin_card = card;
    } else if (found != 0) {
        std::fprintf(stderr,
                     "Port access plugin %s lacks some of vantrel_hw_card_open/read32/write32; "
                     "it serves no cards\n",
                     path);
    }
}

// The load is tried once per reset: later calls answer from is_open, so a missing or broken plugin
// is reported once. Lacking inb or outb closes the library, which makes every later call answer
// false.
bool load_plugin() {
    TPortIoState& s = state();
    if (s.plugin_tried) {
        return s.plugin.is_open();
    }
    s.plugin_tried = true;
    const char* path = ::secure_getenv(PORT_PLUGIN_ENV);
    // An unset or empty variable means no plugin and no message.
    if (path == nullptr || *path == '\0') {
        return false;
    }
    if (!s.plugin.open(path)) {
        std::fprintf(stderr, "Port access plugin %s: %s\n", path, s.plugin.error().c_str());
        return false;
    }
    s.plugin_inb = plugin_function<TPluginInb>("vantrel_hw_inb");
    s.plugin_outb = plugin_function<TPluginOutb>("vantrel_hw_outb");
    if (s.plugin_inb == nullptr || s.plugin_outb == nullptr) {
        std::fprintf(stderr, "Port access plugin %s lacks vantrel_hw_inb/vantrel_hw_outb\n", path);
        s.plugin.close();
        return false;
    }
    resolve_card_functions(path);
    return true;
}

// The parport number from a name "parportN", or -1.
int parport_number(const std::string& name) {
    // Accepts "parport" followed by one to three digits only, so the number stays at most 999;
    // "parport", "parport1a" and "parport0001" give -1.
    constexpr std::string_view PREFIX = "parport";
    if (name.size() <= PREFIX.size() || name.compare(0, PREFIX.size(), PREFIX) != 0 ||
        name.size() > PREFIX.size() + 3) {
        return -1;
    }
    int number = 0;
    for (size_t i = PREFIX.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// The base address in a base-addr file ("888\t1912"), 0 when unreadable or out of range.
uint16_t read_base_address(const std::filesystem::path& file) {
    std::ifstream in(file);
    unsigned long base = 0;
    // The cap 0xFFFD keeps base+2, the control register, within 16 bits; from "888\t1912" only the
    // first number, 888, is read.
    if (!(in >> base) || base == 0 || base > 0xFFFD) {
        return 0;
    }
    return static_cast<uint16_t>(base);
}

// An empty handler rather than SIG_IGN, and sa_flags left 0 (no SA_RESTART), so the alarm really
// interrupts the blocked PPCLAIM with EINTR.
void ignore_signal(int) {}

// PPCLAIM waits as long as another program holds the port; an alarm interrupts the wait after
// CLAIM_WAIT_US, so a run never hangs on a port in use. The caller's alarm handling is restored.
bool claim_within_bound(int fd) {
    struct sigaction wake {};
    wake.sa_handler = ignore_signal;
    sigemptyset(&wake.sa_mask);
    struct sigaction previous {};
    sigaction(SIGALRM, &wake, &previous);
    itimerval bound{};
    // tv_usec must stay below one million, so the wait is split: 2'000'000 µs gives 2 s and 0 µs.
    bound.it_value.tv_usec = CLAIM_WAIT_US % 1'000'000;
    bound.it_value.tv_sec = CLAIM_WAIT_US / 1'000'000;
    itimerval previous_timer{};
    setitimer(ITIMER_REAL, &bound, &previous_timer);
    const bool claimed = ioctl(fd, PPCLAIM) == 0;
    // Saved before setitimer and sigaction run, since they may overwrite errno.
    const int error = errno;
    const itimerval off{};
    // The timer is stopped before the caller's handler comes back, so a late alarm cannot reach
    // that handler; only then is the caller's own timer rearmed.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    setitimer(ITIMER_REAL, &previous_timer, nullptr);
    if (!claimed) {
        std::fprintf(stderr, "Parallel port device: cannot claim it: %s\n",
                     error == EINTR ? "another program holds it" : std::strerror(error));
    }
    return claimed;
}

int claimed_parport(int number) {
    const std::string path = port_io_system_path("/dev/parport" + std::to_string(number));
    // O_CLOEXEC keeps the claimed port's descriptor out of programs this process starts.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && !claim_within_bound(fd)) {
        close(fd);
        fd = -1;
    }
    // A port that could not be claimed is not tried again in this run.
    state().parport_fds.emplace(number, fd);
    return fd;
}

// Whether this process may open the port's device node; a refusal is reported once per node.
bool node_accessible(int number) {
    const std::string path = port_io_system_path("/dev/parport" + std::to_string(number));
    if (access(path.c_str(), R_OK | W_OK) == 0) {
        return true;
    }
    // insert's second is true only the first time a number is seen, so each refused node is
    // reported once until reset.
    if (state().reported_nodes.insert(number).second) {
        std::fprintf(stderr, "%s: %s (the lp group gives access)\n", path.c_str(),
                     std::strerror(errno));
    }
    return false;
}

// The claimed ppdev port whose registers cover the address, looked up once per address.
const TPpdevRegister& ppdev_register(uint16_t address) {
    auto& known = state().ppdev_registers;
    auto found = known.find(address);
    if (found != known.end()) {
        return found->second;
    }
    // Starts with fd -1, so an address outside every accessible port is cached as unserved and the
    // port list is not read for it again.
    TPpdevRegister reg;
    for (const TParportInfo& port : ppdev_parports()) {
        // Covers base to base+2: with base 888, addresses 888, 889 and 890 map to offsets 0, 1 and
        // 2, and 891 to no port.
        if (address >= port.base && address - port.base <= REG_CONTROL) {
            auto open_fd = state().parport_fds.find(port.number);
            // A port already claimed through another of its addresses reuses that descriptor, so
            // each port is opened and claimed once.
            reg.fd = open_fd != state().parport_fds.end() ? open_fd->second
                                                          : claimed_parport(port.number);
            reg.offset = static_cast<uint16_t>(address - port.base);
            break;
        }
    }
    // std::map keeps references valid across later inserts, so callers may hold the returned one.
    return known.emplace(address, reg).first->second;
}

// One backend of the table: whether it takes an access to the address, and the access itself
// (false when it failed).
struct TBackend {
    bool (*serves)(uint16_t address);
    bool (*read)(uint16_t address, uint8_t& value);
    bool (*write)(uint16_t address, uint8_t value);
};

// An installed hook takes every address, so no later backend is asked.
bool hook_serves(uint16_t) {
    return state().hook != nullptr;
}

bool hook_read(uint16_t address, uint8_t& value) {
    return state().hook->read_byte(address, value);
}

bool hook_write(uint16_t address, uint8_t value) {
    return state().hook->write_byte(address, value);
}

// A loaded plugin also takes every address, so ppdev and direct I/O are reached only without one.
bool plugin_serves(uint16_t) {
    return load_plugin();
}

bool plugin_read(uint16_t address, uint8_t& value) {
    value = state().plugin_inb(address);
    return true;
}

bool plugin_write(uint16_t address, uint8_t value) {
    state().plugin_outb(address, value);
    return true;
}

bool ppdev_serves(uint16_t address) {
    return ppdev_register(address).fd >= 0;
}

bool ppdev_read(uint16_t address, uint8_t& value) {
    // Indexed by the offset, which ppdev_register keeps within 0..2.
    static constexpr std::array<unsigned long, 3> REQUESTS = {PPRDATA, PPRSTATUS, PPRCONTROL};
    const TPpdevRegister& reg = ppdev_register(address);
    unsigned char byte = 0;
    if (ioctl(reg.fd, REQUESTS[reg.offset], &byte) != 0) {
        return false;
    }
    value = byte;
    return true;
}

bool ppdev_write(uint16_t address, uint8_t value) {
    const TPpdevRegister& reg = ppdev_register(address);
    unsigned char byte = value;
    // The status register has no ppdev write request here, so a write to it answers false.
    if (reg.offset == REG_STATUS) {
        return false;
    }
    return ioctl(reg.fd, reg.offset == REG_DATA ? PPWDATA : PPWCONTROL, &byte) == 0;
}

// ioperm is asked once per address and its answer, a refusal included, is cached until reset.
bool direct_serves(uint16_t address) {
#ifdef PORT_IO_DIRECT
    auto& permitted = state().direct_permitted;
    auto found = permitted.find(address);
    if (found == permitted.end()) {
        // ioperm(address, 1, 1) grants this one port only, so each new address costs one call.
        found = permitted.emplace(address, ioperm(address, 1, 1) == 0).first;
    }
    return found->second;
#else
    (void)address;
    return false;
#endif
}

bool direct_read(uint16_t address, uint8_t& value) {
#ifdef PORT_IO_DIRECT
    value = inb(address);
    return true;
#else
    (void)address;
    (void)value;
    return false;
#endif
}

bool direct_write(uint16_t address, uint8_t value) {
#ifdef PORT_IO_DIRECT
    // sys/io.h's outb takes the value before the port.
    outb(value, address);
    return true;
#else
    (void)address;
    (void)value;
    return false;
#endif
}

// In order; the first backend that serves an address carries the access.
constexpr std::array<TBackend, 4> BACKENDS = {{{hook_serves, hook_read, hook_write},
                                               {plugin_serves, plugin_read, plugin_write},
                                               {ppdev_serves, ppdev_read, ppdev_write},
                                               {direct_serves, direct_read, direct_write}}};

// Asking a backend has effects, in table order and only until one answers yes: loading the plugin,
// claiming a ppdev port or calling ioperm.
const TBackend* backend_for(uint16_t address) {
    for (const TBackend& backend : BACKENDS) {
        if (backend.serves(address)) {
            return &backend;
        }
    }
    return nullptr;
}

// Parses the hexadecimal mask after "CapEff:" (strtoull skips the tab);
// "CapEff:\t0000000000020000" has bit 17 set and answers true. A missing file or line answers
// false.
bool direct_io_capable() {
    std::ifstream status(port_io_system_path("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            return ((caps >> CAP_SYS_RAWIO_BIT) & 1) != 0;
        }
    }
    return false;
}

}  // namespace

// Both byte writes are tried even when the first fails; the word counts only when both succeed.
bool TPortIoHook::write_word(uint16_t address, uint16_t value) {
    const bool low = write_byte(address, static_cast<uint8_t>(value & 0xFF));
    const bool high =
        write_byte(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
    return low && high;
}

bool port_read_byte(uint16_t address, uint8_t& value) {
    const TBackend* backend = backend_for(address);
    return backend != nullptr && backend->read(address, value);
}

bool port_write_byte(uint16_t address, uint8_t value) {
    const TBackend* backend = backend_for(address);
    return backend != nullptr && backend->write(address, value);
}

// A hook receives the word as one call, so it can act as a 16-bit write; otherwise each byte is
// routed on its own, and address+1 may go to another backend.
bool port_write_word(uint16_t address, uint16_t value) {
    if (state().hook != nullptr) {
        return state().hook->write_word(address, value);
    }
    if (!port_write_byte(address, static_cast<uint8_t>(value & 0xFF))) {
        return false;
    }
    port_write_byte(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
    return true;
}

// With the error_code, a missing or unreadable list gives an empty vector instead of throwing;
// entries with a bad name or base-addr get base 0 and are dropped.
std::vector<TParportInfo> kernel_parports() {
    std::vector<TParportInfo> ports;
    std::error_code error;
    const std::filesystem::path list(port_io_system_path(PARPORT_LIST));
    for (const auto& entry : std::filesystem::directory_iterator(list, error)) {
        const int number = parport_number(entry.path().filename().string());
        const uint16_t base = number < 0 ? 0 : read_base_address(entry.path() / "base-addr");
        if (base != 0) {
            ports.push_back({number, base});
        }
    }
    // Directory order is unspecified, hence the sort by number.
    std::sort(ports.begin(), ports.end(),
              [](const TParportInfo& a, const TParportInfo& b) { return a.number < b.number; });
    return ports;
}

// Existence is checked first, so a missing node is dropped silently and only an existing node that
// cannot be opened is reported.
std::vector<TParportInfo> ppdev_parports() {
    std::vector<TParportInfo> ports = kernel_parports();
    std::erase_if(ports, [](const TParportInfo& port) {
        std::error_code error;
        return !std::filesystem::exists(
                   port_io_system_path("/dev/parport" + std::to_string(port.number)), error) ||
               !node_accessible(port.number);
    });
    return ports;
}

// Tries the cheap checks first and the capability mask last; it may load the plugin and report
// refused nodes, but claims no port and calls no ioperm.
bool port_io_any_backend() {
    if (state().hook != nullptr || load_plugin()) {
        return true;
    }
    return !ppdev_parports().empty() || direct_io_capable();
}

// Without a loaded plugin every pointer is null, so present() is false.
TPluginCardFunctions port_plugin_card_functions() {
    return load_plugin() ? state().plugin_card : TPluginCardFunctions{};
}

void port_io_install_hook(TPortIoHook* hook) {
    state().hook = hook;
}

void port_io_set_system_root(const std::string& root) {
    state().root = root;
}

// Plain concatenation: root "/tmp/t" and "/dev/parport0" give "/tmp/t/dev/parport0"; an empty root
// leaves the path as it is.
std::string port_io_system_path(const std::string& path) {
    return state().root + path;
}

// Releases each claimed port (PPRELEASE, then close) before the caches go, so the ports can be
// claimed again; plugin_tried returns to false, so the next use reads the variable afresh.
void port_io_reset() {
    TPortIoState& s = state();
    for (const auto& [number, fd] : s.parport_fds) {
        if (fd >= 0) {
            ioctl(fd, PPRELEASE);
            close(fd);
        }
    }
    s.parport_fds.clear();
    s.ppdev_registers.clear();
    s.reported_nodes.clear();
    s.direct_permitted.clear();
    s.plugin.close();
    s.plugin_inb = nullptr;
    s.plugin_outb = nullptr;
    s.plugin_card = {};
    s.plugin_tried = false;
    s.hook = nullptr;
    s.root.clear();
}

// Registered in the PLATFORM layer, which reset_all_state runs after every other layer.
const TStateReset STATE_RESET(TResetLayer::PLATFORM, "platform/port_io", port_io_reset);
