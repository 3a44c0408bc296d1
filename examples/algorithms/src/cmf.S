# Page-engine algorithm for the internal flash: programming goes through the programmer's page
# engine (several blocks, several page rows per call); blank check, erase, voltage and enable as
# the standard algorithm.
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
    .long 0                             # 11 program bytes: the page engine only
    .long cmf_program                   # 12 page rows
    .long voltage_on                    # 13
    .long voltage_off                   # 14
    .long enable                        # 15
    .long 0                             # 16
    .long 0                             # 17 select page
    .long 0                             # 18 after read

    .include "common.inc"
    .include "internal_control.inc"
    .include "internal_blank.inc"
    .include "internal_erase.inc"
    .include "cmf_program.inc"
