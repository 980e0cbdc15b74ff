/*
 * The three cache operations of the start-up code.  Each puts its
 * operation selector (the byte offset of the operation word in a
 * cpu_op_table row) in r3 and branches to cpu_op_dispatch without touching
 * lr, so the routine that the matching row names returns straight to the
 * caller.  They use no stack and no global data: safe before the fix-up.
 *
 * Each entry point lives in the section of the routines it leads to, so the
 * image keeps the order enable routines, dispatch and table, disable
 * routines, clean routines.
 *
 * After any of them: r0-r3, r9, r11, r12 may be changed, and r10 by the
 * enable and clean operations; r4, r5, r7, r8 and sp are kept; the clean
 * and disable operations also keep r6, the enable operation may change it.
 */
#include "boot_constants.h"

	.syntax	unified
	.arm
	.arch	armv4

/*
 * caches_enable: caches on for this processor.
 * In: r4 = kernel_destination with caches_off_flag clear.
 */
	.section .text.boot.20_enable, "ax", %progbits
	.global	caches_enable
	.type	caches_enable, %function
caches_enable:
	mov	r3, #CPU_OP_ENABLE
	b	cpu_op_dispatch
	.size	caches_enable, . - caches_enable

/*
 * caches_disable: MMU and data cache off; the instruction cache is left as
 * the processor's disable routine leaves it.  No inputs.
 */
	.section .text.boot.40_disable, "ax", %progbits
	.global	caches_disable
	.type	caches_disable, %function
caches_disable:
	mov	r3, #CPU_OP_DISABLE
	b	cpu_op_dispatch
	.size	caches_disable, . - caches_disable

/*
 * caches_clean_range: write the range back to memory and invalidate it,
 * and invalidate the instruction cache.
 * In: r0 = start, r1 = end (exclusive), r4 carrying caches_off_flag (while
 *     set, the data-cache work is skipped).  The end is passed on in r11.
 */
	.section .text.boot.50_clean, "ax", %progbits
	.global	caches_clean_range
	.type	caches_clean_range, %function
caches_clean_range:
	mov	r3, #CPU_OP_CLEAN
	mov	r11, r1
	b	cpu_op_dispatch
	.size	caches_clean_range, . - caches_clean_range
