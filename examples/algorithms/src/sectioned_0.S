# Sectioned algorithm for the internal flash, section 0 (loaded first, holds the entry table):
# enable, voltage, programming and blank checks. The erase routines and the user commands live
# in section 1, which the programmer loads over this one when it needs them; its entries carry
# the section in the address bits above the section mask.
    .include "defs.inc"
    .set SECTION_1, 0x01000000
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
    .long SECTION_1 + ROUTINE_BASE + 0  # 8  byte range (section 1 jump table)
    .long SECTION_1 + ROUTINE_BASE + 4  # 9  word range
    .long SECTION_1 + ROUTINE_BASE + 8  # 10 module
    .long program_bytes                 # 11
    .long program_words                 # 12
    .long voltage_on                    # 13
    .long voltage_off                   # 14
    .long enable                        # 15
    .long 0                             # 16
    .long 0                             # 17 select page
    .long 0                             # 18 after read
    .long SECTION_1 + ROUTINE_BASE + 12 # 19 user command LK
    .long SECTION_1 + ROUTINE_BASE + 16 # 20 user command UL

    # Programming and blank checks first: section 1 lies over them.
    .include "internal_program.inc"
    .include "internal_blank.inc"
    .include "internal_control.inc"
    .include "common.inc"
