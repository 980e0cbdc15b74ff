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
	/* Any other processor: caches and MMU stay as the boot loader left them. */
	cpu_op_row 0x00000000, 0x00000000, none, none, none
	.global	cpu_op_table_end
cpu_op_table_end:
