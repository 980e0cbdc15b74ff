/*
 * The processor state as the kernel found it on its first instruction.
 * entry.S stores registers r0-r10 in this order with one stmia, so the field
 * order here is fixed: do not reorder without changing entry.S.
 */
#ifndef HALVO_TEST_ENTRY_STATE_H
#define HALVO_TEST_ENTRY_STATE_H

/* Which of the optional fields could be read (the others are zero). */
#define HAVE_SCTLR   (1 << 0)  /* not readable from user mode */
#define HAVE_HSCTLR  (1 << 1)  /* only in HYP mode */
#define HAVE_MIDR    (1 << 2)  /* not readable from user mode */
#define HAVE_CNTVCT  (1 << 3)  /* only where ID_PFR1 shows a generic timer */

#define ENTRY_STATE_WORDS 11

#ifndef __ASSEMBLER__
#include <stdint.h>

struct entry_state {
    uint32_t r0;         /* boot register r0 (must be 0) */
    uint32_t r1;         /* machine number */
    uint32_t r2;         /* boot data: device tree, tag list or 0 */
    uint32_t cpsr;
    uint32_t entry;      /* address of the kernel's first byte */
    uint32_t have;       /* HAVE_* bits */
    uint32_t sctlr;
    uint32_t hsctlr;
    uint32_t midr;
    uint32_t cntvct_lo;
    uint32_t cntvct_hi;
};

_Static_assert(sizeof(struct entry_state) == ENTRY_STATE_WORDS * 4,
               "entry.S stores exactly ENTRY_STATE_WORDS registers");
#endif

#endif
