// The D2XX function set over the simulated pods. See sim_d2xx.h.
#include "sim/pod/sim_d2xx.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/mpc5xx/target.h"
#include "sim/pod/pod.h"
#include "transports/d2xx_api.h"

// Default visibility keeps these functions exported when the library hides its other symbols, and
// extern "C" keeps their plain D2XX names.
#define D2XX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A pod this process has open, claimed for it: an open file description lock on
// "<configuration file>.<serial>.lock", so another process simulating the same machine (the same
// configuration file) finds the pod busy, as a real pod open in another program is. The kernel
// lets go of it when the process ends in any way.
class TPodClaim {
public:
    TPodClaim() = default;
    // Moving hands over the descriptor and leaves the source at -1, so only one object ever closes
    // it.
    TPodClaim(TPodClaim&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TPodClaim& operator=(TPodClaim&& other) noexcept {
        // Assigning over a held claim first drops that claim's lock.
        release();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~TPodClaim() { release(); }
    TPodClaim(const TPodClaim&) = delete;
    TPodClaim& operator=(const TPodClaim&) = delete;

    // False when another process holds the pod. Without a configuration file, or in a folder
    // that takes no lock file, pods are not shared and every claim succeeds.
    bool take(const std::string& serial) {
        const char* config = std::getenv(SIM_CONFIG_ENV);
        // A claim already held answers true without locking again, so reopening an open pod
        // succeeds.
        if (fd_ >= 0 || config == nullptr || *config == '\0') {
            return true;
        }
        const std::string path = std::string(config) + "." + serial + ".lock";
        // O_NONBLOCK and O_NOFOLLOW keep the open from waiting or following a link at the lock
        // path. O_CLOEXEC keeps programs this process starts from inheriting the description,
        // which would otherwise hold the lock past this process's end.
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            return true;
        }
        // A zeroed flock has start 0 and length 0, which covers the whole file.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        // F_OFD_SETLK does not wait: a lock held through another description fails at once, and
        // the pod is reported busy.
        if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }
    void release() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

private:
    int fd_ = -1;
};

// One configured pod and what this process holds of it. open makes handles to it valid, and claim
// keeps the cross-process lock while it is open.
struct TPodSlot {
    TPodEntry entry;
    std::unique_ptr<TSimTarget> target;  // the pod's own target ([pod] own_targets), once opened
    std::unique_ptr<TSimPod> pod;        // goes before the target whose chip it holds
    bool open = false;
    TPodClaim claim;
};

struct TPodWorld {
    TPodWorld() = default;
    TPodWorld(TPodWorld&&) = default;
    TPodWorld& operator=(TPodWorld&&) = default;
    // The target goes after the pods; its final state names the packets the first pod served.
    ~TPodWorld() {
        // The shared target sits on the first pod, so it records that pod's packet count.
        if (target && !slots.empty()) {
            target->note_final_state("pod_packets", slots.front().pod->packets());
        }
        for (const TPodSlot& slot : slots) {
            if (slot.target) {
                slot.target->note_final_state("pod_packets", slot.pod->packets());
            }
        }
    }

