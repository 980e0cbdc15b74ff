/*
 * Entry of the test kernel.  The boot program under test jumps to the first
 * byte of this image, wherever it put it; nothing here may depend on the
 * address the image was linked for.  Before anything else disturbs them the
 * code records the boot registers and the control state it was given, then
 * builds a stack just past the image end (where a real kernel keeps its
 * zero-initialised data) and hands the record to kernel_main.
 */
#include "cp15.h"
#include "psr.h"
#include "entry_state.h"
#include "image_header.h"

    .syntax unified
    .arch   armv4
    .arm

    .section .text.entry, "ax"
    .global image_start
    .global image_header

image_start:
    b       capture_entry_state

    /* Filled in by tools/make-test-kernel once the filler is appended. */
image_header:
    .word   IMAGE_HEADER_MAGIC
image_size_field:
    .word   0                       /* image_size */
    .word   0                       /* image_checksum */

/*
 * capture_entry_state: the kernel's first real work.
 * In:  r0, r1, r2 as the boot program left them; any mode; MMU expected off.
 * Out: does not return; calls kernel_main(struct entry_state *).
 * Changes: every register; sp points just below the entry record.
 *
 * Register use while capturing (also the order of struct entry_state):
 * r0-r2 boot registers, r3 CPSR, r4 entry address, r5 HAVE_* bits,
 * r6 SCTLR, r7 HSCTLR, r8 MIDR, r9/r10 CNTVCT low/high.
 */
capture_entry_state:
    mrs     r3, cpsr
    adr     r4, image_start
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0

    /* User mode cannot read CP15: record only what it can see. */
    and     r11, r3, #PSR_MODE_MASK
    cmp     r11, #PSR_MODE_USR
    beq     state_captured

    mrc     CP15_SCTLR(r6)
    orr     r5, r5, #HAVE_SCTLR

    /* HYP mode exists only on ARMv7 with the virtualisation extensions. */
    cmp     r11, #PSR_MODE_HYP
    bne     hsctlr_done
    .arch   armv7-a
    mrc     CP15_HSCTLR(r7)
    .arch   armv4
    orr     r5, r5, #HAVE_HSCTLR
hsctlr_done:

    mrc     CP15_MIDR(r8)
    orr     r5, r5, #HAVE_MIDR

    /*
     * ID_PFR1 exists only on processors that use the CPUID scheme; on older
     * ones the encoding may be undefined, so look at MIDR first.
     */
    and     r11, r8, #MIDR_ARCH_MASK
    cmp     r11, #MIDR_ARCH_CPUID
    bne     state_captured
    mrc     CP15_ID_PFR1(r11)
    tst     r11, #ID_PFR1_GENTIMER_MASK
    beq     state_captured
    .arch   armv7-a
    mrrc    CP15_CNTVCT(r9, r10)
    .arch   armv4
    orr     r5, r5, #HAVE_CNTVCT

state_captured:
    /*
     * Stack top = image end rounded up to 16 + KERNEL_STACK_BYTES.  The size
     * word is data the boot program might have damaged; when it is not
     * plausible, fall back to the end of the code (the report then shows
     * the bad size).
     */
    ldr     r11, image_size_field
    ldr     r12, code_size_offset
    adr     lr, code_size_offset
    add     r12, r12, lr
    sub     r12, r12, r4            /* r12 = code size */
    cmp     r11, r12
    movlo   r11, r12
    cmp     r11, #IMAGE_SIZE_LIMIT
    movhi   r11, r12
    add     r11, r11, r4
    add     r11, r11, #15
    bic     r11, r11, #15
    add     sp, r11, #KERNEL_STACK_BYTES

    /* Keep sp 8-byte aligned for the C code. */
    sub     sp, sp, #((ENTRY_STATE_WORDS * 4 + 7) & ~7)
    stmia   sp, {r0-r10}
    mov     r0, sp
    bl      kernel_main
entry_halt:
    b       entry_halt

    /* Distance from this word to the end of the code: position independent. */
code_size_offset:
    .word   image_code_end - code_size_offset
