/* Places the routine in the simulated chip's internal RAM. Everything the routine needs, its zero
 * data included, goes into the one output section .image, the only one packed into the algorithm
 * file: the programmer loads S-records, nothing else, so nothing may rely on a loader clearing
 * .bss. The entry table (entry.S) comes first. */
ENTRY(_start)

ROUTINE_BASE = 0x003F8000;
STACK_LIMIT = 0x003F9000;  /* the stack grows down from entry 1 ($003F9EF0) to here */

SECTIONS
{
    . = ROUTINE_BASE;
    .image : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.* .sdata .sdata.*)
        *(.sbss .sbss.* .bss .bss.* COMMON)
        . = ALIGN(4);
    }
    ASSERT(. <= STACK_LIMIT, "the routine runs into its stack")

    /* The time-out table of the enable routine, outside the image. */
    timing_table = 0x003F9F00;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
