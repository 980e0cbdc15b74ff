/*
 * The one supervisor call of the semihosting interface.  It is a routine of
 * its own so that C code can reach the host without inline assembly.
 */
#include "semihosting.h"

    .syntax unified
    .arch   armv4
    .arm
    .text

/*
 * semihosting_call: uint32_t semihosting_call(uint32_t op, uint32_t arg)
 * In:  r0 = operation, r1 = argument (usually a pointer to a block).
 * Out: r0 = the host's result.
 * Changes: r0.  Returns in whatever mode the debug monitor leaves the
 * caller (SYS_ENTER_SVC returns in SVC mode).
 */
    .global semihosting_call
    .type   semihosting_call, %function
semihosting_call:
    svc     #SEMIHOSTING_SVC_IMM
    mov     pc, lr
    .size   semihosting_call, . - semihosting_call
