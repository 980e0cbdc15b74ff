/*
 * Switching the MMU on over a flat identity map before the image is
 * entered, in the translation regime the image will run in: the PL1 regime
 * with short descriptors for an image entered in a PL1 mode, the HYP regime
 * with long descriptors for one entered in HYP mode.  This is the state UEFI
 * firmware leaves (MMU, data and instruction caches on), with tables of the
 * loader's own so the image can be started from either mode.
 */
#include "cp15.h"
#include "loader.h"
#include "flat_map.h"

    .syntax unified
    .arch   armv7-a
    .arch_extension virt
    .arm
    .text

/*
 * flat_map_pl1_on: fill the short-descriptor table and turn SCTLR.M, C, I on.
 * In:  r0 = table address (16 KiB aligned).  Runs in SVC or HYP mode.
 * Out: MMU on with the flat map, TTBCR 0, all domains client.
 * Changes: r0-r3.
 */
    .global flat_map_pl1_on
flat_map_pl1_on:
    mov     r1, #0                          /* section index */
1:  mov     r2, r1, lsl #20
    mov     r3, r1, lsr #10                 /* the gigabyte it lies in */
    cmp     r3, #FLAT_RAM_FIRST_GIB
    ldreq   r3, =(SECTION_TYPE | SECTION_AP_FULL | SECTION_NORMAL_WB)
    ldrne   r3, =(SECTION_TYPE | SECTION_AP_FULL | SECTION_DEVICE | SECTION_XN)
    orr     r2, r2, r3
    str     r2, [r0, r1, lsl #2]
    add     r1, r1, #1
    cmp     r1, #4096
    blo     1b
    dsb
    mov     r1, #0
    mcr     CP15_TTBCR(r1)
    mcr     CP15_TTBR0(r0)
    ldr     r1, =DACR_ALL_CLIENT
    mcr     CP15_DACR(r1)
    mov     r1, #0
    mcr     CP15_TLBIALL(r1)
    mcr     CP15_ICIALLU(r1)
    dsb
    isb
    mrc     CP15_SCTLR(r1)
    orr     r1, r1, #(SCTLR_M | SCTLR_C)
    orr     r1, r1, #SCTLR_I
    mcr     CP15_SCTLR(r1)
    isb
    bx      lr

/*
 * flat_map_hyp_on: fill the long-descriptor HYP table and turn HSCTLR.M, C, I on.
 * In:  r0 = table address (32-byte aligned).  Runs in HYP mode.
 * Out: HYP MMU on with the flat map (HTCR T0SZ 0, HMAIR0 device/normal).
 * Changes: r0-r3, ip.
 */
    .global flat_map_hyp_on
flat_map_hyp_on:
    mov     r1, #0                          /* gigabyte index */
1:  mov     r2, r1, lsl #30
    cmp     r1, #FLAT_RAM_FIRST_GIB
    ldreq   r3, =(BLOCK_TYPE | BLOCK_AF | BLOCK_AP_RW | BLOCK_INNER_SHAREABLE | BLOCK_ATTR_NORMAL)
    ldrne   r3, =(BLOCK_TYPE | BLOCK_AF | BLOCK_AP_RW | BLOCK_ATTR_DEVICE)
    orr     r2, r2, r3
    mov     r3, #0                          /* upper word: no XN, address < 4 GiB */
    add     ip, r0, r1, lsl #3
    strd    r2, r3, [ip]
    add     r1, r1, #1
    cmp     r1, #4
    blo     1b
    dsb
    ldr     r1, =HMAIR0_DEVICE_NORMAL
    mcr     CP15_HMAIR0(r1)
    ldr     r1, =HTCR_WALK_WB_INNER
    mcr     CP15_HTCR(r1)
    mov     r1, #0
    mcrr    CP15_HTTBR(r0, r1)
    mcr     CP15_TLBIALLH(r1)
    mcr     CP15_ICIALLU(r1)
    dsb
    isb
    mrc     CP15_HSCTLR(r1)
    orr     r1, r1, #(SCTLR_M | SCTLR_C)
    orr     r1, r1, #SCTLR_I
    mcr     CP15_HSCTLR(r1)
    isb
    bx      lr

    .ltorg
