/*
 * firmware_handover_entry: the way from the EFI stub into the decompressor,
 * once boot services are gone and the kernel's device tree is complete.
 *
 * The kernel's place comes from the stub's own reservation, apart from the
 * loaded image, so there is no RAM-base check, no overlap test and no
 * self-copy here.  What is decided: what to clean before the caches may go
 * off, whether the kernel is entered in HYP mode, and whether the
 * firmware's MMU and caches stay in use for the unpacking.
 */
#include "boot_constants.h"
#include "asm/cp15.h"
#include "asm/pc_relative.h"

/* HSCTLR.CP15BEN: CP15 barrier operations enabled in HYP mode. */
#define HSCTLR_CP15BEN		0x20

	.syntax	unified
	.arm
	.arch	armv4

	.section .text.boot.70_firmware, "ax", %progbits

/*
 * firmware_handover_entry
 * In:  r0 = kernel_destination (kernel_base + 0x8000, with kernel_base 2 MiB
 *      aligned: 0x5000 into the stub's reservation, which starts 0x3000
 *      above kernel_base, so boot_page_table in the 16 KiB below the
 *      destination lies inside it; caches_off_flag clear), r1 = the device
 *      tree, r2 = its total size; called with bl from the EFI stub in SVC
 *      or HYP mode.
 * Out: never returns; continues in fixup_and_unpack with r4 (flag set when
 *      the decompressor must enable the caches itself), r7 = 0xffffffff,
 *      r8 = the tree, sp = the running top of boot_stack and the entry mode
 *      record in the SPSR of the mode it runs in.
 * The firmware's stack is abandoned.  r5 holds the tree size and r6 the
 * destination across the calls below, which keep both.
 */
	.global	firmware_handover_entry
	.type	firmware_handover_entry, %function
firmware_handover_entry:
	mov	r4, r0
	mov	r8, r1
	mov	r5, r2

	/*
	 * In HYP mode the CP15 barrier operations of the clean and disable
	 * routines are enabled by HSCTLR.CP15BEN, which the firmware may have
	 * left clear (those routines set only SCTLR's bit).  Set it before the
	 * first clean; with the HYP MMU off prepare_hyp_mode resets HSCTLR
	 * later, and from then on the routines run in SVC mode.
	 */
	mrs	r0, cpsr
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	0f
	read_hsctlr r0
	orr	r0, r0, #HSCTLR_CP15BEN
	write_hsctlr r0
	isb_v7
0:
	/* The code that runs after the caches go off must be in memory first. */
	adr_far	r0, cpu_op_dispatch
	adr	r1, firmware_handover_end
	bl	caches_clean_range

	mrs	r0, cpsr
	msr	spsr_cxsf, r0			@ entry mode record: the mode we run in
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	3f

	read_hsctlr r0
	tst	r0, #1
	beq	1f
	/*
	 * HYP with its MMU on: stay under the firmware's mapping.  Exceptions
	 * taken to HYP mode must run in ARM state, and the final HVC arrives at
	 * the hand-over vectors' slot 0x08, which turns the HYP MMU off.
	 */
	bic	r0, r0, #(1 << 30)		@ HSCTLR.TE
	write_hsctlr r0
	adr_far	r0, hyp_handover_vectors
	write_hvbar r0
	isb_v7
	b	4f

1:	/* HYP with its MMU off: reset HYP, unpack in SVC, come back for the jump. */
	mov	r6, r4
	bl	prepare_hyp_mode		@ may change r4 and r7
	mov	r4, r6
	mrs	r0, cpsr
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #PSR_SVC_IRQ_FIQ_MASKED
	orr	r0, r0, #PSR_ASYNC_ABORT_MASK
	msr	spsr_cxsf, r0			@ SPSR_hyp
	adr	r0, 2f
	write_elr_hyp r0
	eret_hyp
2:	mov	r0, #PSR_MODE_HYP		@ in SVC: the record says "entered in HYP"
	msr	spsr_cxsf, r0
	orr	r4, r4, #CACHES_OFF_FLAG
	b	4f

3:	/* Any other mode counts as SVC: keep the firmware's caches if its MMU is on. */
	read_sctlr r0
	tst	r0, #1
	orreq	r4, r4, #CACHES_OFF_FLAG

4:	/* The tree too; with the flag set the clean skips its data-cache work. */
	mov	r0, r8
	add	r1, r8, r5
	bl	caches_clean_range

	adr	r0, firmware_stack_top
	ldr	r1, [r0]
	add	sp, r0, r1
	mvn	r7, #0				@ machine_number 0xffffffff
	b	fixup_and_unpack
	.size	firmware_handover_entry, . - firmware_handover_entry

	.balign	4
firmware_stack_top:
	.word	__boot_stack_top - firmware_stack_top
firmware_handover_end:
