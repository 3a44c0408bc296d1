// vantrel's command engine in process against a simulated target, started as the program starts:
// a program folder of its own in the temporary directory, also the working folder while the
// session lasts (the algorithm files of examples/algorithms, the files the caller writes, the
// simulated pod library as QLUSBV1.so),
// the simulator configuration in VANTREL_SIM_CONFIG, the port-access plugin in VANTREL_HW_PLUGIN,
// and the command line applied (interface, port, connection to the target). Scripts then run
// through the command loop one after the other, each as the program runs its script.
//
// The engine's link is an interface link over the product's hardware access wrapped in a TSeamLink
// (seam_link.h), so the caller counts the frames and packets of a command and can replay it at no
// device cost.
//
// Lifecycle: one session at a time (the engine's modules are process-wide). Construction resets
// them and prepares the folder; start() runs the command line; destruction resets the modules
// again and removes the folder. Not thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/seam_link.h"

class TCommandSession {
public:
    // `sim_config`: the simulator configuration's text ([interface] and the rest).
    TCommandSession(const std::string& name, const std::string& sim_config);
    ~TCommandSession();
    TCommandSession(const TCommandSession&) = delete;
    TCommandSession& operator=(const TCommandSession&) = delete;

    // Writes a file into the program folder; answers its full name.
    std::string write_file(const std::string& name, const std::string& content);
    // The command line's parameters (no script: an empty one is named); answers 0 once the
    // target is connected, else the exit code the program would end with.
    int start(std::vector<std::string> parameters);
    // The lines as a script through the command loop; answers the exit code (0: all steps
    // completed).
    int run_script(const std::string& lines);
    // The status lines since the session started, one per line (for a failure's message).
    std::string output() const;

    TSeamLink& seam() { return *seam_; }

private:
    std::filesystem::path previous_dir_;
    std::filesystem::path dir_;
    std::unique_ptr<TSeamLink> seam_;
};
