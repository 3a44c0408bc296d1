// Routine calls: the one way the command engine runs a routine in the target. Each routine the
// algorithm file's entry table offers (commands/module_state.h) has a named call below, which
// sets the registers the routine expects, starts it, waits for it, checks how it ended and
// answers what it returned; the voltage switch brackets the calls that change the flash.
//
// Contract common to the calls:
// - A routine starts with target_go at the address select_routine_section (chip/target_init.h)
//   gives for its entry, which loads the routine's section on demand and announces a switch on
//   lines of its own; a call says where it does otherwise. r1 := entry 1 (the routine's stack)
//   when that is non-zero, where a call says "stack". The argument registers are written before
//   the start, the results read after the halt.
// - A routine ends with its trap. However a wait ends, the core is left in background mode: a
//   routine still running when its wait ends (the user cancelled, the time ran out) is halted.
// - check_routine_ending() follows every routine that halted by itself, before any result is
//   read (the CRC routine, which is ours, excepted): when the core entered background mode on
//   any other cause than the trap (an illegal instruction, an alignment or bus fault, floating
//   point), the routine did not finish and its registers mean nothing: the programming voltage is
//   switched off (voltage_off_after_failure), ROUTINE_EXCEPTION_TEXT with the cause (ECR) and the
//   address it stopped at is printed and the script ends with ERROR_ROUTINE_EXCEPTION (58).
// - "Cancel ends the script": when the user cancels the wait, "Canceled by user." is printed and
//   the script ends with ERROR_CANCELLED (1), the abort key taken.
// - "Target lost": a wait that ends with the routine not halted and no abort asked for (the
//   target stopped answering) ends the script with 49 or 34 (end_if_target_lost).
// - The calls that change the flash (program block, program pages, erase) run between
//   voltage_on and voltage_off and switch the voltage off whatever their routine answered.
// - Single thread; routine_calls_reset() restores the start state (tests).
#pragma once

#include <cstdint>

// How run_routine waits for the routine to halt.
enum class TWaitKind {
    UNTIL_HALT,      // target_wait_halt: until it halts or the user cancels
    TWO_SECONDS,     // target_wait_halt_ms(2000)
    POLL_THEN_WAIT,  // target_poll_halt, then target_wait_halt when the poll did not see it
};

// How long the program, erase and CRC routines may run before they count as failed.
constexpr uint32_t ROUTINE_WAIT_MS = 2000;

constexpr const char* ROUTINE_CANCELLED_TEXT = "Canceled by user.";
constexpr const char* ROUTINE_EXCEPTION_TEXT = "Error - routine stopped by an exception: ECR $";
constexpr const char* VOLTAGE_ON_PROMPT =
    "Turn on programming/erase voltage, press any key when done.";
constexpr const char* VOLTAGE_OFF_PROMPT =
    "Turn off programming/erase voltage, press any key when done.";
constexpr const char* NO_KEY_INPUT_TEXT = "No key input: continuing as if a key was pressed.";
constexpr const char* ERASING_TEXT = "Erasing.";
constexpr const char* ERASED_TEXT = "Module has been erased.";
constexpr const char* NOT_ERASED_TEXT = "Module could not be erased.";

// The common call: stack, the routine of `entry` (announced when `announce`), the wait chosen.
// The caller writes the argument registers before and reads r0 after. Answers true when the
// routine halted by itself (and passed check_routine_ending); false when the user cancelled the
// wait: the core is then halted and the abort request left for the caller to take. Target lost.
bool run_routine(int entry, TWaitKind wait, bool announce = true);
// After a routine halted by itself: see the contract above.
void check_routine_ending();

// The voltage switch, entries 13 (on) and 14 (off). With the entry 0 the user switches: the
// prompt is printed (with a bell) and the call waits for a key or the Abort button; when the
// program has no interactive input (the terminal front-end reading a pipe, a file or /dev/null)
// it goes on at once and says so on the status bar (NO_KEY_INPUT_TEXT). Otherwise the routine
// runs, announced, with no stack and no arguments, until it halts or the user cancels (it is
// then halted); its answer is not read. A cancel pending from the routine before is put aside
// while it runs, so it cannot cut the switch short, and is pending again afterwards.
void voltage_on();
void voltage_off();
// voltage_off when a voltage routine may have left the voltage on (the off routine has not run
// since the on routine started); nothing otherwise.
void voltage_off_after_failure();

// The program routine's entry: entry 12 (words) when non-zero, else entry 11 (bytes).
uint32_t program_entry();

