/*
 * Layout and interface of the test boot loader.
 *
 * The loader occupies LOADER_FOOTPRINT bytes from its load address A (which
 * must be 32-byte aligned, for the vector tables):
 *   A + 0x0000  code (loaded by QEMU's generic loader; the CPU starts here)
 *   A + 0x1000  parameter block (loaded by another generic loader)
 *   A + 0x2000  stack, growing down from A + 0x3000
 *   A + 0x3000  scratch: message text and the semihosting exit block
 *
 * Parameter block, little-endian 32-bit words:
 *   +0x00 magic  PB_MAGIC_VALUE ("HTLB")
 *   +0x04 flags  start-up options; unknown bits (bit 0 among them) are refused:
 *                PB_FLAG_MMU_ON: enter with the MMU and caches on over a flat
 *                identity map of the loader's own (SCTLR.M with short
 *                descriptors for a PL1 mode, HSCTLR.M with long descriptors
 *                for HYP; see flat_map.h: needs A 16 KiB aligned and the
 *                footprint grows to LOADER_MMU_FOOTPRINT)
 *                PB_FLAG_UNMASKED: enter with A, I and F clear (asynchronous
 *                aborts, IRQ and FIQ unmasked) instead of set
 *   +0x08 entry  address to jump to
 *   +0x0c r0, +0x10 r1, +0x14 r2   registers at the jump
 *   +0x18 mode   CPSR mode number to enter the image in: usr 0x10, fiq 0x11,
 *                irq 0x12, svc 0x13, abt 0x17, und 0x1b, sys 0x1f, and hyp
 *                0x1a only when the processor itself started in HYP mode
 * The image is entered in ARM state with A, I and F masked (unmasked with
 * PB_FLAG_UNMASKED).  Entered in HYP mode, it finds HSCTLR.CP15BEN clear:
 * CP15 barrier operations in HYP mode are disabled, as firmware may leave
 * them (QEMU does not enforce the bit; the kernel's HSCTLR shows it).
 */
#ifndef HALVO_TEST_LOADER_H
#define HALVO_TEST_LOADER_H

#define LOADER_PARAM_OFFSET   0x1000
#define LOADER_STACK_TOP      0x3000
#define LOADER_TEXT_OFFSET    0x3000
#define LOADER_EXIT_OFFSET    0x3100
#define LOADER_FOOTPRINT      0x4000

#define PB_MAGIC              0x00
#define PB_FLAGS              0x04
#define PB_ENTRY              0x08
#define PB_R0                 0x0c
#define PB_R1                 0x10
#define PB_R2                 0x14
#define PB_MODE               0x18
#define PB_MAGIC_VALUE        0x424c5448
#define PB_FLAG_MMU_ON        0x00000002
#define PB_FLAG_UNMASKED      0x00000004
#define PB_FLAGS_KNOWN        (PB_FLAG_MMU_ON | PB_FLAG_UNMASKED)

/* HSCTLR.CP15BEN: CP15 barrier operations enabled in HYP mode. */
#define HSCTLR_CP15BEN        (1 << 5)

/* Exit codes; every failure of the loader ends QEMU with one of these. */
#define EXIT_PL1_VECTOR_BASE  0x80  /* + vector number 0-7 */
#define EXIT_HYP_VECTOR_BASE  0x88  /* + vector number 0-7 */
#define EXIT_BAD_MAGIC        0x90
#define EXIT_BAD_FLAGS        0x91
#define EXIT_BAD_MODE         0x92

#ifdef __ASSEMBLER__
/*
 * running_address rd, sym: rd = the address of sym where the loader runs.
 * Works at any load address: the word holds the link-time distance.
 */
.macro running_address rd, sym
    ldr     \rd, 1001f
    add     \rd, \rd, pc
    b       1002f
1001:
    .word   \sym - 1001b
1002:
.endm
#endif

#endif
