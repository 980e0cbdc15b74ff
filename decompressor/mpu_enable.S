/*
 * Cache enables of the processors with a protection unit instead of an
 * MMU: one region (7) covers all 4 GiB with full access, cacheable and
 * bufferable, so data is cached write-back everywhere.
 *
 * Reached through cpu_op_dispatch; no stack, no global data.
 * In:  r4 = kernel_destination with caches_off_flag clear (not used).
 * Out: protection unit, caches and write buffer on.
 * Changes r0 only.
 */
#include "asm/cp15.h"

	.syntax	unified
	.arm
	.arch	armv4

	.section .text.boot.20_enable, "ax", %progbits

/* Region 7: base 0, size field 0b11111 (4 GiB), enabled. */
#define REGION7_WHOLE_SPACE	0x3f
/* Region 7's bit in the cacheable and bufferable registers. */
#define REGION7_BIT		0x80
/* Region 7's two access-permission bits (15:14) = 0b11: full access. */
#define REGION7_FULL_ACCESS	0xc000

/*
 * mpu_v4_enable: separate instruction and data caches and region
 * registers.  SCTLR |= 0x102d: M (protection unit), C, W, D, I.
 */
	.global	mpu_v4_enable
	.type	mpu_v4_enable, %function
mpu_v4_enable:
	mov	r0, #REGION7_WHOLE_SPACE
	write_mpu_region7_data r0
	write_mpu_region7_insn r0
	mov	r0, #REGION7_BIT
	write_mpu_data_cacheable r0
	write_mpu_insn_cacheable r0
	write_mpu_bufferable r0
	mov	r0, #REGION7_FULL_ACCESS
	write_mpu_insn_access r0
	write_mpu_data_access r0
	mov	r0, #0
	cp15_dsb r0
	icache_invalidate_all r0
	dcache_invalidate_all r0
	read_sctlr r0
	orr	r0, r0, #0x1000
	orr	r0, r0, #0x2d
	write_sctlr r0
	mov	r0, #0
	icache_invalidate_all r0
	dcache_invalidate_all r0
	mov	pc, lr
	.size	mpu_v4_enable, . - mpu_v4_enable

/*
 * mpu_v3_enable: one unified cache and one set of region registers.
 * SCTLR |= 0xd: M (protection unit), C, W.
 */
	.global	mpu_v3_enable
	.type	mpu_v3_enable, %function
mpu_v3_enable:
	mov	r0, #REGION7_WHOLE_SPACE
	write_mpu_region7_data r0
	mov	r0, #REGION7_BIT
	write_mpu_data_cacheable r0
	write_mpu_bufferable r0
	mov	r0, #REGION7_FULL_ACCESS
	write_mpu_data_access r0
	mov	r0, #0
	cache_v3_invalidate_all r0
	read_sctlr r0
	orr	r0, r0, #0xd
	write_sctlr r0
	mov	r0, #0
	cache_v3_invalidate_all r0
	mov	pc, lr
	.size	mpu_v3_enable, . - mpu_v3_enable
