// A port-access plugin (VANTREL_HW_PLUGIN) that carries the printer library's reset pulse to a
// running mx7310_sim: a write of the reset value to one of the parallel ports' control registers
// sends SIGUSR1 to the simulator whose process id is in MX7310_SIM_PID. Every other write is
// ignored, and reads answer 0xFF as an empty port would.
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t RESET_PULSE = 0x0D;
constexpr uint16_t CONTROL_REGISTERS[] = {0x3BE, 0x37A, 0x27A};

bool is_control_register(uint16_t address) {
    for (uint16_t control : CONTROL_REGISTERS) {
        if (address == control) {
            return true;
        }
    }
    return false;
}

pid_t simulator_pid() {
    const char* text = std::getenv("MX7310_SIM_PID");
    if (text == nullptr) {
        return 0;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && pid > 1 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint8_t vantrel_hw_inb(uint16_t) {
    return 0xFF;
}

__attribute__((visibility("default"))) void vantrel_hw_outb(uint16_t address, uint8_t value) {
    const pid_t pid = simulator_pid();
    if (value == RESET_PULSE && is_control_register(address) && pid != 0) {
        kill(pid, SIGUSR1);
    }
}
}
