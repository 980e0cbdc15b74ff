/*
 * The loader's two vector tables.  The PL1 table's SVC entry is the debug
 * monitor's answer to the semihosting request SYS_ENTER_SVC from user mode
 * (QEMU does not answer it itself).  Every other exception is unexpected:
 * it is reported through semihosting and ends QEMU with
 * EXIT_PL1_VECTOR_BASE or EXIT_HYP_VECTOR_BASE plus the vector number, so a
 * fault in the code under test shows at once instead of as a time-out.
 */
#include "cp15.h"
#include "psr.h"
#include "semihosting.h"
#include "loader.h"

    .syntax unified
    .arch   armv7-a
    .arch_extension virt
    .arm
    .text

    .balign 32
    .global pl1_vectors
pl1_vectors:
    b       pl1_vector_0
    b       pl1_vector_1
    b       monitor_svc
    b       pl1_vector_3
    b       pl1_vector_4
    b       pl1_vector_5
    b       pl1_vector_6
    b       pl1_vector_7

    .balign 32
    .global hyp_vectors
hyp_vectors:
    b       hyp_vector_0
    b       hyp_vector_1
    b       hyp_vector_2
    b       hyp_vector_3
    b       hyp_vector_4
    b       hyp_vector_5
    b       hyp_vector_6
    b       hyp_vector_7

pl1_vector_0: mov r4, #0; b pl1_unexpected
pl1_vector_1: mov r4, #1; b pl1_unexpected
pl1_vector_2: mov r4, #2; b pl1_unexpected
pl1_vector_3: mov r4, #3; b pl1_unexpected
pl1_vector_4: mov r4, #4; b pl1_unexpected
pl1_vector_5: mov r4, #5; b pl1_unexpected
pl1_vector_6: mov r4, #6; b pl1_unexpected
pl1_vector_7: mov r4, #7; b pl1_unexpected

hyp_vector_0: mov r4, #0; b hyp_unexpected
hyp_vector_1: mov r4, #1; b hyp_unexpected
hyp_vector_2: mov r4, #2; b hyp_unexpected
hyp_vector_3: mov r4, #3; b hyp_unexpected
hyp_vector_4: mov r4, #4; b hyp_unexpected
hyp_vector_5: mov r4, #5; b hyp_unexpected
hyp_vector_6: mov r4, #6; b hyp_unexpected
hyp_vector_7: mov r4, #7; b hyp_unexpected

/*
 * monitor_svc: PL1 supervisor-call vector.
 * In:  SVC mode; lr = address after the SVC; SPSR = caller's CPSR;
 *      sp = the monitor's stack (the loader's, until a caller was switched).
 * Out: for "svc 0x123456" with r0 = SYS_ENTER_SVC from user mode in ARM
 *      state: continues after the SVC in SVC mode with IRQ and FIQ masked
 *      and with all of the caller's registers, its sp and lr included, as
 *      they were.  Anything else is an unexpected exception (vector 2).
 * Changes: nothing of the caller's on success.
 */
monitor_svc:
    sub     sp, sp, #64
    stmia   sp, {r0-r12}            /* frame[0..12]: caller's r0-r12 */
    add     r0, sp, #52
    stmia   r0, {sp, lr}^           /* frame[13..14]: user-mode sp, lr */
    str     lr, [sp, #60]           /* frame[15]: where the caller goes on */

    mrs     r0, spsr
    and     r1, r0, #PSR_MODE_MASK
    cmp     r1, #PSR_MODE_USR
    bne     pl1_vector_2
    tst     r0, #PSR_T
    bne     pl1_vector_2
    ldr     r1, [lr, #-4]
    bic     r1, r1, #0xff000000     /* the SVC's immediate */
    ldr     r2, =SEMIHOSTING_SVC_IMM
    cmp     r1, r2
    bne     pl1_vector_2
    ldr     r0, [sp]
    cmp     r0, #SYS_ENTER_SVC
    bne     pl1_vector_2

    msr     cpsr_c, #(PSR_MODE_SVC | PSR_I | PSR_F)
    ldmia   sp, {r0-r15}            /* becomes the caller, now in SVC mode */

/*
 * pl1_unexpected / hyp_unexpected: report and end the run.
 * In:  r4 = vector number; lr (PL1) or ELR_hyp = return address.
 * Out: does not return.  Changes: everything.
 */
pl1_unexpected:
    mov     r5, lr
    mrs     r6, spsr
    mrs     r7, cpsr
    and     r7, r7, #PSR_MODE_MASK
    running_address r0, loader_start
    add     r0, r0, #LOADER_TEXT_OFFSET
    mov     r8, r0
    running_address r1, text_unexpected
    bl      text_append
    running_address r1, vector_names
    add     r1, r1, r4, lsl #3
    bl      text_append
    running_address r1, text_mode
    bl      text_append
    mov     r1, r7
    bl      text_append_hex
    running_address r1, text_lr
    bl      text_append
    mov     r1, r5
    bl      text_append_hex
    running_address r1, text_spsr
    bl      text_append
    mov     r1, r6
    bl      text_append_hex
    running_address r1, text_newline
    bl      text_append
    mov     r0, r8
    bl      loader_print
    add     r0, r4, #EXIT_PL1_VECTOR_BASE
    b       loader_exit

hyp_unexpected:
    mrs     r5, elr_hyp
    mrs     r6, spsr
    mrc     CP15_HSR(r7)
    running_address r0, loader_start
    add     r0, r0, #LOADER_TEXT_OFFSET
    mov     r8, r0
    running_address r1, text_unexpected_hyp
    bl      text_append
    running_address r1, hyp_vector_names
    add     r1, r1, r4, lsl #3
    bl      text_append
    running_address r1, text_elr
    bl      text_append
    mov     r1, r5
    bl      text_append_hex
    running_address r1, text_spsr
    bl      text_append
    mov     r1, r6
    bl      text_append_hex
    running_address r1, text_hsr
    bl      text_append
    mov     r1, r7
    bl      text_append_hex
    running_address r1, text_newline
    bl      text_append
    mov     r0, r8
    bl      loader_print
    add     r0, r4, #EXIT_HYP_VECTOR_BASE
    b       loader_exit

    .ltorg
