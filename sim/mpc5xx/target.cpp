/*
 * Builds the simulated board by wrapping the internal and paged flash modules in bus adapters and
 * mapping each adapter at two ranges of the chip's bus. It applies the configured faults and keeps
 * the flash contents in a single raw file. Each adapter sorts accesses by address: the array or
 * window range goes to the module's array or window calls as an offset, and anything else goes to
 * its register calls relative to the controller base. The members are declared in the order
 * modules, adapters, chip, so each adapter binds to a module that already exists. They are
 * destroyed in reverse, so the chip goes first.
 */
#include "sim/mpc5xx/target.h"

#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace mpc5xx_map;

// Compares the offset instead of computing base + size, so a range ending at the top of the 32-bit
// space cannot wrap. For example, base 0xFFFF0000 with size 0x10000 would give an end of 0.
bool inside(uint32_t address, uint32_t base, uint32_t size) {
    return address >= base && address - base < size;
}

// The internal flash's array and controller on the chip's bus.
class TFlashBus : public TBusDevice {
public:
    explicit TFlashBus(TFlashModule& flash) : flash_(flash) {}

    bool read(uint32_t address, unsigned size, uint32_t& value) override {
        if (inside(address, FLASH_BASE, FLASH_SIZE)) {
            return flash_.read_array(address - FLASH_BASE, size, value);
        }
        // Only the array range and the controller range are mapped to this device, so any address
        // outside the array is a controller register.
        return flash_.read_register(address - FLASH_CONTROLLER_BASE, size, value);
    }
    bool write(uint32_t address, unsigned size, uint32_t value) override {
        if (inside(address, FLASH_BASE, FLASH_SIZE)) {
            return flash_.write_array(address - FLASH_BASE, size, value);
        }
        return flash_.write_register(address - FLASH_CONTROLLER_BASE, size, value);
    }
    // The array is read straight from memory only while no operation is pending, so a pending
    // operation's effect shows exactly when the module completes it.
    uint8_t* direct_view(uint32_t base) override {
        if (base != FLASH_BASE) {
            return nullptr;
        }
        // The module is updated before its busy bit is read, so an operation that is due by now
        // does not hold back the direct view.
        flash_.update();
        return (flash_.status() & FLC_STAT_BUSY) != 0 ? nullptr : flash_.array_data();
    }
    void attach_clock(const TChipClock& clock) override {
        // The lambda keeps a reference to the clock, so the clock must outlive every call the
        // module makes to its time source.
        flash_.set_time_source([&clock] { return clock.cycle(); });
    }
    void reset() override { flash_.reset(); }

private:
    TFlashModule& flash_;
};

// The paged flash's window (repeated through its chip-select block) and page/control registers
// on the chip's bus.
class TPagedFlashBus : public TBusDevice {
public:
    explicit TPagedFlashBus(TPagedFlash& flash) : flash_(flash) {}

    bool read(uint32_t address, unsigned size, uint32_t& value) override {
        // The whole chip-select block is routed to the window, and window_offset folds each repeat
        // of it onto the same window.
        if (inside(address, PAGED_WINDOW_BASE, PAGED_CHIP_SELECT_SIZE)) {
            return flash_.read_window(window_offset(address), size, value);
        }
        return flash_.read_register(address - PAGED_FLASH_CONTROLLER_BASE, size, value);
    }
    bool write(uint32_t address, unsigned size, uint32_t value) override {
        if (inside(address, PAGED_WINDOW_BASE, PAGED_CHIP_SELECT_SIZE)) {
            return flash_.write_window(window_offset(address), size, value);
        }
        return flash_.write_register(address - PAGED_FLASH_CONTROLLER_BASE, size, value);
    }
    void attach_clock(const TChipClock& clock) override {
        flash_.set_time_source([&clock] { return clock.cycle(); });
    }
    void reset() override { flash_.reset(); }

private:
    static uint32_t window_offset(uint32_t address) {
        // With window size W, the address PAGED_WINDOW_BASE + W + 4 gives offset 4, the same as
        // PAGED_WINDOW_BASE + 4.
        return (address - PAGED_WINDOW_BASE) % PAGED_WINDOW_SIZE;
    }

    TPagedFlash& flash_;
};

void flash_note(const std::string& text) {
    std::fprintf(stderr, "simulated MPC5xx: %s\n", text.c_str());
}

template <typename TFlash>
void apply_faults(TFlash& flash, const TFlashFaults& faults) {
    for (const TStuckBits& stuck : faults.stuck_bits) {
        flash.add_stuck_bits(stuck.offset, stuck.mask, stuck.value);
    }
    for (uint32_t unit : faults.erase_failing) {
        flash.set_erase_failure(unit, true);
    }
    for (uint32_t unit : faults.locked) {
        flash.set_locked(unit, true);
    }
}

}  // namespace

TChipConfig chip_config_from(const TSimConfig& config) {
    // Copies only the chip's settings; the flash, file and fault settings stay with the target.
    TChipConfig chip;
    chip.clock_hz = config.clock_hz;
    chip.ram_size = config.ram_size;
    chip.not_ready = config.not_ready;
    chip.no_background_mode = config.no_background_mode;
    chip.halt_ignored = config.halt_ignored;
    chip.async_reset_frame = config.async_reset_frame;
    chip.ram_stuck_bits = config.ram_stuck_bits;
    chip.gpr_stuck_bits = config.gpr_stuck_bits;
    return chip;
}

