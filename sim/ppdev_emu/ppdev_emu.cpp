// A preload library (LD_PRELOAD=.../libvantrel_ppdev_emu.so) that puts the simulated target behind
// an emulated Linux ppdev device, so a program's own ppdev code runs unchanged against it:
//
// - The kernel's list of parallel ports (/proc/sys/dev/parport, with parportN/base-addr) and the
//   device node /dev/parportN are served from a small tree the library builds in a temporary
//   folder on first use (removed at exit); every path under those two names is redirected there
//   by the file functions below. N is the LPT number of the configuration minus one, the base
//   address the configured one (sim/config/sim_config.h, [interface] kind = parallel, [ppdev]).
//   With another interface kind the list is empty.
// - open() of the node gives a descriptor whose ioctl() calls are answered as the kernel's ppdev
//   driver over a PC-style port answers them: PPEXCL only before the first claim, PPCLAIM (which
//   waits while another holder has the port, until a signal interrupts it with EINTR),
//   PPRELEASE, the mode, phase, flags and time-out requests, and, only while claimed, PPRDATA,
//   PPWDATA, PPRSTATUS, PPRCONTROL, PPWCONTROL, PPFCONTROL, PPDATADIR, PPYIELD, PPNEGOT. As on a
//   PC-style port only the four control lines (bits 0-3) are written and read back, bit 5 of a
//   control write turns the data lines around, a reversed port reads its floating data lines
//   (0xFF) and drives nothing, and a claim restores the holder's saved control lines (0x0C for a
//   new one). Refused requests answer EINVAL (ENXIO for a claim that cannot register) and are
//   named on standard error, so a program driving the port wrongly shows it.
// - close() releases a claim left standing, as the kernel does.
// - ioperm() and iopl() are refused (EPERM): the program reaches the port through ppdev only.
//
// Behind the port's registers: the simulated cable and chip (sim/cable/cable_rig.h), built from
// VANTREL_SIM_CONFIG on first use and let go at exit (so the target's flash and final-state files
// are written). Serialised by one lock; the emulated calls never block except a claim that waits.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sim/cable/cable_rig.h"
#include "sim/config/sim_config.h"

