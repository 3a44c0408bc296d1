#include "sim/mpc5xx/target.h"

namespace {

using namespace mpc5xx_map;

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
        flash_.update();
        return (flash_.status() & FLC_STAT_BUSY) != 0 ? nullptr : flash_.array_data();
    }
    void attach_clock(const TChipClock& clock) override {
        flash_.set_time_source([&clock] { return clock.cycle(); });
    }
    void reset() override { flash_.reset(); }

private:
    TFlashModule& flash_;
};

// The paged flash's window and page/control registers on the chip's bus.
class TPagedFlashBus : public TBusDevice {
public:
    explicit TPagedFlashBus(TPagedFlash& flash) : flash_(flash) {}

    bool read(uint32_t address, unsigned size, uint32_t& value) override {
        if (inside(address, PAGED_WINDOW_BASE, PAGED_WINDOW_SIZE)) {
            return flash_.read_window(address - PAGED_WINDOW_BASE, size, value);
        }
        return flash_.read_register(address - PAGED_FLASH_CONTROLLER_BASE, size, value);
    }
    bool write(uint32_t address, unsigned size, uint32_t value) override {
        if (inside(address, PAGED_WINDOW_BASE, PAGED_WINDOW_SIZE)) {
            return flash_.write_window(address - PAGED_WINDOW_BASE, size, value);
        }
        return flash_.write_register(address - PAGED_FLASH_CONTROLLER_BASE, size, value);
    }
    void attach_clock(const TChipClock& clock) override {
        flash_.set_time_source([&clock] { return clock.cycle(); });
    }
    void reset() override { flash_.reset(); }

private:
    TPagedFlash& flash_;
};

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
    : paged_flash_(config.paged_pages),
      flash_bus_(std::make_unique<TFlashBus>(flash_)),
      paged_flash_bus_(std::make_unique<TPagedFlashBus>(paged_flash_)),
      chip_(std::make_unique<TMpc5xxChip>(chip_config_from(config))) {
    apply_faults(flash_, config.flash);
    apply_faults(paged_flash_, config.paged_flash);
    const uint32_t controller_size = 0x100;
    chip_->map_device(FLASH_BASE, FLASH_SIZE, *flash_bus_);
    chip_->map_device(FLASH_CONTROLLER_BASE, controller_size, *flash_bus_);
    chip_->map_device(PAGED_WINDOW_BASE, PAGED_WINDOW_SIZE, *paged_flash_bus_);
    chip_->map_device(PAGED_FLASH_CONTROLLER_BASE, controller_size, *paged_flash_bus_);
}

TSimTarget::~TSimTarget() = default;
