// Serial numbers: the serial-number file chosen by CS, and PS, which programs the current number
// through the programming engine (commands/programming.h), reads it back, counts it up and writes
// the file back. The record's layout and the counting are in commands/serial_file.h.
//
// Contract:
// - read_serial_file() reads module_state().serial_file_name afresh. A file that cannot be read,
//   a missing or non-hex field, or a count of 0 or above 16 prints "Error reading Serial File
//   <name>", clears serial_selected and ends the script with 53.
// - program_serial_number() (PS) does nothing when no serial file is chosen. Otherwise it reads
//   the file, checks that every byte of the number lies in the module (53 when not), programs
//   and reads back the number (56 on a difference; the programming engine's 18), counts up (55
//   when every position wraps; the file keeps the number just programmed), and rewrites the
//   file (54). The rewrite goes through a temporary file beside it (commands/safe_file.h), so
//   the file always holds either the old number or the new one.
// - serial_state() gives the record read last and its display text (tests, messages).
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