TSimTarget::TSimTarget(const TSimConfig& config)
    : flash_file_(config.flash_file),
      final_state_file_(config.final_state_file),
      paged_flash_(config.paged_pages),
      flash_bus_(std::make_unique<TFlashBus>(flash_)),
      paged_flash_bus_(std::make_unique<TPagedFlashBus>(paged_flash_)),
      chip_(std::make_unique<TMpc5xxChip>(chip_config_from(config))) {
    // Faults are set before load_flash, so the loaded contents pass through the stuck bits.
    apply_faults(flash_, config.flash);
    apply_faults(paged_flash_, config.paged_flash);
    // Both controllers get a 0x100-byte range, so read_register and write_register see offsets 0
    // to 0xFF.
    const uint32_t controller_size = 0x100;
    chip_->map_device(FLASH_BASE, FLASH_SIZE, *flash_bus_);
    chip_->map_device(FLASH_CONTROLLER_BASE, controller_size, *flash_bus_);
    chip_->map_device(PAGED_WINDOW_BASE, PAGED_CHIP_SELECT_SIZE, *paged_flash_bus_);
    chip_->map_device(PAGED_FLASH_CONTROLLER_BASE, controller_size, *paged_flash_bus_);
    load_flash();
    if (config.flash_file_sync) {
        // The hooks are installed only after load_flash, so loading the file cannot trigger a
        // save. A change in either flash rewrites the whole file.
        flash_.cells().set_change_hook([this] { save_flash(); });
        paged_flash_.cells().set_change_hook([this] { save_flash(); });
    }
}

TSimTarget::~TSimTarget() {
    // Runs before any member is destroyed, so the chip and both flash modules are still alive
    // here.
    save_flash();
    write_final_state();
}

void TSimTarget::note_final_state(const std::string& key, uint64_t value) {
    // Notes are kept in call order, with duplicate keys written once per call, after the three
    // fixed lines.
    final_notes_.emplace_back(key, value);
}

void TSimTarget::write_final_state() {
    if (final_state_file_.empty()) {
        return;
    }
    const bool voltage =
        (flash_.control() & FLC_CTL_VPP) != 0 || (paged_flash_.control() & FLC_CTL_VPP) != 0;
    // If the file cannot be opened, the stream fails and the writes do nothing; the check after
    // close reports it.
    std::ofstream out(final_state_file_, std::ios::trunc);
    out << "background_mode = " << (chip_->frozen() ? 1 : 0) << "\n"
        << "programming_voltage = " << (voltage ? 1 : 0) << "\n"
        << "port_frames = " << chip_->port_frames() << "\n";
    for (const auto& [key, value] : final_notes_) {
        out << key << " = " << value << "\n";
    }
    out.close();
    if (!out) {
        flash_note("cannot write the final state file " + final_state_file_);
    }
}

void TSimTarget::load_flash() {
    if (flash_file_.empty()) {
        return;
    }
    TFlashCells& internal = flash_.cells();
    TFlashCells& paged = paged_flash_.cells();
    // Summed in 64 bits so that two large sizes cannot overflow.
    const uint64_t expected = uint64_t{internal.size()} + paged.size();
    std::ifstream in(flash_file_, std::ios::binary);
    if (!in) {
        flash_note("no flash file " + flash_file_ + ": the flash starts erased");
        return;
    }
    std::vector<uint8_t> bytes(expected);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(expected));
    const bool whole = in.gcount() == static_cast<std::streamsize>(expected);
    // Rejects a short file through gcount and a long one through peek. For example, with an
    // expected size of N, a file of N+1 bytes reads N bytes, but peek still finds a byte, so the
    // file is rejected and nothing is loaded.
    if (!whole || in.peek() != std::ifstream::traits_type::eof()) {
        flash_note("flash file " + flash_file_ + " is not " + std::to_string(expected) +
                   " bytes long: the flash starts erased");
        return;
    }
    const std::span<const uint8_t> all(bytes);
    // The first internal.size() bytes go to the internal array and the rest to the paged pages,
    // matching the order that save_flash writes.
    internal.load(0, all.first(internal.size()));
    paged.load(0, all.subspan(internal.size()));
}

bool TSimTarget::save_flash() {
    if (flash_file_.empty()) {
        return true;
    }
    const std::string temporary = flash_file_ + ".new";
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const auto put = [&out](TFlashCells& cells) {
            out.write(reinterpret_cast<const char*>(cells.data()), cells.size());
        };
        put(flash_.cells());
        put(paged_flash_.cells());
        // Closing before the check makes a failed final flush count as a failed write.
        out.close();
        // The stream's scope ends here, so the temporary file is closed before it is renamed.
        written = static_cast<bool>(out);
    }
    // On a failed write or rename, the temporary file is removed and the existing flash file stays
    // as it was.
    if (!written || std::rename(temporary.c_str(), flash_file_.c_str()) != 0) {
        std::remove(temporary.c_str());
        flash_note("cannot write the flash file " + flash_file_);
        return false;
    }
    return true;
}
