// mx7310_sim: serves a simulated MX-7310 printer on a pseudo-terminal until interrupted.
// It prints the device path on the first line of its output; give that path to the printer
// library as THERMLINK_LPT<n>. SIGUSR1 pulses the printer's reset line, acknowledged by a line
// "reset <count>"; on SIGINT or SIGTERM it reports the strips printed and the resets and ends.
// The port-access plugin libmx7310_port.so (VANTREL_HW_PLUGIN, with MX7310_SIM_PID set to this
// program's process id) turns the library's reset write into that signal. With
// --disconnect-after BYTES the printer vanishes (its terminal hangs up for good) when the host
// sends more than that many bytes in all, as a printer unplugged mid-run.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "sim/printer/printer_sim.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t reset_requested = 0;

void on_stop(int) {
    stop_requested = 1;
}
void on_reset(int) {
    reset_requested = 1;
}

// Resets the printer when the line was pulsed and acknowledges it with a line "reset <count>".
void handle_reset(TPrinterSim& printer) {
    if (reset_requested == 0) {
        return;
    }
    reset_requested = 0;
    const uint32_t count = printer.with_model([](TPrinterModel& model) {
        model.hardware_reset();
        return model.resets();
    });
    std::cout << "reset " << count << std::endl;
}

int usage() {
    std::cerr << "usage: mx7310_sim [--nvram FILE] [--ambient CELSIUS] [--strips N]\n"
                 "                  [--disconnect-after BYTES]\n"
                 "  --nvram FILE      keep the printer's NVRAM in FILE (created with defaults)\n"
                 "  --ambient CELSIUS head temperature at rest (default 25)\n"
                 "  --strips N        strips left on the roll (default 10000)\n"
                 "  --disconnect-after BYTES  vanish when the host sends more\n";
    return 2;
}

bool parse_number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

bool parse_options(int argc, char** argv, TPrinterSimConfig& config, uint64_t& disconnect_after) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        double number = 0;
        if (option == "--nvram") {
            config.nvram_path = value;
        } else if (option == "--ambient" && parse_number(value, number)) {
            config.ambient_celsius = number;
        } else if (option == "--strips" && parse_number(value, number) && number >= 0 &&
                   number <= 1e9) {
            config.strips_in_roll = static_cast<uint32_t>(number);
        } else if (option == "--disconnect-after" && parse_number(value, number) && number >= 1 &&
                   number <= 1e15) {
            disconnect_after = static_cast<uint64_t>(number);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    TPrinterSimConfig config;
    uint64_t disconnect_after = 0;
    if (!parse_options(argc, argv, config, disconnect_after)) {
        return usage();
    }
    TPrinterSim printer(config);
    printer.disconnect_after(disconnect_after);
    // The serving thread starts with the signals blocked, so they all reach this thread, which
    // takes a pending reset before a pending stop.
    sigset_t signals;
    sigemptyset(&signals);
    for (int number : {SIGINT, SIGTERM, SIGUSR1}) {
        sigaddset(&signals, number);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::string error;
    const bool started = printer.start(error);
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
    std::signal(SIGUSR1, on_reset);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    if (!started) {
        std::cerr << "mx7310_sim: " << error << '\n';
        return 1;
    }
    std::cout << printer.device_path() << std::endl;
    while (stop_requested == 0) {
        handle_reset(printer);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A reset pulsed just before the stop still happens and is counted.
    handle_reset(printer);
    printer.with_model([](TPrinterModel& model) {
        std::cout << "strips printed: " << model.printed().size() << "\nresets: " << model.resets()
                  << std::endl;
    });
    return 0;
}
