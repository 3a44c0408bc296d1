// Serial numbers: the serial-number file chosen by CS, and PS, which takes the file's number for
// the board, programs it through the programming engine (commands/programming.h) and reads it
// back. The record's layout and the counting are in commands/serial_file.h; the lock that lets
// several stations share one file is in commands/serial_lock.h.
//
// Contract:
// - read_serial_file() reads module_state().serial_file_name afresh. A file that cannot be read,
//   a missing or non-hex field, or a count of 0 or above 16 prints "Error reading Serial File
//   <name>", clears serial_selected and ends the script with 53.
// - program_serial_number() (PS) does nothing when no serial file is chosen. Otherwise it works
//   on the file the name stands for (a symbolic link is followed to its target, which is
//   rewritten beside itself) and first takes the number: under the file's lock (waiting for
//   another station ends with 1 on the abort key or button, with 57 after SERIAL_LOCK_WAIT_US;
//   a lock file that cannot be used ends with 54) it reads the file, checks that every byte of
//   the number lies in the module (53), counts up (55 when every position wraps: nothing is
//   programmed and the file keeps its number) and writes the next number back (54), through a
//   temporary file flushed to disk and renamed over it (commands/safe_file.h). Only then does it
//   program the number and read it back (56 on a difference; the programming engine's 18). A
//   number once taken is never offered again: a failure or a crash after the rewrite leaves a
//   gap, never a repeat. The run log gets the number as soon as it is taken.
// - serial_state() gives the record read last (after PS the next number) and its display text.
// - Single thread; serial_numbers_reset() restores the start state (tests).
#pragma once

#include <cstdint>
#include <string>

#include "commands/serial_file.h"
#include "shell/halt.h"


struct TSerialState {
    TSerialNumber number;
    std::string serial_text;
};

const TSerialState& serial_state();

void read_serial_file();
void increment_serial();
void program_serial_number();

void serial_numbers_reset();
