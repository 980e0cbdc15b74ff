/*
 * cpu_op_dispatch and cpu_op_table: the choice of cache and MMU routines
 * by the main ID register.
 *
 * A row is five words: midr_value, midr_mask, and three operation words
 * (enable, disable, clean) that are executed in place: a branch to the
 * routine, or a plain return for "none".  A row matches when
 * (midr_value XOR MIDR) AND midr_mask is 0; the first match wins.  The last
 * row has mask 0 and matches every processor, which is what ends the walk.
 */
#include "boot_constants.h"
#include "asm/cp15.h"

	.syntax	unified
	.arm
	.arch	armv4

/* One operation word: a branch to the routine, or a return for "none". */
.macro cpu_op_word routine
	.ifc	\routine, none
	mov	pc, lr
	.else
	b	\routine
	.endif
.endm

.macro cpu_op_row value, mask, enable, disable, clean
	.word	\value, \mask
	cpu_op_word \enable
	cpu_op_word \disable
	cpu_op_word \clean
.endm

	.section .text.boot.30_dispatch, "ax", %progbits

/*
 * cpu_op_dispatch: runs the operation word at offset r3 of the first row
 * that matches MIDR.
 * In:  r3 = CPU_OP_ENABLE, CPU_OP_DISABLE or CPU_OP_CLEAN; lr = return
 *      address of the entry point's caller; the entry point's other inputs.
 * Out: the routine starts with r9 = MIDR, r12 = the row, r1 = midr_value
 *      XOR MIDR, r2 = midr_mask.  Changes r1, r2, r9, r12 and the flags.
 */
	.global	cpu_op_dispatch
	.type	cpu_op_dispatch, %function
cpu_op_dispatch:
	read_midr r9
	adr	r12, cpu_op_table
1:	ldr	r1, [r12]
	ldr	r2, [r12, #4]
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3
	add	r12, r12, #CPU_OP_ROW_SIZE
	b	1b
	.size	cpu_op_dispatch, . - cpu_op_dispatch

	.balign	4
	.global	cpu_op_table
cpu_op_table:
	/*
	 * Order matters where rows overlap: rows 2-4 (ARM7 parts) before the
	 * broad PartNum 0x7xx row, the ARM926 row before "Architecture 6",
	 * and the implementer-0x56 rows before "Architecture 5".
	 */
	/* Implementer 0x41, PartNum 0x000-0x0ff: no cache handling. */
	cpu_op_row 0x41000000, 0xff00f000, none, none, none
	/* Implementer 0x41, Variant 0, Architecture bit 19 clear, PartNum 0x700-0x71f. */
	cpu_op_row 0x41007000, 0xfff8fe00, none, none, none
	/* ARM720T class (Variant 8, Architecture 0, PartNum 0x72x): no clean. */
	cpu_op_row 0x41807200, 0xffffff00, mmu_v4_enable, mmu_v4_disable, none
	/* ARM740T class (PartNum 0x74x): protection unit, unified cache. */
	cpu_op_row 0x41007400, 0xff00ff00, mpu_v3_enable, mpu_v3_disable, clean_v3
	/* ARM940T class (PartNum 0x94x): protection unit, split caches. */
	cpu_op_row 0x41009400, 0xff00ff00, mpu_v4_enable, mpu_v4_disable, clean_mpu_v4
	/* ARM926EJ-S (Architecture 6, PartNum 0x926). */
	cpu_op_row 0x41069260, 0xff0ffff0, mmu_v4_enable, mmu_v4_disable, clean_v5tej
	/* Any other PartNum 0x7xx: no cache handling. */
	cpu_op_row 0x00007000, 0x0000f000, none, none, none
	/* Implementer 0x44, PartNum 0xa10-0xa11 (SA-110 class). */
	cpu_op_row 0x4401a100, 0xffffffe0, mmu_v4_enable, mmu_v4_disable, clean_v4
	/* Implementer 0x69, PartNum 0xb11 (SA-1100/SA-1110). */
	cpu_op_row 0x6901b110, 0xfffffff0, mmu_v4_enable, mmu_v4_disable, clean_v4
	/* Implementer 0x56, Variant 0, Architecture 5, PartNum 0x69x. */
	cpu_op_row 0x56056900, 0xffffff00, mmu_v4_enable, mmu_v4_disable, clean_v4
	/* Implementer 0x56, Variant 1, Architecture 5, PartNum 0x8xx. */
	cpu_op_row 0x56158000, 0xfffff000, mmu_v4_enable, mmu_v4_disable, clean_v5tej
	/* Implementer 0x56, Architecture 5. */
	cpu_op_row 0x56050000, 0xff0f0000, mmu_v4_enable, mmu_v4_disable, clean_v5tej
	/* Implementer 0x66, Architecture bit 16, PartNum 0x526, Revision bit 0. */
	cpu_op_row 0x66015261, 0xff01fff1, mmu_part526_enable, mmu_v4_disable, clean_part526
	/* Architecture 2 (ARMv4T). */
	cpu_op_row 0x00020000, 0x000f0000, mmu_v4_enable, mmu_v4_disable, clean_v4
	/* Architecture 5 (ARMv5TE). */
	cpu_op_row 0x00050000, 0x000f0000, mmu_v4_enable, mmu_v4_disable, clean_v4
	/* Architecture 6 (ARMv5TEJ). */
	cpu_op_row 0x00060000, 0x000f0000, mmu_v4_enable, mmu_v4_disable, clean_v5tej
	/* Architecture 7 (ARMv6), PartNum 0xbxx: ARM1136 class. */
	cpu_op_row 0x0007b000, 0x000ff000, mmu_v6_enable, mmu_v4_disable, clean_v6
	/* Architecture 0xf: described by the ID registers (ARMv6 with them, ARMv7). */
	cpu_op_row 0x000f0000, 0x000f0000, mmu_v7_enable, mmu_v7_disable, clean_v7
	/* Any other processor: caches and MMU stay as the boot loader left them. */
	cpu_op_row 0x00000000, 0x00000000, none, none, none
	.global	cpu_op_table_end
cpu_op_table_end:
