/*
 * Cache cleans: afterwards the data they cover is in memory and no cache
 * holds a stale copy of it or of instructions.  All but clean_v7 work on
 * the whole cache; clean_v7 cleans by address where the processor has no
 * whole-cache operations.
 *
 * While caches_off_flag (bit 0 of r4) is set the decompressor has not
 * turned the caches on itself, and the data-cache work is skipped.
 *
 * Reached through cpu_op_dispatch; no stack, no global data.
 * In:  r0 = start, r11 = end (exclusive, above start), r4 carrying
 *      caches_off_flag, r9 = MIDR (left by the dispatch).
 * Changes r0-r3 (clean_v7 also r10) and the flags; keeps every other
 * register, r6 and r9 included.
 */
#include "boot_constants.h"
#include "asm/cp15.h"

	.syntax	unified
	.arm
	.arch	armv4

	.section .text.boot.50_clean, "ax", %progbits

/*
 * clean_mpu_v4: every data-cache entry by index, segment 7 down to 0 and
 * entry 63 down to 0 in each (512 operations), then the instruction cache.
 */
	.global	clean_mpu_v4
	.type	clean_mpu_v4, %function
clean_mpu_v4:
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
	mov	r1, #(7 << 5)			@ segment field
1:	mov	r2, #(63 << 26)			@ entry field
2:	orr	r3, r1, r2
	dcache_clean_invalidate_entry r3
	subs	r2, r2, #(1 << 26)
	bhs	2b				@ down to entry 0 inclusive
	subs	r1, r1, #(1 << 5)
	bhs	1b				@ down to segment 0 inclusive
	mov	r0, #0
	icache_invalidate_all r0
	cp15_dsb r0
	mov	pc, lr
	.size	clean_mpu_v4, . - clean_mpu_v4

/* clean_part526: the whole data cache, then the instruction cache. */
	.global	clean_part526
	.type	clean_part526, %function
clean_part526:
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
	mov	r0, #0
	dcache_clean_invalidate_all r0
	icache_invalidate_all r0
	cp15_dsb r0
	mov	pc, lr
	.size	clean_part526, . - clean_part526

/*
 * clean_v6: the whole data cache and the whole unified cache when the
 * caches are ours; the instruction cache and the write buffer always.
 */
	.global	clean_v6
	.type	clean_v6, %function
clean_v6:
	mov	r0, #0
	tst	r4, #CACHES_OFF_FLAG
	bne	1f
	dcache_clean_invalidate_all r0
1:	icache_invalidate_all r0
	bne	2f				@ flags still from the test
	unified_clean_invalidate_all r0
2:	cp15_dsb r0
	mov	pc, lr
	.size	clean_v6, . - clean_v6

/*
 * clean_v7: with the caches ours, the whole data cache where ID_MMFR1
 * offers entire-cache operations, otherwise every line of [r0, r11) by
 * address; then always the barriers and the instruction cache.
 */
	.global	clean_v7
	.type	clean_v7, %function
clean_v7:
	/*
	 * CP15BEN as in mmu_v7_enable; ARMv6 reads it as one.  In HYP mode
	 * the barriers obey HSCTLR.CP15BEN instead, which
	 * firmware_handover_entry sets before its first clean.
	 */
	read_sctlr r1
	tst	r1, #0x20
	orreq	r1, r1, #0x20
	bne	1f
	write_sctlr r1
	isb_v7
1:	tst	r4, #CACHES_OFF_FLAG
	bne	4f
	read_id_mmfr1 r1
	tst	r1, #0x000f0000			@ Harvard L1 entire-cache operations
	beq	2f
	mov	r1, #0
	dcache_clean_invalidate_all r1
	b	4f
2:	read_ctr r1
	mov	r1, r1, lsr #16
	and	r1, r1, #0xf			@ DminLine: log2 of words per line
	mov	r2, #4
	mov	r2, r2, lsl r1			@ line size in bytes
	sub	r3, r2, #1
	bic	r0, r0, r3			@ first line
	sub	r10, r11, #1
	bic	r10, r10, r3			@ last line
	/*
	 * Up to the last line inclusive, compared unsigned; the cursor never
	 * steps past the last line, so a range ending at the top of the
	 * address space does not wrap around.
	 */
3:	dcache_clean_invalidate_line r0
	cmp	r0, r10
	addlo	r0, r0, r2
	blo	3b
4:	mov	r0, #0
	cp15_dsb r0
	icache_invalidate_all r0
	cp15_dsb r0
	cp15_isb r0
	mov	pc, lr
	.size	clean_v7, . - clean_v7

/*
 * clean_v5tej: test, clean and invalidate until no dirty line is left,
 * then the instruction cache.
 */
	.global	clean_v5tej
	.type	clean_v5tej, %function
clean_v5tej:
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
1:	dcache_test_clean_invalidate
	bne	1b
	mov	r0, #0
	icache_invalidate_all r0
	cp15_dsb r0
	mov	pc, lr
	.size	clean_v5tej, . - clean_v5tej

/*
 * clean_v4: no clean operation at all: reading twice the data cache's size
 * of cacheable memory, one word per line, displaces every dirty line.  The
 * reads start at this code and run on for the whole amount: over the rest
 * of the image, and when the payload is small (the boot program's own code
 * and read-only data take less than 64 KiB) past the end of the file into
 * the zero-initialised area, boot_stack and the boot heap.  Those claim
 * over 68 KiB above the end of the file, so reads of up to 64 KiB stay
 * inside the image's own memory; any amount a CTR can state lies within
 * this code's 1 MiB section and the next, which build_section_map always
 * maps cacheable.
 * Without a cache type register (CTR reads as MIDR) 64 KiB with a 32-byte
 * stride is assumed.
 */
	.global	clean_v4
	.type	clean_v4, %function
clean_v4:
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
	mov	r1, #0x10000			@ amount
	mov	r2, #32				@ stride
	read_ctr r3
	cmp	r3, r9
	beq	1f
	/* amount = 1024 << size (bits 20:18), times 1.5 with M (bit 14). */
	mov	r0, r3, lsr #18
	and	r0, r0, #7
	mov	r1, #1024
	mov	r1, r1, lsl r0
	tst	r3, #0x4000
	addne	r1, r1, r1, lsr #1
	/* stride = 8 << len (bits 13:12): one data-cache line. */
	mov	r0, r3, lsr #12
	and	r0, r0, #3
	mov	r2, #8
	mov	r2, r2, lsl r0
1:	adr	r0, clean_v4
	bic	r0, r0, #63			@ A
	add	r1, r0, r1			@ A + amount
2:	ldr	r3, [r0], r2
	cmp	r0, r1
	blo	2b
	mov	r0, #0
	icache_invalidate_all r0
	dcache_invalidate_all r0
	cp15_dsb r0
	mov	pc, lr
	.size	clean_v4, . - clean_v4

/* clean_v3: the unified cache of the ARMv3 protection-unit processors is only invalidated. */
	.global	clean_v3
	.type	clean_v3, %function
clean_v3:
	tst	r4, #CACHES_OFF_FLAG
	movne	pc, lr
	mov	r0, #0
	cache_v3_invalidate_all r0
	mov	pc, lr
	.size	clean_v3, . - clean_v3
