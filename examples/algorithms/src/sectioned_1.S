# Sectioned algorithm for the internal flash, section 1: erase and block protection, reached
# through the jump table at the start of the section. It runs at the same RAM address as section
# 0 and uses the time-out table section 0's enable routine left outside both images.
    .include "defs.inc"
    .text
    .globl _start
_start:
    b erase_range
    b erase_words
    b erase_module
    b lock_block
    b unlock_block

    .include "common.inc"
    .include "internal_erase.inc"
    .include "internal_protect.inc"
