// vantrel's command line: the parameters that choose the interface and port, tune the connection,
// set the run-time switches and name the configuration script.
//
// Contract:
// - process_command_line() runs once at start-up, after the status window exists: it prints the
//   identification line (left pending, so an early error message completes it), scans the
//   parameters, opens the script ("prog.cfg" in the program's folder when none is named), applies
//   the interface and port and connects to the target. It returns with the script open and the
//   target connected; otherwise it has ended the program through halt_script.
// - Errors come in the order of the scan: a bad parameter (43, 42) before a missing script (40),
//   a missing script before a PORT=/INTERFACE= mismatch (54), that before an unavailable port (32).
//   A named script that fails its pre-processing check ends with 47 when the scan reaches it.
// - "!" and "?" take effect at once, so they already govern the errors of later parameters.
// - scan_command_line() is the part between the identification line and the port: the parameters,
//   the script and the PORT=/INTERFACE= check. It answers what the layers below are to use.
#pragma once

#include <string>
#include <vector>

#include "commands/target_link.h"

constexpr const char* IDENTIFICATION_LINE = "vantrel Programmer Version " VANTREL_VERSION "  ";
constexpr const char* DEFAULT_SCRIPT_NAME = "prog.cfg";
constexpr const char* HELP_FILE_NAME = "vantrel.HLP";

void process_command_line(const std::vector<std::string>& parameters);

// Starts from the stored connection choice; pre-processes and opens every script named (the last
// one stays open).
TLinkSettings scan_command_line(const std::vector<std::string>& parameters,
                                const TConnectionChoice& stored);

// The program's help file when one lies beside it; empty otherwise.
const std::string& help_file();

void command_line_reset();
