/*
 * The test boot loader: started by QEMU at its first byte (SVC mode, or HYP
 * mode on virt,virtualization=on), it reads the parameter block behind it,
 * installs vectors that catch every unexpected exception, and enters the
 * image with the registers and in the processor mode the block names.
 */
#include "cp15.h"
#include "psr.h"
#include "loader.h"
#include "flat_map.h"

    .syntax unified
    .arch   armv7-a
    .arch_extension virt
    .arch_extension sec
    .arm

    .section .text.start, "ax"
    .global loader_start

/*
 * loader_start: the reset entry.
 * In:  nothing (QEMU's reset state).
 * Out: does not return; enters the image or ends QEMU with an EXIT_* code.
 * Register use: r4 start CPSR, r5 loader base, r6 parameter block,
 * r7 requested mode, r8 start mode (r0-r3, ip scratch).
 */
loader_start:
    mrs     r4, cpsr
    cpsid   aif
    adr     r5, loader_start
    add     sp, r5, #LOADER_STACK_TOP
    add     r6, r5, #LOADER_PARAM_OFFSET
    and     r8, r4, #PSR_MODE_MASK

    ldr     r0, [r6, #PB_MAGIC]
    ldr     r1, =PB_MAGIC_VALUE
    cmp     r0, r1
    bne     bad_magic

    ldr     r0, [r6, #PB_FLAGS]
    bics    r0, r0, #PB_FLAGS_KNOWN
    bne     bad_flags

    /* HYP can only be kept, never entered from a lower mode. */
    ldr     r7, [r6, #PB_MODE]
    cmp     r7, #PSR_MODE_HYP
    beq     want_hyp
    cmp     r7, #PSR_MODE_USR
    cmpne   r7, #PSR_MODE_FIQ
    cmpne   r7, #PSR_MODE_IRQ
    cmpne   r7, #PSR_MODE_SVC
    cmpne   r7, #PSR_MODE_ABT
    cmpne   r7, #PSR_MODE_UND
    cmpne   r7, #PSR_MODE_SYS
    beq     mode_ok
    b       bad_mode
want_hyp:
    cmp     r8, #PSR_MODE_HYP
    bne     bad_mode
mode_ok:

    /* Low vectors at VBAR; in HYP mode also our own HYP vectors. */
    running_address r0, pl1_vectors
    mcr     CP15_VBAR(r0)
    mrc     CP15_SCTLR(r1)
    bic     r1, r1, #SCTLR_V
    mcr     CP15_SCTLR(r1)
    cmp     r8, #PSR_MODE_HYP
    bne     vectors_done
    running_address r0, hyp_vectors
    mcr     CP15_HVBAR(r0)
    /* The monitor's SVC vector needs a stack in SVC mode too. */
    add     r0, r5, #LOADER_STACK_TOP
    msr     sp_svc, r0
vectors_done:
    isb

    /* Optionally the MMU on, in the regime the image will run in. */
    ldr     r0, [r6, #PB_FLAGS]
    tst     r0, #PB_FLAG_MMU_ON
    beq     mmu_done
    lsls    r0, r5, #18                     /* bits 13:0 of the base: 16 KiB aligned? */
    bne     bad_flags
    cmp     r7, #PSR_MODE_HYP
    beq     mmu_hyp
    add     r0, r5, #LOADER_PL1_TABLE_OFFSET
    bl      flat_map_pl1_on
    b       mmu_done
mmu_hyp:
    add     r0, r5, #LOADER_HYP_TABLE_OFFSET
    bl      flat_map_hyp_on
mmu_done:

    /* HYP mode gets its CP15 barrier operations disabled. */
    cmp     r7, #PSR_MODE_HYP
    bne     barriers_done
    mrc     CP15_HSCTLR(r0)
    bic     r0, r0, #HSCTLR_CP15BEN
    mcr     CP15_HSCTLR(r0)
    isb
barriers_done:

    /*
     * Enter the image through an exception return, which sets mode and
     * masks in one step: from HYP with ERET, otherwise with MOVS PC, LR.
     * The loads of r0-r2 leave the flags of the mode test intact.
     */
    ldr     r0, [r6, #PB_FLAGS]
    tst     r0, #PB_FLAG_UNMASKED
    orreq   r7, r7, #(PSR_A | PSR_I | PSR_F)
    msr     spsr_cxsf, r7
    ldr     lr, [r6, #PB_ENTRY]
    cmp     r8, #PSR_MODE_HYP
    ldr     r0, [r6, #PB_R0]
    ldr     r1, [r6, #PB_R1]
    ldr     r2, [r6, #PB_R2]
    beq     enter_from_hyp
    movs    pc, lr
enter_from_hyp:
    msr     elr_hyp, lr
    eret

bad_magic:
    mov     r0, #EXIT_BAD_MAGIC
    running_address r1, text_bad_magic
    b       loader_fail
bad_flags:
    mov     r0, #EXIT_BAD_FLAGS
    running_address r1, text_bad_flags
    b       loader_fail
bad_mode:
    mov     r0, #EXIT_BAD_MODE
    running_address r1, text_bad_mode
    b       loader_fail

    .ltorg
