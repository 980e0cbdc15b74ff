/*
 * Cache enables of the processors with an MMU: the caches go on over the
 * flat section map of build_section_map, so every address keeps its
 * meaning across the switch.
 *
 * Each routine is reached through cpu_op_dispatch with lr = the return
 * address into the start-up code, keeps it in r12 while it calls
 * build_section_map and mmu_switch_on, and returns there.  No stack, no
 * global data.
 *
 * In:  r4 = kernel_destination with caches_off_flag clear.
 * Out: MMU, caches and write buffer on (mmu_v7_enable: the MMU only where
 *      the processor has a VMSA).
 * Changes r0-r3, r6, r9, r10, r12 (mmu_v7_enable also r11) and the flags;
 * keeps r4, r5, r7, r8, sp.
 */
#include "asm/cp15.h"

	.syntax	unified
	.arm
	.arch	armv4

	.section .text.boot.20_enable, "ax", %progbits

/* Write-back cacheable window sections: B, C and bit 4 (required 1 before ARMv7). */
#define SECTION_ATTRIBUTES_PRE_V7	0x1e
/* ARMv7 Normal memory, write-back, no write-allocate; bit 4 (XN) clear. */
#define SECTION_ATTRIBUTES_V7		0x0e

/* SCTLR bits set by mmu_v4_enable before mmu_switch_on: P, D, I, RR. */
#define SCTLR_V4_EXTRA		0x5030
/* SCTLR I (bit 12). */
#define SCTLR_I			0x1000
/* SCTLR A (alignment checking) and U (ARMv6 unaligned access model). */
#define SCTLR_A			0x2
#define SCTLR_U			0x400000
/* SCTLR CP15BEN: CP15 barrier operations enabled (ARMv7). */
#define SCTLR_CP15BEN		0x20
/* SCTLR TRE: TEX remap (ARMv7). */
#define SCTLR_TRE		0x10000000

/*
 * mmu_v6_enable: ARMv6 (ARM1136): alignment checking off and the unaligned
 * access model on, at once, then the same as mmu_v4_enable.
 */
	.global	mmu_v6_enable
	.type	mmu_v6_enable, %function
mmu_v6_enable:
	read_sctlr r0
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	write_sctlr r0
	/* falls through into mmu_v4_enable */
	.size	mmu_v6_enable, . - mmu_v6_enable

/*
 * mmu_v4_enable: ARMv4 to ARMv6 with an MMU.  In all SCTLR |= 0x503d:
 * M, C, W, P, D, I, RR.
 */
	.global	mmu_v4_enable
	.type	mmu_v4_enable, %function
mmu_v4_enable:
	mov	r12, lr
	mov	r6, #SECTION_ATTRIBUTES_PRE_V7
	bl	build_section_map		@ r3 = table
	mov	r0, #0
	cp15_dsb r0
	tlb_invalidate_all r0
	read_sctlr r0
	orr	r0, r0, #(SCTLR_V4_EXTRA & 0xf000)
	orr	r0, r0, #(SCTLR_V4_EXTRA & 0x00ff)
	bl	mmu_switch_on
	mov	r0, #0
	tlb_invalidate_all r0
	mov	pc, r12
	.size	mmu_v4_enable, . - mmu_v4_enable

/*
 * mmu_part526_enable: the part-0x526 processors of implementer 0x66, whose
 * caches must be invalidated before the switch.  In all SCTLR |= 0x100d.
 */
	.global	mmu_part526_enable
	.type	mmu_part526_enable, %function
mmu_part526_enable:
	mov	r12, lr
	mov	r6, #SECTION_ATTRIBUTES_PRE_V7
	bl	build_section_map
	mov	r0, #0
	caches_invalidate_all r0
	cp15_dsb r0
	tlb_invalidate_all r0
	read_sctlr r0
	orr	r0, r0, #SCTLR_I
	bl	mmu_switch_on
	mov	r0, #0
	tlb_invalidate_all r0
	mov	pc, r12
	.size	mmu_part526_enable, . - mmu_part526_enable

/*
 * mmu_v7_enable: processors that describe themselves through the ID
 * registers (Architecture 0xf).  The MMU goes on only where ID_MMFR0 shows
 * a VMSA; without one no table is written, TTBR0, TTBCR, DACR and SCTLR.M
 * stay as found and only the caches go on.
 * r11 holds the VMSA field while the routine runs.
 */
	.global	mmu_v7_enable
	.type	mmu_v7_enable, %function
mmu_v7_enable:
	mov	r12, lr
	/*
	 * The CP15 barrier operations below are undefined while CP15BEN is
	 * clear.  ARMv6 reads the bit as one, so the ISB instruction (ARMv7
	 * only) runs only where it exists.
	 */
	read_sctlr r0
	tst	r0, #SCTLR_CP15BEN
	orreq	r0, r0, #SCTLR_CP15BEN
	bne	1f
	write_sctlr r0
	isb_v7
1:	read_id_mmfr0 r11
	ands	r11, r11, #0xf			@ VMSA support
	beq	2f
	mov	r6, #SECTION_ATTRIBUTES_V7
	bl	build_section_map		@ r3 = table
2:	mov	r0, #0
	cp15_dsb r0
	cmp	r11, #0
	beq	3f
	tlb_invalidate_all r0
3:
	/* C, bits 3 and 4, CP15BEN, I, RR, U; TRE and A off; M with a VMSA. */
	read_sctlr r0
	bic	r0, r0, #SCTLR_TRE
	orr	r0, r0, #0x5000
	orr	r0, r0, #0x3c
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	cmp	r11, #0
	beq	4f
	orr	r0, r0, #1			@ M
	write_ttbr0 r3				@ no table-walk attribute bits
	mvn	r1, #2
	write_dacr r1				@ 0xfffffffd: domain 0 Client, the rest Manager
	/* Short descriptors (EAE clear), walks through TTBR0 (PD0 clear), N = 0. */
	read_ttbcr r1
	bic	r1, r1, #0x80000000
	bic	r1, r1, #0x17
	write_ttbcr r1
4:	mov	r1, #0
	cp15_isb r1
	write_sctlr r0
	read_sctlr r0
	cp15_isb r1
	mov	pc, r12
	.size	mmu_v7_enable, . - mmu_v7_enable
