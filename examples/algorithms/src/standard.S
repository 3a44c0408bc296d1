# Standard algorithm for the internal flash: byte and word programming, byte and word blank
# checks, block erase by byte range, word range and module, the programming voltage, the enable
# routine with its time-out table, and block lock and unlock as user commands.
    .include "defs.inc"
    .text
    .globl _start
_start:
entry_table:
    .long STACK_TOP                     # 1  stack
    .long BUFFER                        # 2  data buffer
    .long BUFFER_SIZE                   # 3  buffer size
    .long FLASH_BASE                    # 4  module start
    .long FLASH_SIZE                    # 5  module size
    .long blank_bytes                   # 6
    .long blank_words                   # 7
    .long erase_range                   # 8  byte range
    .long erase_words                   # 9  word range
    .long erase_module                  # 10
    .long program_bytes                 # 11
    .long program_words                 # 12
    .long voltage_on                    # 13
    .long voltage_off                   # 14
    .long enable                        # 15
    .long 0                             # 16
    .long 0                             # 17 select page
    .long 0                             # 18 after read
    .long lock_block                    # 19 user command LK
    .long unlock_block                  # 20 user command UL

    .include "common.inc"
    .include "internal_control.inc"
    .include "internal_protect.inc"
    .include "internal_blank.inc"
    .include "internal_program.inc"
    .include "internal_erase.inc"
