// The simulated MX-7310 served on a pseudo-terminal, so the printer library talks to it through
// a device file exactly as it talks to a parallel port (THERMLINK_LPT<n> names the device).
//
// Lifecycle: construct with a configuration, start() opens the pseudo-terminal in raw mode and
// starts one serving thread; device_path() is then the file to open. The destructor (or stop())
// ends the thread and closes the terminal. The serving thread reads what the host writes, feeds
// it to the printer model and writes the replies after the model's busy time. Tests reach the
// model through with_model(), which holds the model's lock while the function runs.
//
// The simulator follows real time through its own steady clock: it runs on its own thread, so
// it never reads a virtual clock that a test may have installed for the library's waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sim/printer/printer_model.h"

class TPrinterSim {
public:
    explicit TPrinterSim(TPrinterSimConfig config = {});
    ~TPrinterSim();
    TPrinterSim(const TPrinterSim&) = delete;
    TPrinterSim& operator=(const TPrinterSim&) = delete;

    // Opens the pseudo-terminal and starts serving; false with a reason when that fails.
    bool start(std::string& error);
    void stop();
    const std::string& device_path() const { return device_path_; }

    template <class F>
    auto with_model(F&& function) {
        std::lock_guard<std::mutex> lock(mutex_);
        return function(model_);
    }
    // Seconds on the simulator's clock, for the model's time-dependent queries.
    static double now_seconds();
    // While stalled the printer reads nothing: the host's writes pile up and then block.
    void set_stalled(bool stalled) { stalled_ = stalled; }
    // Unplugs the printer for good: the terminal hangs up and every later host write fails.
    void disconnect();
    // Unplugs the printer (as disconnect) when the host sends more than `bytes` bytes in all:
    // those are handled and answered, the rest is lost; 0: never. Set before start().
    void disconnect_after(uint64_t bytes) { disconnect_after_ = bytes; }

private:
    void serve();
    // The bytes up to the disconnect limit go to the model; crossing the limit unplugs.
    void take_input(const uint8_t* data, size_t size);
    void handle_input(const uint8_t* data, size_t size);
    void write_all(const uint8_t* data, size_t size);

    TPrinterModel model_;
    std::mutex mutex_;
    std::string device_path_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up while the host reopens
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> disconnect_requested_{false};
    uint64_t disconnect_after_ = 0;
    uint64_t bytes_read_ = 0;  // by the serving thread
    std::thread thread_;
};
