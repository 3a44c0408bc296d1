// VC: the chosen module checked against the S-record file by CRC-16, computed for each run of
// consecutive addresses on the host and by a small routine in target RAM
// (commands/checksum_runs.h), so that only one 16-bit result per run crosses the link.
//
// Contract:
// - verify_checksum() needs an SS file (5, tested first) and sorting on (52). The routine goes to
//   the RAM buffer (entry 2) when entry 3 is at least 568 bytes, else over the algorithm routine
//   at routine_base, whose 142 words are saved first and written back on every way out after
//   that, also on failure.
// - Ends the script through halt_script: 5 (no SS file, or the image cannot be loaded), 50 (no
//   byte of the file lies in the module), 51 (a run's CRC differs, the routine did not stop
//   within 2 s, or the user cancelled), 52 (NOSORT).
// - On a paged module (ADDRESS_PAGING=) the runs end at page boundaries; before each run the
//   algorithm's select-page routine opens the run's page (select_page, run while the algorithm
//   routine is in RAM, so a CRC routine placed over it is swapped out and back around the call),
//   the routine reads the run through the window (paged_address), and after_read follows the
//   last run.
// - run_crc_routine(R, first, last): the CRC call (commands/routine_calls.h) of the routine at R
//   over file addresses first..last, read at their paged addresses; answers r0, or
//   CRC_ROUTINE_NO_RESULT when the routine did not stop within 2 s. r10..r12 are kept.
// - Single thread; checksum_verify_reset() restores the start state (tests).
#pragma once

#include <cstdint>

constexpr uint32_t CRC_ROUTINE_NO_RESULT = 0xFFFFFFFF;

uint32_t run_crc_routine(uint32_t routine, uint32_t first, uint32_t last);
void verify_checksum();

void checksum_verify_reset();
