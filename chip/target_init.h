// Bringing the target under control: the cable check and reset into background mode at start-up,
// the initialisation behind RE and CM (register and RAM checks, the algorithm file's directive
// pass, the timing factors), and loading, verifying and switching sections of the programming
// routine in target RAM.
//
// Contract:
// - Everything goes through the development-port engine (chip/bdm.h) and its installed link;
//   the link also opens an interface with firmware of its own (the USB pod) before each reset.
// - connect_target() runs once after the port is selected. Unless a link is already installed
//   (tests), it installs the link over the selected interface (chip/interface_link.h), and binds
//   the link to the selected port. With no port open it does nothing more, so the caller reports
//   the missing port. It checks the interface's presence (error 49 with "PowerPC Cable not
//   detected." when it fails) and tries to reset the target into background mode, whose outcome
//   it leaves to the next initialisation.
// - initialize_target(marks) answers true or ends the script through halt_script: 34 no
//   background mode, 35 GPR7 does not read back, 37 RAM does not hold the timing routine, 38 a
//   timing run did not end halted, and the directive pass's own errors (14, 36). With the
//   reset-only marker set (RE) it stops after the register check and clears the marker.
//   Afterwards GPR2 and GPR3 hold the timing factors, which every routine run relies on. `marks`
//   receives what the failure paths leave in the command engine.
// - load_algorithm_routine() writes the routine's S-records (of the loaded section) into target
//   RAM; on a bad record it stops, sets the algorithm reader's error flag (chip/
//   algorithm_file.h) and answers false. verify_algorithm_routine() reads the routine back and
//   ends the script with error 14 at the first difference. A file that cannot be opened raises
//   TAlgorithmFileError.
// - select_routine_section() answers the address to run for an entry, reloading the routine when
//   the entry lies in another section; the S-record reading in progress is left as it was.
// - end_if_target_lost() is for a routine wait that ended without the routine halting: when the
//   user asked for no abort, the target stopped answering, and the script ends with 49 ("PowerPC
//   Cable not detected.") when the interface's presence test fails, else with 34 ("Cannot enter
//   background mode. Check connections."); after an abort request it returns and the caller's
//   cancel path follows.
// - A timing run that does not stop when halted ends with 38 as the cancel path does, after a
//   reset into background mode, so the target is not left running the timing loop.
// - Single thread; target_init_reset() restores the start state for tests.
#pragma once

#include <cstdint>
#include <string>

// What the initialisation's failure paths leave in the command engine.
class TCommandMarks {
public:
    virtual ~TCommandMarks() = default;
    // The module is no longer selected.
    virtual void module_not_selected() = 0;
    // RE becomes the current command.
    virtual void record_reset_command() = 0;
};

// The bus frequency given on the command line; without it the timing test measures the factors.
void set_bus_frequency_hz(int32_t hz);
bool bus_frequency_known();

void connect_target();
bool enter_background_mode();
bool initialize_target(TCommandMarks& marks);
void end_if_target_lost();

// The reset-only marker: set by RE before it calls initialize_target.
void set_reset_only_marker();

bool load_algorithm_routine(const std::string& file);
bool verify_algorithm_routine(const std::string& file);
uint32_t select_routine_section(uint32_t entry, bool announce);
uint32_t loaded_section();

void target_init_reset();
