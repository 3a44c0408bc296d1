/* Flash routines for the simulated chip's internal flash, written in C.
 *
 * Each routine is an ordinary C function; entry.S gives each one an entry of the table and a shim
 * that turns the programmer's registers into C arguments and the C result into r0. Adapt this
 * file to your flash: keep the function signatures, change what they do.
 *
 * Every function gets (a, b, c) = the routine's r4, r5, r6, stop = where r4 is handed back (the
 * blank checks set it just past the first unit that is not erased) and parameter = r0 (the value
 * of a user command). It answers the routine's result: 0 for success, a FAIL_ code otherwise. */
#include <stddef.h>
#include <stdint.h>

#define FLASH_BASE 0x00000000u
#define FLASH_SIZE 0x00070000u
#define FLASH_BLOCK_BITS 15
#define FLASH_BLOCK_COUNT 14u
#define FLASH_PAGE_SIZE 64u
#define FLASH_ID 0x0E0F0601u

/* The flash controller's registers (32-bit, big-endian, as the core sees them). */
#define FLC ((volatile uint32_t *)0x002FC800u)
#define FLC_CTL 0
#define FLC_STAT 1
#define FLC_BLKSEL 2
#define FLC_PROT 3
#define FLC_IDENT 4
#define CTL_VPP 0x01u
#define CTL_PGM 0x02u
#define CTL_ERS 0x04u
#define CTL_EHV 0x08u
#define STAT_BUSY 0x01u
#define STAT_DONE 0x02u
#define STAT_ERRORS 0x1Cu
#define STAT_CLEAR 0x1Eu

/* Results. */
#define FAIL_CONTROLLER 0x0100u /* ORed with the controller's error bits */
#define FAIL_TIMEOUT 0x0200u
#define FAIL_VERIFY 0x0400u
#define FAIL_RANGE 0x0800u
#define FAIL_ALIGN 0x1000u
#define FAIL_LOCKED 0x2000u
#define FAIL_NOT_BLANK 1u
#define FAIL_NOT_OUR_FLASH 0xFFFFFFFFu /* the enable routine's refusal */

/* The time-out table the programmer scales with its timing factor after the enable routine:
 * program and erase time-outs in units of 10 us, which the factor turns into polls of the status
 * register. It lies outside the routine's image (algorithm.ld), so a reload keeps it. */
#define PROGRAM_TIMEOUT 1000u
#define ERASE_TIMEOUT 100000u
extern volatile uint32_t timing_table[2];

/* The flash starts at address 0, a null pointer to C: the build keeps such reads with
 * -fno-delete-null-pointer-checks, and reads go through this volatile pointer. */
static volatile const uint8_t *const flash = (volatile const uint8_t *)FLASH_BASE;

/* Unsigned arithmetic: an address below FLASH_BASE wraps round to a large offset. */
static int in_module(uint32_t start, uint32_t count) {
    return count <= FLASH_SIZE && start - FLASH_BASE <= FLASH_SIZE - count;
}

/* Waits while the controller is busy, at most `polls` times; 0 when the operation completed. */
static uint32_t wait_done(uint32_t polls) {
    uint32_t status = FLC[FLC_STAT];
    while ((status & STAT_BUSY) != 0) {
        if (polls-- == 0) {
            return FAIL_TIMEOUT;
        }
        status = FLC[FLC_STAT];
    }
    if ((status & (STAT_ERRORS | STAT_DONE)) == STAT_DONE) {
        return 0;
    }
    return FAIL_CONTROLLER | (status & STAT_ERRORS);
}

uint32_t flash_enable(uint32_t a, uint32_t b, uint32_t c, uint32_t *stop, uint32_t parameter) {
    (void)a, (void)b, (void)c, (void)stop, (void)parameter;
    if (FLC[FLC_IDENT] != FLASH_ID) {
        return FAIL_NOT_OUR_FLASH;
    }
    FLC[FLC_CTL] = 0;
    FLC[FLC_STAT] = STAT_CLEAR;
    timing_table[0] = PROGRAM_TIMEOUT;
    timing_table[1] = ERASE_TIMEOUT;
    return (uint32_t)(uintptr_t)timing_table;
}

uint32_t flash_voltage_on(uint32_t a, uint32_t b, uint32_t c, uint32_t *stop, uint32_t parameter) {
    (void)a, (void)b, (void)c, (void)stop, (void)parameter;
    FLC[FLC_CTL] = CTL_VPP;
    return 0;
}

uint32_t flash_voltage_off(uint32_t a, uint32_t b, uint32_t c, uint32_t *stop,
                           uint32_t parameter) {
    (void)a, (void)b, (void)c, (void)stop, (void)parameter;
    FLC[FLC_CTL] = 0;
    return 0;
}

/* a = first address, b = byte count; *stop := just past the first byte that is not 0xFF. */
uint32_t flash_blank_bytes(uint32_t start, uint32_t count, uint32_t c, uint32_t *stop,
                           uint32_t parameter) {
    (void)c, (void)parameter;
    if (!in_module(start, count)) {
        return FAIL_RANGE;
    }
    for (uint32_t at = start; at != start + count; ++at) {
        if (flash[at] != 0xFF) {
            *stop = at + 1;
            return FAIL_NOT_BLANK;
        }
    }
    return 0;
}

