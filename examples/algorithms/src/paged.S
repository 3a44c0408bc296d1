# Algorithm for the paged flash seen through the window: linear module addresses, a select-page
# routine run before the programmer reads through the window and an after-read routine that
# closes it.
    .include "defs.inc"
    .text
    .globl _start
_start:
entry_table:
    .long STACK_TOP                     # 1  stack
    .long BUFFER                        # 2  data buffer
    .long BUFFER_SIZE                   # 3  buffer size
    .long PAGED_LINEAR_BASE             # 4  module start
    .long PAGED_SIZE                    # 5  module size
    .long paged_blank_bytes             # 6
    .long paged_blank_words             # 7
    .long paged_erase_range             # 8  byte range
    .long paged_erase_words             # 9  word range
    .long paged_erase_module            # 10
    .long paged_program_bytes           # 11
    .long paged_program_words           # 12
    .long paged_voltage_on              # 13
    .long paged_voltage_off             # 14
    .long paged_enable                  # 15
    .long 0                             # 16
    .long paged_select_page             # 17
    .long paged_after_read              # 18

    .include "common.inc"
    .include "paged.inc"
