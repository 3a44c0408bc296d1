// Whether file addresses belong to the chosen module (image/module_layout.h), and the check that
// program and verify run over an S-record file before they touch the target.
//
// Contract:
// - address_in_module: without address ranges, base_address <= a <= base_address +
//   module_size - 1 as unsigned numbers (a module of size 0 holds no address); with ranges, a
//   lies in at least one range moved by base_address, compared as signed numbers.
// - check_srecord_range(low, high) scans srecord_text_file() from where it stands to its end
//   (the caller opened it and rewinds it afterwards). Every S1/S2/S3 record must lie wholly
//   within low..high, or wholly within one address range. It prints its progress and, on a
//   problem, its message and ends the script through halt_script: 1 when the user cancels,
//   2 for a malformed record, 53 for a record outside the module. True when the check passed,
//   or at once (silently) when it is switched off by the "V" command-line parameter.
// - range_check_reset() restores the initial state for tests.
#pragma once

#include <cstdint>

bool address_in_module(uint32_t address);
bool check_srecord_range(int32_t low, int32_t high);

bool skip_range_check();
void set_skip_range_check(bool skip);

void range_check_reset();