/* a = first address, b = byte count: every block the range touches is erased and read back. */
uint32_t flash_erase_range(uint32_t start, uint32_t count, uint32_t c, uint32_t *stop,
                           uint32_t parameter) {
    (void)c, (void)stop, (void)parameter;
    if (count == 0) {
        return 0;
    }
    if (!in_module(start, count)) {
        return FAIL_RANGE;
    }
    const uint32_t first = (start - FLASH_BASE) >> FLASH_BLOCK_BITS;
    const uint32_t last = (start - FLASH_BASE + count - 1) >> FLASH_BLOCK_BITS;
    uint32_t blocks = 0;
    for (uint32_t k = first; k <= last; ++k) {
        blocks |= 0x80000000u >> k;
    }
    const uint32_t mode = FLC[FLC_CTL] & CTL_VPP;
    FLC[FLC_STAT] = STAT_CLEAR;
    FLC[FLC_BLKSEL] = blocks;
    FLC[FLC_CTL] = mode | CTL_ERS | CTL_EHV;
    const uint32_t result = wait_done(timing_table[1]);
    FLC[FLC_CTL] = mode;
    if (result != 0) {
        return result;
    }
    const uint32_t end = FLASH_BASE + ((last + 1) << FLASH_BLOCK_BITS);
    for (uint32_t at = FLASH_BASE + (first << FLASH_BLOCK_BITS); at != end; ++at) {
        if (flash[at] != 0xFF) {
            return FAIL_VERIFY;
        }
    }
    return 0;
}

uint32_t flash_erase_module(uint32_t a, uint32_t b, uint32_t c, uint32_t *stop,
                            uint32_t parameter) {
    (void)a, (void)b;
    return flash_erase_range(FLASH_BASE, FLASH_SIZE, c, stop, parameter);
}

/* a = first address, b = byte count, c = the bytes in RAM. The bytes fill the page latches one
 * 64-byte row at a time; each row is programmed and waited for, then the range is read back. */
uint32_t flash_program_bytes(uint32_t start, uint32_t count, uint32_t source, uint32_t *stop,
                             uint32_t parameter) {
    (void)stop, (void)parameter;
    if (count == 0) {
        return 0;
    }
    if (!in_module(start, count)) {
        return FAIL_RANGE;
    }
    const volatile uint8_t *from = (const volatile uint8_t *)(uintptr_t)source;
    volatile uint8_t *to = (volatile uint8_t *)(uintptr_t)start;
    const uint32_t mode = FLC[FLC_CTL] & CTL_VPP;
    FLC[FLC_STAT] = STAT_CLEAR;
    FLC[FLC_CTL] = mode | CTL_PGM;
    uint32_t result = 0;
    for (uint32_t i = 0; i < count && result == 0;) {
        do {
            to[i] = from[i];
            ++i;
        } while (i < count && ((start + i) & (FLASH_PAGE_SIZE - 1)) != 0);
        FLC[FLC_CTL] = mode | CTL_PGM | CTL_EHV;
        result = wait_done(timing_table[0]);
    }
    FLC[FLC_CTL] = mode;
    for (uint32_t i = 0; i < count && result == 0; ++i) {
        if (flash[start + i] != from[i]) {
            result = FAIL_VERIFY;
        }
    }
    return result;
}

/* The same for whole 16-bit words: the address and the count must be even. */
uint32_t flash_program_words(uint32_t start, uint32_t count, uint32_t source, uint32_t *stop,
                             uint32_t parameter) {
    if (((start | count) & 1) != 0) {
        return FAIL_ALIGN;
    }
    return flash_program_bytes(start, count, source, stop, parameter);
}

/* User command LK: parameter = block number; sets the block's protection bit and reads it back. */
uint32_t flash_lock_block(uint32_t a, uint32_t b, uint32_t c, uint32_t *stop,
                          uint32_t block) {
    (void)a, (void)b, (void)c, (void)stop;
    if (block >= FLASH_BLOCK_COUNT) {
        return FAIL_RANGE;
    }
    const uint32_t bit = 0x80000000u >> block;
    FLC[FLC_PROT] |= bit;
    return (FLC[FLC_PROT] & bit) != 0 ? 0 : FAIL_LOCKED;
}

/* User command UL: clears the block's protection bit (a block locked by the hardware stays). */
uint32_t flash_unlock_block(uint32_t a, uint32_t b, uint32_t c, uint32_t *stop,
                            uint32_t block) {
    (void)a, (void)b, (void)c, (void)stop;
    if (block >= FLASH_BLOCK_COUNT) {
        return FAIL_RANGE;
    }
    const uint32_t bit = 0x80000000u >> block;
    FLC[FLC_PROT] &= ~bit;
    return (FLC[FLC_PROT] & bit) == 0 ? 0 : FAIL_LOCKED;
}

/* The compiler may call these for copies and clears of its own, even in freestanding code. */
void *memcpy(void *to, const void *from, size_t n) {
    uint8_t *t = to;
    const uint8_t *f = from;
    while (n-- != 0) {
        *t++ = *f++;
    }
    return to;
}

void *memset(void *to, int value, size_t n) {
    uint8_t *t = to;
    while (n-- != 0) {
        *t++ = (uint8_t)value;
    }
    return to;
}
