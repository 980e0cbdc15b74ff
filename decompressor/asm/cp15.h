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

/*
 * Registers of the HYP-mode stub (virtualisation extensions, and ARMv7
 * identification registers).  Read or written only after the stub has
 * found the processor in HYP mode.
 */

/* Multiprocessor affinity register. */
.macro read_mpidr rd
	mrc	p15, 0, \rd, c0, c0, 5
.endm

/* Processor feature register 1: bits 31:28 announce the GIC system registers. */
.macro read_id_pfr1 rd
	mrc	p15, 0, \rd, c0, c1, 1
.endm

/* Hyp configuration register: traps and routing to HYP mode, stage 2. */
.macro write_hcr rs
	mcr	p15, 4, \rs, c1, c1, 0
.endm

/* Hyp debug configuration register: trap and enable bits above HPMN. */
.macro read_hdcr rd
	mrc	p15, 4, \rd, c1, c1, 1
.endm
.macro write_hdcr rs
	mcr	p15, 4, \rs, c1, c1, 1
.endm

/* Hyp coprocessor trap register. */
.macro write_hcptr rs
	mcr	p15, 4, \rs, c1, c1, 2
.endm

/* Hyp system trap register (CP15 accesses from below HYP mode). */
.macro write_hstr rs
	mcr	p15, 4, \rs, c1, c1, 3
.endm

/* What MIDR and MPIDR read as below HYP mode. */
.macro write_vpidr rs
	mcr	p15, 4, \rs, c0, c0, 0
.endm
.macro write_vmpidr rs
	mcr	p15, 4, \rs, c0, c0, 5
.endm

/* GIC system-register enable of HYP mode (SRE bit 0, Enable bit 3). */
.macro read_icc_hsre rd
	mrc	p15, 4, \rd, c12, c9, 5
.endm
.macro write_icc_hsre rs
	mcr	p15, 4, \rs, c12, c9, 5
.endm

/* Hyp control of the virtual GIC CPU interface. */
.macro write_ich_hcr rs
	mcr	p15, 4, \rs, c12, c11, 0
.endm

/* ---- Cache and MMU control ---------------------------------------------- */

/* Cache type register (on processors without one, reads return MIDR). */
.macro read_ctr rd
	mrc	p15, 0, \rd, c0, c0, 1
.endm

/* Memory model feature registers 0 (VMSA support) and 1 (cache maintenance). */
.macro read_id_mmfr0 rd
	mrc	p15, 0, \rd, c0, c1, 4
.endm
.macro read_id_mmfr1 rd
	mrc	p15, 0, \rd, c0, c1, 5
.endm

/* Translation table base 0, its control register, and the domain access control. */
.macro write_ttbr0 rs
	mcr	p15, 0, \rs, c2, c0, 0
.endm
.macro read_ttbcr rd
	mrc	p15, 0, \rd, c2, c0, 2
.endm
.macro write_ttbcr rs
	mcr	p15, 0, \rs, c2, c0, 2
.endm
.macro write_dacr rs
	mcr	p15, 0, \rs, c3, c0, 0
.endm

/*
 * Protection unit (processors without an MMU).  The same encodings as the
 * table base and domain registers above: cacheable bits for data (or the
 * unified cache) and for instructions, write-buffer bits, access
 * permissions for data and for instructions (two bits per region), and
 * base and size of region 7.
 */
.macro write_mpu_data_cacheable rs
	mcr	p15, 0, \rs, c2, c0, 0
.endm
.macro write_mpu_insn_cacheable rs
	mcr	p15, 0, \rs, c2, c0, 1
.endm
.macro write_mpu_bufferable rs
	mcr	p15, 0, \rs, c3, c0, 0
.endm
.macro write_mpu_data_access rs
	mcr	p15, 0, \rs, c5, c0, 0
.endm
.macro write_mpu_insn_access rs
	mcr	p15, 0, \rs, c5, c0, 1
.endm
.macro write_mpu_region7_data rs
	mcr	p15, 0, \rs, c6, c7, 0
.endm
.macro write_mpu_region7_insn rs
	mcr	p15, 0, \rs, c6, c7, 1
.endm

/*
 * Cache, TLB, branch-predictor and barrier operations.  The register
 * operand is written to the operation; pass one holding 0 unless the
 * operation takes an address or an index.
 */
/* Invalidate the whole (unified) cache of the ARMv3 protection-unit processors. */
.macro cache_v3_invalidate_all rs
	mcr	p15, 0, \rs, c7, c0, 0
.endm
/* ICIALLU: invalidate the whole instruction cache. */
.macro icache_invalidate_all rs
	mcr	p15, 0, \rs, c7, c5, 0
.endm
/* CP15ISB: flush the prefetch buffer. */
.macro cp15_isb rs
	mcr	p15, 0, \rs, c7, c5, 4
.endm
/* BPIALL: invalidate the branch predictor. */
.macro bp_invalidate_all rs
	mcr	p15, 0, \rs, c7, c5, 6
.endm
.macro dcache_invalidate_all rs
	mcr	p15, 0, \rs, c7, c6, 0
.endm
/* Invalidate the instruction and the data cache together. */
.macro caches_invalidate_all rs
	mcr	p15, 0, \rs, c7, c7, 0
.endm
/* CP15DSB: drain the write buffer. */
.macro cp15_dsb rs
	mcr	p15, 0, \rs, c7, c10, 4
.endm
.macro dcache_clean_invalidate_all rs
	mcr	p15, 0, \rs, c7, c14, 0
.endm
/* DCCIMVAC: clean and invalidate the data-cache line holding address rs. */
.macro dcache_clean_invalidate_line rs
	mcr	p15, 0, \rs, c7, c14, 1
.endm
/* Clean and invalidate the data-cache entry of index and segment rs. */
.macro dcache_clean_invalidate_entry rs
	mcr	p15, 0, \rs, c7, c14, 2
.endm
/*
 * Test, clean and invalidate: cleans and invalidates dirty data-cache
 * lines; sets the Z flag once none is left.  Changes only the flags.
 */
.macro dcache_test_clean_invalidate
	mrc	p15, 0, APSR_nzcv, c7, c14, 3
.endm
.macro unified_clean_invalidate_all rs
	mcr	p15, 0, \rs, c7, c15, 0
.endm
/* TLBIALL: invalidate the instruction and data TLBs. */
.macro tlb_invalidate_all rs
	mcr	p15, 0, \rs, c8, c7, 0
.endm

#endif
