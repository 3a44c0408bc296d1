// The run log for production traceability: with VANTREL_LOG naming a file, every run appends one
// JSON line describing what it did and how it ended.
//
// Line: {"start":"<UTC ISO 8601>","program_folder":..,"script":..,"interface":..,"port":..,
//        "module":..,"srecord":..,"srecord_crc":..,"serial":..,"exit_code":<n>,"duration_ms":<n>}
// Strings are JSON-escaped (quotes, backslashes, control characters; bytes that are not UTF-8
// are written as the code point of the same number), so any file name keeps the line valid.
// A value never set is null; "srecord_crc" is the CRC-32 of the S-record file's bytes (as zip and
// zlib compute it), eight upper-case hexadecimal digits. CM sets the module (its algorithm file),
// SS the S-record file, PS the serial number it programmed and read back.
//
// Contract:
// - run_log_begin() records the start (run_vantrel, once the program is the running copy); the
//   setters record what the run did, each later call replacing the earlier value; run_log_finish()
//   writes the line at the very end, with the exit code the process returns.
// - Nothing is read or written when VANTREL_LOG is unset or empty.
// - The line goes out with one write() on a descriptor opened with O_APPEND, under an exclusive
//   flock() waited for at most 2 s, so lines of runs appending to the same file at once never
//   interleave, on a network share too. VANTREL_LOG must name a regular file itself: a symbolic
//   link (one another user may have planted) and anything that is not a regular file (a FIFO, a
//   device) are refused without blocking. A file that cannot be opened or written is reported
//   once on stderr; the run's exit code never changes because of it.
// - Single thread. run_log_reset() restores the start state (tests).
#pragma once

#include <cstdint>
#include <string>

constexpr const char* RUN_LOG_VARIABLE = "VANTREL_LOG";

// Whether VANTREL_LOG names a file, so a caller skips work (a file's CRC) that only the log needs.
bool run_log_enabled();
void run_log_begin();
// The script as an absolute path (relative names are taken from the working folder).
void run_log_set_script(const std::string& name);
void run_log_set_interface(const std::string& name);
void run_log_set_port(const std::string& name);
void run_log_set_module(const std::string& name);
void run_log_set_srecord(const std::string& name, uint32_t crc);
void run_log_set_serial(const std::string& text);

// The line for the values recorded so far, with its trailing newline.
std::string run_log_line(int32_t exit_code);
// Appends the line to the file VANTREL_LOG names (nothing when unset).
void run_log_finish(int32_t exit_code);

// A JSON string literal (with its quotes) for `text`.
std::string json_string(const std::string& text);

void run_log_reset();
