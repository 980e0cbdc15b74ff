/*
 * The way into the kernel: the HYP-mode hand-over vectors, jump_to_kernel
 * and hyp_mmu_off_and_jump.
 */
#include "asm/cp15.h"

	.syntax	unified
	.arm
	.arch	armv4

	.section .text.boot.60_handover, "ax", %progbits

/*
 * hyp_handover_vectors: HYP vector table installed only for the final HVC.
 * An HVC from SVC mode arrives at 0x14 (HYP trap) and enters the kernel in
 * HYP mode; an HVC issued in HYP mode (the firmware path that kept the HYP
 * MMU on) arrives at 0x08 and turns the HYP MMU off first.  Everything
 * else hangs where it arrives.
 */
	.balign	32
	.global	hyp_handover_vectors
hyp_handover_vectors:
	b	.				@ 0x00 reserved
	b	.				@ 0x04 undefined instruction
	b	hyp_mmu_off_and_jump		@ 0x08 HVC in HYP mode
	b	.				@ 0x0c prefetch abort
	b	.				@ 0x10 data abort
	b	jump_to_kernel			@ 0x14 HYP trap (HVC from SVC)
	b	.				@ 0x18 IRQ
	b	.				@ 0x1c FIQ

/*
 * jump_to_kernel: enter the kernel with the boot register contract.
 * In:  r4 = kernel_destination (caches_off_flag clear), r7, r8.
 * Out: never returns; r0 = 0, r1 = r7, r2 = r8, pc = r4.
 */
	.global	jump_to_kernel
	.type	jump_to_kernel, %function
jump_to_kernel:
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
	.size	jump_to_kernel, . - jump_to_kernel

/*
 * hyp_mmu_off_and_jump: HYP MMU (HSCTLR.M) and data cache (HSCTLR.C) off,
 * then jump_to_kernel.  Reached in HYP mode only.  Changes r0.
 */
	.global	hyp_mmu_off_and_jump
	.type	hyp_mmu_off_and_jump, %function
hyp_mmu_off_and_jump:
	read_hsctlr r0
	bic	r0, r0, #5
	write_hsctlr r0
	isb_v7
	b	jump_to_kernel
	.size	hyp_mmu_off_and_jump, . - hyp_mmu_off_and_jump
