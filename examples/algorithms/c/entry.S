# The entry table and the shims between the programmer's calling convention and C.
#
# The programmer runs a routine with its arguments in r4, r5, r6 (r0 for a user command's value),
# the stack pointer (entry 1) in r1, and reads the result from r0 (and, after a blank check, r4);
# r1, r2 and r3 must come back unchanged, and the routine ends with a trap, which stops the core
# in background mode. C (the PowerPC System V ABI) takes its arguments in r3 upwards and answers
# in r3. Each shim saves r3, moves the arguments, calls the C function, moves its result to r0
# and traps. C keeps r1, r2 and r14..r31 itself.

    .set STACK_TOP, 0x003F9EF0
    .set BUFFER, 0x003FA000
    .set BUFFER_SIZE, 0x00001000
    .set FLASH_BASE, 0x00000000
    .set FLASH_SIZE, 0x00070000

    .section .text.entry, "ax"
    .globl _start
_start:
    .long STACK_TOP                     # 1  stack
    .long BUFFER                        # 2  data buffer
    .long BUFFER_SIZE                   # 3  buffer size
    .long FLASH_BASE                    # 4  module start
    .long FLASH_SIZE                    # 5  module size
    .long blank_bytes                   # 6  blank check by bytes
    .long 0                             # 7  blank check by words
    .long erase_range                   # 8  erase byte range
    .long 0                             # 9  erase word range
    .long erase_module                  # 10 erase module
    .long program_bytes                 # 11 program bytes
    .long program_words                 # 12 program words
    .long voltage_on                    # 13
    .long voltage_off                   # 14
    .long enable                        # 15
    .long 0                             # 16
    .long 0                             # 17 select page
    .long 0                             # 18 after read
    .long lock_block                    # 19 user command LK
    .long unlock_block                  # 20 user command UL

# SHIM name, function: the routine `name` calls the C function
#   uint32_t function(r4, r5, r6, uint32_t *r4_out, r0)
# and hands back r0 := its result and r4 := *r4_out (r4 as it came unless the function set it).
    .macro SHIM name, function
\name:
    stwu r1, -32(r1)
    stw r3, 8(r1)
    stw r4, 12(r1)                      # *r4_out, initially r4
    mr r3, r4
    mr r4, r5
    mr r5, r6
    addi r6, r1, 12
    mr r7, r0
    bl \function
    mr r0, r3
    lwz r4, 12(r1)
    lwz r3, 8(r1)
    addi r1, r1, 32
    trap
    .endm

    SHIM blank_bytes, flash_blank_bytes
    SHIM erase_range, flash_erase_range
    SHIM erase_module, flash_erase_module
    SHIM program_bytes, flash_program_bytes
    SHIM program_words, flash_program_words
    SHIM voltage_on, flash_voltage_on
    SHIM voltage_off, flash_voltage_off
    SHIM enable, flash_enable
    SHIM lock_block, flash_lock_block
    SHIM unlock_block, flash_unlock_block

    .section .note.GNU-stack, "", @progbits
