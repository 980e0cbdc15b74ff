/*
 * The flat section map of the MMU enables and the switch-on tail shared by
 * the older ones.
 *
 * boot_page_table is a first-level table of 4096 section entries that map
 * all 4 GiB to themselves, so every address stays valid across the switch.
 * It lies in the 16 KiB below kernel_destination; nothing the decompressor
 * writes may touch it until the MMU is off again.
 *
 * Both routines run before the global-offset table is fixed and inside a
 * moved copy of the image: no stack, no global data, only pc-relative
 * addresses.
 */
#include "boot_constants.h"
#include "asm/cp15.h"

	.syntax	unified
	.arm
	.arch	armv4

	.section .text.boot.20_enable, "ax", %progbits

/* Bits 11:0 of a section entry: type "section", AP full access, domain 0. */
#define SECTION_FULL_ACCESS	0xc02
/* Added outside the cacheable window: uncached, unbuffered (bit 4 set). */
#define SECTION_UNCACHED	0x10
/* B: added to the two entries of the running code. */
#define SECTION_BUFFERABLE	0x4

/*
 * build_section_map: write boot_page_table.
 * In:  r4 = kernel_destination (bit 0 is ignored by the rounding),
 *      r6 = section_attributes: 0x1e before ARMv7, 0x0e for ARMv7.
 * Out: r3 = address of the table, every entry written: the 256 MiB window
 *      from the table's address rounded down to 256 KiB is cacheable,
 *      everything else uncached; the section of this code and the next one
 *      are cacheable wherever they are.
 * Changes r0, r1, r2, r9, r10 and the flags.
 */
	.global	build_section_map
	.type	build_section_map, %function
build_section_map:
	sub	r3, r4, #0x4000
	mov	r3, r3, lsr #14
	mov	r3, r3, lsl #14			@ T: 16 KiB aligned, below r4
	mov	r10, r3, lsr #MMU_WINDOW_SHIFT
	mov	r10, r10, lsl #MMU_WINDOW_SHIFT	@ W: window start
	add	r9, r10, #MMU_WINDOW_SIZE	@ E: window end, modulo 2^32

	/*
	 * One entry per MiB, ascending.  A window whose end wrapped past 0
	 * (W at 0xf0000000 or above) holds no section: nothing is both >= W
	 * and < E then.
	 */
	mov	r0, #0				@ section base i << 20
	mov	r1, r3
1:	orr	r2, r0, #(SECTION_FULL_ACCESS & 0xf00)
	orr	r2, r2, #(SECTION_FULL_ACCESS & 0x0ff)
	cmp	r0, r10				@ base >= W ...
	cmphs	r9, r0				@ ... and E > base
	orrhi	r2, r2, r6
	orrls	r2, r2, #SECTION_UNCACHED
	str	r2, [r1], #4
	adds	r0, r0, #0x00100000
	bne	1b				@ until the base wraps to 0

	/*
	 * The running code stays cacheable even outside the window: its own
	 * section and the next (the code may run on across the boundary).
	 * In the top MiB of the address space the next section would be one
	 * word past the table's end; then only the code's own entry is
	 * written, because nothing here may write outside the table, and no
	 * code runs on past 4 GiB anyway.
	 */
	adr	r2, build_section_map
	mov	r2, r2, lsr #20			@ S
	mov	r0, r2, lsl #20
	orr	r0, r0, #(SECTION_FULL_ACCESS & 0xf00)
	orr	r0, r0, r6
	orr	r0, r0, #SECTION_BUFFERABLE
	str	r0, [r3, r2, lsl #2]
	add	r2, r2, #1
	cmp	r2, #0x1000
	addlo	r0, r0, #0x00100000
	strlo	r0, [r3, r2, lsl #2]
	mov	pc, lr
	.size	build_section_map, . - build_section_map

/*
 * mmu_switch_on: MMU, data cache and write buffer on over the table.
 * In:  r0 = the SCTLR value the enable prepared, r3 = table address,
 *      lr = return address.
 * Out: MMU on (SCTLR |= M, C, W), TTBR0 = r3, all domains Manager.
 * Changes r0, r1.
 */
	.global	mmu_switch_on
	.type	mmu_switch_on, %function
mmu_switch_on:
	orr	r0, r0, #0xd			@ M, C, W
	write_ttbr0 r3				@ no table-walk attribute bits
	mvn	r1, #0
	write_dacr r1				@ every domain Manager: no permission checks
	b	1f
	/*
	 * The SCTLR write, its read-back and the return share one 32-byte
	 * block (the fill is no-op words, never executed), and the return
	 * address depends on the read-back (shifted out to 0), so the return
	 * cannot complete before the new SCTLR value is in force.
	 */
	.balign	32
1:	write_sctlr r0
	read_sctlr r0
	sub	pc, lr, r0, lsr #32
	.size	mmu_switch_on, . - mmu_switch_on
