/*
 * Text and the way out: the loader's messages go to QEMU's stderr through
 * semihosting, and every failure ends QEMU with its own exit code.  These
 * routines use no stack, so they work from any exception vector.
 */
#include "semihosting.h"
#include "loader.h"

    .syntax unified
    .arch   armv7-a
    .arm
    .text

/*
 * text_append: copies a NUL-terminated string.
 * In:  r0 = destination cursor, r1 = string.
 * Out: r0 = cursor at the copied NUL (ready for the next append).
 * Changes: r0, r1, r2.
 */
    .global text_append
text_append:
    ldrb    r2, [r1], #1
    strb    r2, [r0], #1
    cmp     r2, #0
    bne     text_append
    sub     r0, r0, #1
    mov     pc, lr

/*
 * text_append_hex: appends a word as eight hex digits.
 * In:  r0 = destination cursor, r1 = value.
 * Out: r0 = cursor at the terminating NUL.
 * Changes: r0, r2, r3.
 */
    .global text_append_hex
text_append_hex:
    mov     r3, #28
1:  mov     r2, r1, lsr r3
    and     r2, r2, #0xf
    cmp     r2, #10
    addlo   r2, r2, #'0'
    addhs   r2, r2, #('a' - 10)
    strb    r2, [r0], #1
    subs    r3, r3, #4
    bpl     1b
    mov     r2, #0
    strb    r2, [r0]
    mov     pc, lr

/*
 * loader_print: SYS_WRITE0.
 * In:  r0 = NUL-terminated text.   Out: -.   Changes: r0, r1.
 */
    .global loader_print
loader_print:
    mov     r1, r0
    mov     r0, #SYS_WRITE0
    svc     #SEMIHOSTING_SVC_IMM
    mov     pc, lr

/*
 * loader_exit: SYS_EXIT_EXTENDED with an exit code.
 * In:  r0 = exit code.   Out: does not return.   Changes: r0-r2.
 */
    .global loader_exit
loader_exit:
    running_address r1, loader_start
    add     r1, r1, #LOADER_EXIT_OFFSET
    ldr     r2, =ADP_STOPPED_APPLICATION_EXIT
    str     r2, [r1]
    str     r0, [r1, #4]
    mov     r0, #SYS_EXIT_EXTENDED
    svc     #SEMIHOSTING_SVC_IMM
1:  b       1b                      /* no semihosting host: stop here */

/*
 * loader_fail: prints "HALVO-TEST-LOADER " and a message, then exits.
 * In:  r0 = exit code, r1 = message.   Out: does not return.
 */
    .global loader_fail
loader_fail:
    mov     r4, r0
    mov     r5, r1
    running_address r0, loader_start
    add     r0, r0, #LOADER_TEXT_OFFSET
    mov     r6, r0
    running_address r1, text_prefix
    bl      text_append
    mov     r1, r5
    bl      text_append
    mov     r0, r6
    bl      loader_print
    mov     r0, r4
    b       loader_exit

    .ltorg

    .section .rodata, "a"
    .global text_unexpected, text_unexpected_hyp, text_mode, text_lr, text_elr
    .global text_spsr, text_hsr, text_newline, text_bad_magic, text_bad_flags
    .global text_bad_mode, vector_names, hyp_vector_names
text_prefix:         .asciz "HALVO-TEST-LOADER "
text_unexpected:     .asciz "HALVO-TEST-LOADER unexpected exception: "
text_unexpected_hyp: .asciz "HALVO-TEST-LOADER unexpected HYP exception: "
text_mode:           .asciz " mode="
text_lr:             .asciz " lr="
text_elr:            .asciz " elr="
text_spsr:           .asciz " spsr="
text_hsr:            .asciz " hsr="
text_newline:        .asciz "\n"
text_bad_magic:      .asciz "bad parameter block: magic\n"
text_bad_flags:      .asciz "bad parameter block: unknown flags\n"
text_bad_mode:       .asciz "bad parameter block: mode not allowed\n"

    /* Eight bytes per name, indexed by vector number. */
    .balign 4
vector_names:
    .ascii "reset\0\0\0", "undef\0\0\0", "svc\0\0\0\0\0", "pabt\0\0\0\0"
    .ascii "dabt\0\0\0\0", "unused\0\0", "irq\0\0\0\0\0", "fiq\0\0\0\0\0"
hyp_vector_names:
    .ascii "reset\0\0\0", "undef\0\0\0", "hvc-svc\0", "pabt\0\0\0\0"
    .ascii "dabt\0\0\0\0", "hyptrap\0", "irq\0\0\0\0\0", "fiq\0\0\0\0\0"
