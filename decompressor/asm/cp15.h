/*
 * Named accessors for the coprocessor-15 system registers that the
 * hand-written start-up code touches.  Only assembly files include this.
 *
 * Every macro takes the general-purpose register to read into or write
 * from; nothing else is changed.  Instructions that exist only from
 * ARMv7 (or with the virtualisation extensions) are wrapped in their own
 * .arch directives so that the rest of a file stays ARMv4 code: they are
 * executed only on processors that have them.
 */
#ifndef DECOMPRESSOR_ASM_CP15_H
#define DECOMPRESSOR_ASM_CP15_H

/* Main ID register: implementer, variant, architecture, part, revision. */
.macro read_midr rd
	mrc	p15, 0, \rd, c0, c0, 0
.endm

/* System control register of the current (non-HYP) mode. */
.macro read_sctlr rd
	mrc	p15, 0, \rd, c1, c0, 0
.endm
.macro write_sctlr rs
	mcr	p15, 0, \rs, c1, c0, 0
.endm

/* HYP-mode system control register (virtualisation extensions). */
.macro read_hsctlr rd
	mrc	p15, 4, \rd, c1, c0, 0
.endm
.macro write_hsctlr rs
	mcr	p15, 4, \rs, c1, c0, 0
.endm

/* HYP vector base address register. */
.macro write_hvbar rs
	mcr	p15, 4, \rs, c12, c0, 0
.endm
.macro read_hvbar rd
	mrc	p15, 4, \rd, c12, c0, 0
.endm

/*
 * Instruction barrier.  Only issued on ARMv7 paths (HYP mode exists only
 * there), so the ARMv7 encoding is used.
 */
.macro isb_v7
	.arch	armv7-a
	isb
	.arch	armv4
.endm

/* Exception return from HYP mode: ELR_hyp into PC, SPSR_hyp into CPSR. */
.macro eret_hyp
	.arch	armv7-a
	.arch_extension virt
	eret
	.arch	armv4
.endm

/* Write ELR_hyp, the address an exception return from HYP mode goes to. */
.macro write_elr_hyp rs
	.arch	armv7-a
	.arch_extension virt
	msr	elr_hyp, \rs
	.arch	armv4
.endm

/* Hypervisor call with immediate 0, the only one the boot program issues. */
.macro hvc_zero
	.arch	armv7-a
	.arch_extension virt
	hvc	#0
	.arch	armv4
.endm

#endif
