/*
 * Cache disables, run once just before the jump into the kernel: the MMU
 * or protection unit and the data cache go off, the instruction cache
 * stays as it was (SCTLR.I untouched).  They clean nothing: the start-up
 * code has just cleaned the kernel's bytes.
 *
 * Reached through cpu_op_dispatch; no stack, no global data.
 * In:  nothing.
 * Out: SCTLR.M and SCTLR.C clear.
 * Changes r0; keeps every other register (r6 included).
 */
#include "asm/cp15.h"

	.syntax	unified
	.arm
	.arch	armv4

	.section .text.boot.40_disable, "ax", %progbits

/* mpu_v4_disable: M, C, W off; the write buffer drained, both caches invalidated. */
	.global	mpu_v4_disable
	.type	mpu_v4_disable, %function
mpu_v4_disable:
	read_sctlr r0
	bic	r0, r0, #0xd
	write_sctlr r0
	mov	r0, #0
	cp15_dsb r0
	dcache_invalidate_all r0
	icache_invalidate_all r0
	mov	pc, lr
	.size	mpu_v4_disable, . - mpu_v4_disable

/* mpu_v3_disable: M, C, W off; the unified cache invalidated. */
	.global	mpu_v3_disable
	.type	mpu_v3_disable, %function
mpu_v3_disable:
	read_sctlr r0
	bic	r0, r0, #0xd
	write_sctlr r0
	mov	r0, #0
	cache_v3_invalidate_all r0
	mov	pc, lr
	.size	mpu_v3_disable, . - mpu_v3_disable

/* mmu_v4_disable: M, C, W off; both caches and the TLBs invalidated. */
	.global	mmu_v4_disable
	.type	mmu_v4_disable, %function
mmu_v4_disable:
	read_sctlr r0
	bic	r0, r0, #0xd
	write_sctlr r0
	mov	r0, #0
	caches_invalidate_all r0
	tlb_invalidate_all r0
	mov	pc, lr
	.size	mmu_v4_disable, . - mmu_v4_disable

/*
 * mmu_v7_disable: M and C off; TLBs and branch predictor invalidated.
 * The CP15 barriers need SCTLR.CP15BEN, which clean_v7 (always run just
 * before) has set; run in HYP mode (the firmware path that kept the HYP
 * MMU on) they need HSCTLR.CP15BEN, which firmware_handover_entry set.
 */
	.global	mmu_v7_disable
	.type	mmu_v7_disable, %function
mmu_v7_disable:
	read_sctlr r0
	bic	r0, r0, #0x5
	write_sctlr r0
	mov	r0, #0
	tlb_invalidate_all r0
	bp_invalidate_all r0
	cp15_dsb r0
	cp15_isb r0
	mov	pc, lr
	.size	mmu_v7_disable, . - mmu_v7_disable