    // Set before the configuration is read, so a failed load is reported once and leaves an empty
    // world instead of being retried on each call.
    bool built = false;
    TSimConfig config;
    std::unique_ptr<TSimTarget> target;
    std::vector<TPodSlot> slots;
};

TPodWorld world;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again. For example, "state_{serial}.bin" with serial "A1" becomes "state_A1.bin".
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The configuration of one pod with a target of its own: its files named after its serial.
TSimConfig own_target_config(const TSimConfig& config, const std::string& serial) {
    TSimConfig own = config;
    // Only these three file names get the serial; everything else is copied unchanged.
    for (std::string* name : {&own.flash_file, &own.final_state_file, &own.pod.state_file}) {
        replace_all(*name, "{serial}", serial);
    }
    return own;
}

bool own_targets(const TSimConfig& config) {
    return config.interface == TSimInterface::POD && config.pod.own_targets;
}

TPodWorld& built_world() {
    if (world.built) {
        return world;
    }
    world.built = true;
    TSimConfig config;
    std::string error;
    if (!sim_config_load(config, error)) {
        std::fprintf(stderr, "QLUSBV1 (simulated pod): %s\n", error.c_str());
        return world;
    }
    world.config = config;
    // A single target is built here only for the pod interface without own targets. With own
    // targets, each slot builds its own in open_slot.
    if (config.interface == TSimInterface::POD && !own_targets(config)) {
        world.target = std::make_unique<TSimTarget>(config);
    }
    for (const TPodEntry& entry : config.pod.pods) {
        // Only the first pod is wired to the shared target's chip. The others, and under own
        // targets every pod until it is opened, have no chip.
        TMpc5xxChip* chip = world.slots.empty() && world.target ? &world.target->chip() : nullptr;
        // Each pod's state file is named after its serial even when the target is shared.
        const TPodConfig pod = own_target_config(config, entry.serial).pod;
        world.slots.push_back({entry, nullptr, std::make_unique<TSimPod>(pod, chip), false, {}});
    }
    return world;
}

// The open pod behind a handle (handles are slot numbers + 1), or nullptr.
TSimPod* open_pod(TD2xxHandle handle) {
    // Handles are slot index + 1, so slot 0 is handle 1 and a null handle is never valid.
    const auto slot = reinterpret_cast<uintptr_t>(handle);
    TPodWorld& w = built_world();
    if (slot == 0 || slot > w.slots.size() || !w.slots[slot - 1].open) {
        return nullptr;
    }
    return w.slots[slot - 1].pod.get();
}

// Runs `call` on the open pod behind `handle`, answering the D2XX status of the attempt.
template <typename F>
TD2xxStatus with_pod(TD2xxHandle handle, F call) {
    TSimPod* pod = open_pod(handle);
    if (pod == nullptr) {
        return FT_INVALID_HANDLE;
    }
    // An unplugged pod keeps a valid handle, but its call body is not run and the call answers
    // FT_DEVICE_NOT_FOUND.
    if (pod->unplugged()) {
        return FT_DEVICE_NOT_FOUND;
    }
    call(*pod);
    return FT_OK;
}

TD2xxStatus open_slot(std::size_t index, TD2xxHandle* handle) {
    TPodWorld& w = built_world();
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    if (index >= w.slots.size() || w.slots[index].pod->unplugged()) {
        return FT_DEVICE_NOT_FOUND;
    }
    TPodSlot& slot = w.slots[index];
    // The claim is taken before any target is built, so a pod busy in another process never builds
    // one here.
    if (!slot.claim.take(slot.entry.serial)) {
        return FT_DEVICE_NOT_OPENED;
    }
    // The own target is built on the first open only and stays with the slot across closes, so
    // later opens reuse it. The chipless pod from built_world is replaced by one wired to the new
    // chip, and anything that earlier pod held is lost.
    if (own_targets(w.config) && !slot.target) {
        const TSimConfig own = own_target_config(w.config, slot.entry.serial);
        slot.pod.reset();
        slot.target = std::make_unique<TSimTarget>(own);
        slot.pod = std::make_unique<TSimPod>(own.pod, &slot.target->chip());
    }
    slot.open = true;
    *handle = reinterpret_cast<TD2xxHandle>(index + 1);
    return FT_OK;
}

void copy_text(const std::string& text, void* buffer) {
    // Texts longer than D2XX_STRING_SIZE - 1 bytes are cut so the terminating zero still fits in
    // the caller's buffer.
    const std::size_t n = std::min<std::size_t>(text.size(), D2XX_STRING_SIZE - 1);
    std::memcpy(buffer, text.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
}

}  // namespace

D2XX_EXPORT TD2xxStatus FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    TPodWorld& w = built_world();
    // With FT_LIST_NUMBER_ONLY, arg1 receives the pod count and arg2 is not used.
    if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
        if (arg1 == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(w.slots.size());
        return FT_OK;
    }
    // Otherwise arg1 carries the index in the pointer value itself, not a pointer to it.
    const auto index = reinterpret_cast<uintptr_t>(arg1);
    if ((flags & FT_LIST_BY_INDEX) == 0 || arg2 == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    if (index >= w.slots.size()) {
        return FT_DEVICE_NOT_FOUND;
    }
    const TPodEntry& entry = w.slots[index].entry;
    const bool by_serial = (flags & FT_OPEN_BY_SERIAL_NUMBER) != 0;
    copy_text(by_serial ? entry.serial : entry.description, arg2);
    return FT_OK;
}

D2XX_EXPORT TD2xxStatus FT_Open(int device, TD2xxHandle* handle) {
    // device is a list index, so 0 opens the first configured pod.
    return device < 0 ? FT_DEVICE_NOT_FOUND : open_slot(static_cast<std::size_t>(device), handle);
}

D2XX_EXPORT TD2xxStatus FT_OpenEx(void* arg1, uint32_t flags, TD2xxHandle* handle) {
    TPodWorld& w = built_world();
    if (arg1 == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    // The name is read up to its first zero or D2XX_STRING_SIZE bytes, whichever comes first, so
    // an unterminated buffer is not read past that size.
    const std::string wanted(static_cast<const char*>(arg1),
                             strnlen(static_cast<const char*>(arg1), D2XX_STRING_SIZE));
    for (std::size_t i = 0; i < w.slots.size(); ++i) {
        const TPodEntry& entry = w.slots[i].entry;
        // The first pod whose serial or description matches is opened; later pods with the same
        // name are never reached.
        if ((flags & FT_OPEN_BY_SERIAL_NUMBER) != 0 ? entry.serial == wanted
                                                    : entry.description == wanted) {
            return open_slot(i, handle);
        }
    }
    return FT_DEVICE_NOT_FOUND;
}

D2XX_EXPORT TD2xxStatus FT_Close(TD2xxHandle handle) {
    if (open_pod(handle) == nullptr) {
        return FT_INVALID_HANDLE;
    }
    // The slot keeps its pod and target. Only the handle and the lock are given up, so another
    // process can now open the pod.
    TPodSlot& slot = world.slots[reinterpret_cast<uintptr_t>(handle) - 1];
    slot.open = false;
    slot.claim.release();
    return FT_OK;
}

D2XX_EXPORT TD2xxStatus FT_Read(TD2xxHandle handle, void* buffer, uint32_t to_read,
                                uint32_t* returned) {
    if (buffer == nullptr || returned == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *returned = 0;
    return with_pod(handle, [&](TSimPod& pod) {
        *returned = static_cast<uint32_t>(pod.read(static_cast<uint8_t*>(buffer), to_read));
    });
}

D2XX_EXPORT TD2xxStatus FT_Write(TD2xxHandle handle, void* buffer, uint32_t to_write,
                                 uint32_t* written) {
    if (buffer == nullptr || written == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *written = 0;
    return with_pod(handle, [&](TSimPod& pod) {
        pod.write(static_cast<const uint8_t*>(buffer), to_write);
        *written = to_write;
    });
}

D2XX_EXPORT TD2xxStatus FT_GetQueueStatus(TD2xxHandle handle, uint32_t* rx_bytes) {
    if (rx_bytes == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *rx_bytes = 0;
    return with_pod(handle,
                    [&](TSimPod& pod) { *rx_bytes = static_cast<uint32_t>(pod.available()); });
}

D2XX_EXPORT TD2xxStatus FT_ResetDevice(TD2xxHandle handle) {
    return with_pod(handle, [](TSimPod& pod) {
        pod.purge_input();
        pod.purge_output();
    });
}

D2XX_EXPORT TD2xxStatus FT_Purge(TD2xxHandle handle, uint32_t mask) {
    return with_pod(handle, [mask](TSimPod& pod) {
        // Masks are in the host's view: receive clears what the pod has queued for the host, and
        // transmit clears what the host sent to the pod.
        if ((mask & FT_PURGE_RX) != 0) {
            pod.purge_output();
        }
        if ((mask & FT_PURGE_TX) != 0) {
            pod.purge_input();
        }
    });
}

D2XX_EXPORT TD2xxStatus FT_EE_UARead(TD2xxHandle handle, uint8_t* data, uint32_t length,
                                     uint32_t* read) {
    if (data == nullptr || read == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    return with_pod(handle, [&](TSimPod&) {
        std::memset(data, 0, length);
        *read = length;
    });
}

// This and the other settings calls only check the handle and the unplugged state; they change
// nothing.
D2XX_EXPORT TD2xxStatus FT_SetTimeouts(TD2xxHandle handle, uint32_t, uint32_t) {
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_SetLatencyTimer(TD2xxHandle handle, uint8_t) {
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_SetBaudRate(TD2xxHandle handle, uint32_t) {
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_SetDataCharacteristics(TD2xxHandle handle, uint8_t, uint8_t, uint8_t) {
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_SetFlowControl(TD2xxHandle handle, uint16_t, uint8_t, uint8_t) {
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_SetDtr(TD2xxHandle handle) {
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_ClrDtr(TD2xxHandle handle) {
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_SetRts(TD2xxHandle handle) {
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_ClrRts(TD2xxHandle handle) {
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_GetModemStatus(TD2xxHandle handle, uint32_t* status) {
    if (status == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *status = 0;
    // status is zero whether or not the handle is valid.
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_SetChars(TD2xxHandle handle, uint8_t, uint8_t, uint8_t, uint8_t) {
    return with_pod(handle, [](TSimPod&) {});
}

D2XX_EXPORT TD2xxStatus FT_EE_UAWrite(TD2xxHandle handle, uint8_t*, uint32_t) {
    return with_pod(handle, [](TSimPod&) {});
}

// The pod's EEPROM is not simulated: programming and reading it are not supported.
D2XX_EXPORT TD2xxStatus FT_EE_Program(TD2xxHandle, void*) {
    return FT_NOT_SUPPORTED;
}

D2XX_EXPORT TD2xxStatus FT_EE_Read(TD2xxHandle, void*) {
    return FT_NOT_SUPPORTED;
}

D2XX_EXPORT void vantrel_sim_pod_reset() {
    world.slots.clear();  // the pods hold the target's chip: they go first
    // A fresh world has built false and no target, so the old target is dropped here and the next
    // call rebuilds everything from the configuration.
    world = TPodWorld{};
}

D2XX_EXPORT uint64_t vantrel_sim_pod_packets() {
    TPodWorld& w = built_world();
    // Zero when no pods are configured or the configuration failed to load.
    return w.slots.empty() ? 0 : w.slots.front().pod->packets();
}