// PROGRAM BLOCK (program_entry()): programs a block that is already in the RAM buffer.
// Gets: stack; r4 the block's target address; r5 its length in bytes; r6 the RAM buffer (entry 2).
// Answers r0 = 0 when programmed. Waits ROUTINE_WAIT_MS, between voltage_on and voltage_off.
// The call answers true when the routine halted within the wait with r0 = 0.
bool call_program_block(uint32_t target, uint32_t length);

// PROGRAM PAGES (program_entry(), modules with the CMF page engine): programs `page_count` rows
// of pages that are already in the RAM buffer, each row holding the page of every block in
// `block_mask` in block order.
// Gets: stack; r5 the first row's offset from the module start; r6 the RAM buffer (entry 2); r7
// the block mask (bit 31 - k for block k); r8 the number of rows.
// Answers r0 = 0 when programmed. Waits ROUTINE_WAIT_MS, between voltage_on and voltage_off.
// The call answers r0, or 0xFFFFFFFF when the routine did not halt within the wait.
uint32_t call_program_pages(uint32_t row_offset, uint32_t block_mask, uint32_t page_count);

// ERASE (entry 8 bytes, 9 words, 10 the module): erases `length` bytes from target address
// `start`.
// Gets: stack; r4 start; r5 length. Answers r0 = 0 when erased.
// Shows ERASING_TEXT on a line of its own (after a section switch's announcement) with the busy
// indicator turning while the routine runs, for up to twice ROUTINE_WAIT_MS; then ERASED_TEXT,
// or NOT_ERASED_TEXT with a bell, before the voltage goes off. Runs between voltage_on and
// voltage_off. The call answers true when the routine halted within the wait with r0 = 0.
bool call_erase(int entry, uint32_t start, uint32_t length);

// BLANK CHECK (entry 6 bytes, 7 words): checks `length` bytes from target address `start`.
// Gets: stack; r4 start; r5 length. Answers r0 = 0 when blank; otherwise r4 stands just past
// the first unit (byte or word) that is not erased.
// Waits until the routine halts; cancel ends the script; target lost. The call answers true when
// blank; when not, `past_failing` receives r4.
bool call_blank_check(int entry, uint32_t start, uint32_t length, uint32_t& past_failing);

// ENABLE MODULE (entry 15): prepares the module once, when it is chosen.
// Gets: stack. Answers r0: the address of the routine's timing table, or 0xFFFFFFFF when the
// module cannot be enabled.
// Not announced; waits until the routine halts; target lost. The call answers false when the
// user cancelled (the core halted, the abort request left for the caller); else true with r0 in
// `result`.
bool call_enable_module(uint32_t& result);

// USER COMMAND (entries 19..24): the routine behind a user command.
// Gets: stack; r0 the parameter typed (0 when the command takes none); r4 the module start
// (entry 4); r5 the module size (entry 5); r6 the RAM buffer (entry 2). Answers r0 = 0 when done.
// Shows "Started." on a line of its own (after a section switch's announcement) with the busy
// indicator turning until the routine halts. Cancel ends the script; target lost. The call
// answers r0.
uint32_t call_user_command(int entry, uint32_t parameter);

// SELECT PAGE (entry 17): opens the page of target address t in the module's window.
// Gets: r4 t; stack. Started at entry 17 itself, in the section loaded. Answers nothing.
// Polls, then waits until it halts; cancel ends the script; target lost. Nothing when entry 17
// is 0. Every read of module memory goes select_page(t), then the read at paged_address(t),
// then after_read().
void select_page(uint32_t target_address);
// Where target address t is read: inside the window (ADDRESS_PAGING=) on a paged module, t
// itself otherwise. Runs no routine.
uint32_t paged_address(uint32_t target_address);

// AFTER READ (entry 18): ends a read of module memory.
// Gets nothing (no stack). Answers nothing. Polls, then waits until it halts; cancel ends the
// script; target lost. Nothing when entry 18 is 0.
void after_read();

// CRC (our own routine, commands/checksum_runs.h, placed at `routine`): the CRC-16 of `length`
// bytes read from `window_address`.
// Gets: r4 window_address; r5 length; r0 := 0; no stack, started at `routine` itself. Answers
// the CRC in r0. r10..r12 are read before and written back after the call.
// Waits ROUTINE_WAIT_MS; its ending is not checked with check_routine_ending. The call answers
// true with r0 in `crc` when the routine halted within the wait; false when it did not (the
// core is halted).
bool call_crc(uint32_t routine, uint32_t window_address, uint32_t length, uint32_t& crc);

void routine_calls_reset();