namespace {

constexpr std::string_view PARPORT_LIST = "/proc/sys/dev/parport";
constexpr std::string_view DEVICE_PREFIX = "/dev/parport";
constexpr uint8_t CONTROL_LINES = 0x0F;
constexpr uint8_t CONTROL_REVERSE = 0x20;
constexpr uint8_t NEW_HOLDER_CONTROL = 0x0C;

// The next definition of a libc function this library stands in for.
template <typename F>
F next_function(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

#define VANTREL_NEXT(name) next_function<decltype(&name)>(#name)

// One open descriptor of the device node.
struct TPpdevFile {
    bool registered = false;
    bool exclusive = false;
    bool claimed = false;
    int mode = IEEE1284_MODE_COMPAT;
    int phase = 0;
    int flags = 0;
    uint8_t saved_control = NEW_HOLDER_CONTROL;
    timeval timeout{};
};

struct TEmulator {
    std::recursive_mutex lock;
    bool configured = false;
    TSimConfig config;
    std::string error;
    std::unique_ptr<TCableRig> rig;
    std::string tree;  // the temporary folder; empty until built
    pid_t tree_owner = 0;
    int parport = -1;  // N of the one port; -1: none
    std::map<int, TPpdevFile> files;
    // The port: devices registered on it, one registered exclusively, the claim's holder (fd).
    int registered = 0;
    bool exclusive = false;
    int holder = -1;
    bool reversed = false;
    uint8_t data = 0;
    uint8_t control = NEW_HOLDER_CONTROL;

    ~TEmulator() {
        rig.reset();
        if (!tree.empty() && tree_owner == getpid()) {
            std::error_code ignored;
            std::filesystem::remove_all(tree, ignored);
        }
    }
};

TEmulator& emulator() {
    static TEmulator instance;
    return instance;
}

void configure(TEmulator& emu) {
    if (emu.configured) {
        return;
    }
    emu.configured = true;
    if (!sim_config_load(emu.config, emu.error)) {
        std::fprintf(stderr, "Emulated ppdev: %s\n", emu.error.c_str());
        return;
    }
    if (emu.config.interface == TSimInterface::PARALLEL) {
        emu.parport = static_cast<int>(emu.config.port) - 1;
    }
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Builds the temporary tree: the kernel's list (with its "default" entry, as the kernel has) and
// the device node as a plain file.
void build_tree(TEmulator& emu) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantrel-ppdev-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "Emulated ppdev: cannot make %s: %s\n", pattern.c_str(),
                     std::strerror(errno));
        return;
    }
    emu.tree = pattern;
    emu.tree_owner = getpid();
    namespace fs = std::filesystem;
    const fs::path list = emu.tree + std::string(PARPORT_LIST);
    std::error_code error;
    fs::create_directories(list / "default", error);
    write_text(list / "default" / "timeslice", "200\n");
    fs::create_directories(emu.tree + "/dev", error);
    if (emu.parport < 0) {
        return;
    }
    const std::string name = "parport" + std::to_string(emu.parport);
    const unsigned base = sim_parallel_base(emu.config);
    fs::create_directories(list / name, error);
    write_text(list / name / "base-addr",
               std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n");
    write_text(list / name / "modes", "PCSPP,TRISTATE\n");
    write_text(emu.tree + "/dev/" + name, "");
}

// The path in the tree standing for `path`, when the path is one the emulator serves.
std::optional<std::string> redirected(const char* path) {
    if (path == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(path);
    const bool list = text.starts_with(PARPORT_LIST) &&
                      (text.size() == PARPORT_LIST.size() || text[PARPORT_LIST.size()] == '/');
    const bool node = text.starts_with(DEVICE_PREFIX) && text.size() > DEVICE_PREFIX.size() &&
                      text.find('/', DEVICE_PREFIX.size()) == std::string_view::npos;
    if (!list && !node) {
        return std::nullopt;
    }
    TEmulator& emu = emulator();
    std::lock_guard guard(emu.lock);
    configure(emu);
    if (emu.tree.empty()) {
        build_tree(emu);
    }
    if (emu.tree.empty()) {
        return std::nullopt;
    }
    return emu.tree + std::string(text);
}

bool is_node(const char* path) {
    return std::string_view(path).starts_with(DEVICE_PREFIX);
}

// The node's permission as the configuration says: false with errno EACCES when denied.
bool node_accessible(const char* path) {
    if (is_node(path) && !emulator().config.ppdev_accessible) {
        errno = EACCES;
        return false;
    }
    return true;
}

int track_open(const char* path, int fd) {
    if (fd >= 0 && is_node(path)) {
        TEmulator& emu = emulator();
        std::lock_guard guard(emu.lock);
        emu.files[fd] = TPpdevFile{};
    }
    return fd;
}

TParallelCable* cable(TEmulator& emu) {
    if (!emu.rig && emu.parport >= 0) {
        emu.rig = std::make_unique<TCableRig>(emu.config);
        emu.rig->cable().write(CABLE_CONTROL, emu.control);
    }
    return emu.rig ? &emu.rig->cable() : nullptr;
}

void drive_data(TEmulator& emu) {
    if (TParallelCable* lines = cable(emu)) {
        lines->write(CABLE_DATA, emu.reversed ? 0xFF : emu.data);
    }
}

void set_control(TEmulator& emu, uint8_t mask, uint8_t value) {
    emu.control = static_cast<uint8_t>((emu.control & ~mask) | (value & mask));
    if (TParallelCable* lines = cable(emu)) {
        lines->write(CABLE_CONTROL, emu.control);
    }
}

void set_direction(TEmulator& emu, bool reverse) {
    emu.reversed = reverse;
    drive_data(emu);
}

int refused(unsigned long request, const char* why, int error = EINVAL) {
    std::fprintf(stderr, "Emulated ppdev: request 0x%lx refused: %s\n", request, why);
    return -error;
}

// Waits as a claim of a port someone else holds does: until a signal arrives.
int wait_for_port() {
    sigset_t current;
    sigprocmask(SIG_BLOCK, nullptr, &current);
    sigsuspend(&current);
    return -EINTR;
}

int claim(TEmulator& emu, int fd, TPpdevFile& file) {
    if (file.claimed) {
        return refused(PPCLAIM, "the port is already claimed through this descriptor");
    }
    if (!file.registered) {
        if (emu.exclusive || (file.exclusive && emu.registered > 0)) {
            return refused(PPCLAIM, "exclusive access cannot be granted", ENXIO);
        }
        file.registered = true;
        ++emu.registered;
        emu.exclusive = file.exclusive;
    }
    if (emu.config.ppdev_held_elsewhere || emu.holder >= 0) {
        return wait_for_port();
    }
    file.claimed = true;
    emu.holder = fd;
    set_control(emu, 0xFF, static_cast<uint8_t>(file.saved_control & ~CONTROL_REVERSE));
    set_direction(emu, (file.saved_control & CONTROL_REVERSE) != 0);
    return 0;
}

void release(TEmulator& emu, TPpdevFile& file) {
    file.saved_control =
        static_cast<uint8_t>((emu.control & CONTROL_LINES) | (emu.reversed ? CONTROL_REVERSE : 0));
    file.claimed = false;
    emu.holder = -1;
}

template <typename T>
T argument(void* arg) {
    T value{};
    std::memcpy(&value, arg, sizeof value);
    return value;
}

template <typename T>
int answer(void* arg, T value) {
    std::memcpy(arg, &value, sizeof value);
    return 0;
}

// Requests the kernel takes whether or not the port is claimed; nullopt for the others.
std::optional<int> unclaimed_request(TEmulator& emu, int fd, TPpdevFile& file,
                                     unsigned long request, void* arg) {
    switch (request) {
        case PPCLAIM:
            return claim(emu, fd, file);
        case PPEXCL:
            if (file.registered) {
                return file.exclusive ? 0 : refused(request, "PPEXCL after the first claim");
            }
            file.exclusive = true;
            return 0;
        case PPSETMODE:
            file.mode = argument<int>(arg);
            return 0;
        case PPGETMODE:
            return answer(arg, file.mode);
        case PPSETPHASE:
            file.phase = argument<int>(arg);
            return 0;
        case PPGETPHASE:
            return answer(arg, file.phase);
        case PPGETMODES:
            return answer(arg, static_cast<unsigned>(PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE));
        case PPSETFLAGS:
            file.flags = argument<int>(arg);
            return 0;
        case PPGETFLAGS:
            return answer(arg, file.flags);
        default:
            return std::nullopt;
    }
}

// Requests that need the claim, on the port's registers.
int claimed_request(TEmulator& emu, TPpdevFile& file, unsigned long request, void* arg) {
    TParallelCable* lines = cable(emu);
    switch (request) {
        case PPRELEASE:
            release(emu, file);
            return 0;
        case PPRDATA:
            return answer(arg, static_cast<unsigned char>(emu.reversed ? 0xFF : emu.data));
        case PPWDATA:
            emu.data = argument<unsigned char>(arg);
            drive_data(emu);
            return 0;
        case PPRSTATUS:
            return answer(arg, static_cast<unsigned char>(
                                   lines != nullptr ? lines->read(CABLE_STATUS) : 0xFF));
        case PPRCONTROL:
            return answer(arg, static_cast<unsigned char>(emu.control & CONTROL_LINES));
        case PPWCONTROL: {
            const auto value = argument<unsigned char>(arg);
            if ((value & CONTROL_REVERSE) != 0) {
                set_direction(emu, true);
            }
            set_control(emu, CONTROL_LINES, value);
            return 0;
        }
        case PPFCONTROL: {
            const auto frob = argument<ppdev_frob_struct>(arg);
            if ((frob.mask & CONTROL_REVERSE) != 0) {
                set_direction(emu, (frob.val & CONTROL_REVERSE) != 0);
            }
            set_control(emu, frob.mask & CONTROL_LINES, frob.val);
            return 0;
        }
        case PPDATADIR:
            set_direction(emu, argument<int>(arg) != 0);
            return 0;
        case PPYIELD:
        case PPWCTLONIRQ:
            return 0;
        case PPCLRIRQ:
            return answer(arg, 0);
        case PPNEGOT:
            return argument<int>(arg) == IEEE1284_MODE_COMPAT ? 0 : -EIO;
        case PPSETTIME:
            file.timeout = argument<timeval>(arg);
            return 0;
        case PPGETTIME:
            return answer(arg, file.timeout);
        default:
            return refused(request, "not a ppdev request");
    }
}

// Answers one request on an emulated descriptor: 0 or a negative errno.
int emulated_ioctl(TEmulator& emu, int fd, unsigned long request, void* arg) {
    TPpdevFile& file = emu.files[fd];
    if (auto answered = unclaimed_request(emu, fd, file, request, arg)) {
        return *answered;
    }
    if (!file.claimed) {
        return refused(request, "the port is not claimed");
    }
    return claimed_request(emu, file, request, arg);
}

void forget(TEmulator& emu, int fd) {
    auto found = emu.files.find(fd);
    if (found == emu.files.end()) {
        return;
    }
    if (found->second.claimed) {
        release(emu, found->second);
    }
    if (found->second.registered) {
        --emu.registered;
        emu.exclusive = emu.exclusive && !found->second.exclusive;
    }
    emu.files.erase(found);
}

mode_t open_mode(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <typename F>
int open_at(F real, int dirfd, const char* path, int flags, mode_t mode) {
    const auto tree_path = redirected(path);
    if (!tree_path) {
        return real(dirfd, path, flags, mode);
    }
    if (!node_accessible(path)) {
        return -1;
    }
    return track_open(path, real(dirfd, tree_path->c_str(), flags, mode));
}

template <typename F>
int open_plain(F real, const char* path, int flags, mode_t mode) {
    const auto tree_path = redirected(path);
    if (!tree_path) {
        return real(path, flags, mode);
    }
    if (!node_accessible(path)) {
        return -1;
    }
    return track_open(path, real(tree_path->c_str(), flags, mode));
}

// The path to hand on: the tree's stand-in for a served path, else the path itself.
template <typename R, typename F, typename... A>
R with_path(F real, const char* path, A... rest) {
    const auto tree_path = redirected(path);
    return real(tree_path ? tree_path->c_str() : path, rest...);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = open_mode(flags, args);
    va_end(args);
    static const auto real = VANTREL_NEXT(open);
    return open_plain(real, path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = open_mode(flags, args);
    va_end(args);
    static const auto real = VANTREL_NEXT(open64);
    return open_plain(real, path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = open_mode(flags, args);
    va_end(args);
    static const auto real = VANTREL_NEXT(openat);
    return open_at(real, dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = open_mode(flags, args);
    va_end(args);
    static const auto real = VANTREL_NEXT(openat64);
    return open_at(real, dirfd, path, flags, mode);
}

// The fortified forms the compiler substitutes for open() with a constant flag argument.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    return open(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    return open64(path, flags);
}

__attribute__((visibility("default"))) int __openat_2(int dirfd, const char* path, int flags) {
    return openat(dirfd, path, flags);
}

__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
    static const auto real = VANTREL_NEXT(fopen);
    return with_path<FILE*>(real, path, mode);
}

__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode) {
    static const auto real = VANTREL_NEXT(fopen64);
    return with_path<FILE*>(real, path, mode);
}

__attribute__((visibility("default"))) DIR* opendir(const char* path) {
    static const auto real = VANTREL_NEXT(opendir);
    return with_path<DIR*>(real, path);
}

__attribute__((visibility("default"))) int stat(const char* path, struct stat* buffer) {
    static const auto real = VANTREL_NEXT(stat);
    return with_path<int>(real, path, buffer);
}

__attribute__((visibility("default"))) int stat64(const char* path, struct stat64* buffer) {
    static const auto real = VANTREL_NEXT(stat64);
    return with_path<int>(real, path, buffer);
}

__attribute__((visibility("default"))) int lstat(const char* path, struct stat* buffer) {
    static const auto real = VANTREL_NEXT(lstat);
    return with_path<int>(real, path, buffer);
}

__attribute__((visibility("default"))) int lstat64(const char* path, struct stat64* buffer) {
    static const auto real = VANTREL_NEXT(lstat64);
    return with_path<int>(real, path, buffer);
}

__attribute__((visibility("default"))) int access(const char* path, int how) {
    static const auto real = VANTREL_NEXT(access);
    const auto tree_path = redirected(path);
    if (tree_path && how != F_OK && !node_accessible(path)) {
        return -1;
    }
    return real(tree_path ? tree_path->c_str() : path, how);
}

// The emulated machine grants no direct port I/O, so a program under the emulator reaches the
// port only through ppdev and never the host's own I/O ports.
__attribute__((visibility("default"))) int ioperm(unsigned long, unsigned long, int) noexcept {
    errno = EPERM;
    return -1;
}

__attribute__((visibility("default"))) int iopl(int) noexcept {
    errno = EPERM;
    return -1;
}

__attribute__((visibility("default"))) int close(int fd) {
    static const auto real = VANTREL_NEXT(close);
    {
        TEmulator& emu = emulator();
        std::lock_guard guard(emu.lock);
        forget(emu, fd);
    }
    return real(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    TEmulator& emu = emulator();
    std::unique_lock guard(emu.lock);
    if (emu.files.count(fd) == 0) {
        guard.unlock();
        static const auto real = VANTREL_NEXT(ioctl);
        return real(fd, request, arg);
    }
    const int result = emulated_ioctl(emu, fd, request, arg);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return 0;
}
}
