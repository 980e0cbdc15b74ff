/*
 * Start-up code of the decompressor, from the first instruction after the
 * boot header to the call of the unpacker and the hand-over to the kernel.
 *
 * The code runs wherever the boot loader put the image, before anything
 * has fixed up the global-offset table, so it finds every address from its
 * own running address through startup_link_words and keeps its state in
 * registers:
 *   r4  kernel_destination; bit 0 is caches_off_flag while the caches still
 *       have to be enabled by the decompressor itself
 *   r7  machine_number        r8  boot_data_pointer
 *   sp  top of boot_stack     SPSR of the running mode: the entry mode record
 *   r5  from the RAM-base check up to the self-copy: where the RAM above the
 *       RAM base ends (exclusive; 0xffffffff when the boot data does not say)
 * Compiled functions are called under the ARM procedure-call standard, which
 * keeps r4-r11 and sp.
 */
#include "boot_constants.h"
#include "asm/cp15.h"
#include "asm/pc_relative.h"

	.syntax	unified
	.arm
	.arch	armv4

/*
 * load_size_word rd, rtmp: rd = unpacked_size_word, found through link
 * word 9 and read as four single bytes (it may lie at any offset).
 * Changes rd and rtmp, and r3.
 */
.macro load_size_word rd, rtmp
	adr	r3, link_word_size_word
	ldr	\rd, [r3]
	add	r3, r3, \rd
	load_le32_bytes \rd, r3, \rtmp
.endm

	.section .text.boot.10_startup, "ax", %progbits

/*
 * image_entry: bare-metal entry, branched to from the boot header.
 * In:  r1 = machine number, r2 = boot-data pointer (tag list, device tree
 *      or 0), any processor mode, ARM state.
 * Out: continues in resume_point in SVC mode with IRQ and FIQ masked,
 *      r4, r5, r7, r8 and sp set as described above; or, when the kernel
 *      would not fit in RAM, halts in report_and_halt.  Changes every
 *      register.
 */
	.global	image_entry
	.type	image_entry, %function
image_entry:
	mrs	r9, cpsr			@ entry state, kept for the mode record
	bl	prepare_hyp_mode		@ keeps r0-r3, r8, r9
	mov	r7, r1
	mov	r8, r2

	/* User mode has both low mode bits clear: ask a debug monitor for SVC. */
	mrs	r0, cpsr
	tst	r0, #3
	bne	1f
	mov	r0, #SEMIHOSTING_ENTER_SVC
	svc	#SEMIHOSTING_SVC
1:
	/*
	 * SVC mode with IRQ and FIQ masked; from HYP only an exception return
	 * gets there.  r8 and r9 are banked in FIQ mode, so a start in FIQ
	 * mode would lose the boot-data pointer and the entry state at the
	 * switch: both cross it in r5 and r6, which no mode banks.
	 */
	mov	r5, r8
	mov	r6, r9
	mrs	r0, cpsr
	bic	r1, r0, #PSR_MODE_MASK
	orr	r1, r1, #PSR_SVC_IRQ_FIQ_MASKED
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	2f
	orr	r1, r1, #PSR_ASYNC_ABORT_MASK
	msr	spsr_cxsf, r1			@ SPSR_hyp
	adr	r0, 3f
	write_elr_hyp r0
	eret_hyp
2:	msr	cpsr_c, r1			@ mode, I, F and T only: A stays as it was
3:	mov	r8, r5
	mov	r9, r6
	msr	spsr_cxsf, r9			@ the entry mode record

	/* Guess the RAM base from where we run, and let the device tree correct it. */
	mov	r0, pc
	and	r0, r0, #RAM_BASE_GUESS_MASK
	adr	r3, link_word_stack_top
	ldr	r1, [r3]
	add	sp, r3, r1
	mov	r1, r8
	bl	validate_ram_base
	add	r4, r0, #KERNEL_RAM_OFFSET
	mov	r1, r8
	bl	boot_ram_end			@ r0 = RAM base
	mov	r5, r0

	/*
	 * A size word that is damaged must not send the kernel past the end
	 * of RAM or round the top of the address space (where "the kernel
	 * ends below us" would hold and the decoder would write over this
	 * code): such an image halts here.
	 */
	load_size_word r0, r1
	adds	r0, r4, r0			@ end of the unpacked kernel
	bcs	placement_halt
	cmp	r0, r5
	bhi	placement_halt

	/*
	 * Early cache decision.  A destination just above the running code
	 * (below early_cache_limit) would put the section table on top of the
	 * image, so then the caches wait until after any self-copy and the
	 * fix-up; otherwise they go on now.
	 */
early_cache_decision:
	adr	r0, early_cache_decision
	adr	r3, link_word_cache_limit
	ldr	r1, [r3]
	add	r1, r3, r1
	cmp	r0, r4
	bhs	4f
	cmp	r4, r1
	orrlo	r4, r4, #CACHES_OFF_FLAG
	blo	resume_point
4:	bl	caches_enable
	.size	image_entry, . - image_entry

/*
 * resume_point: decides whether the image must move out of the kernel's
 * way, and moves it.  Runs once more in the moved copy, where the overlap
 * test then passes, so only the first run reaches the copy and reads r5.
 * In:  r4, r5, r7, r8 as above; the entry mode record in SPSR.
 * Out: continues in fixup_and_unpack (here or in the copy) with sp set;
 *      halts in report_and_halt when the copy with its working memory
 *      would not lie in RAM.  Changes r0-r3, r5, r6, r9-r12, lr.
 */
	.global	resume_point
	.type	resume_point, %function
resume_point:
	adr	r3, link_word_stack_top
	ldr	r0, [r3]
	add	sp, r3, r0			@ running top of boot_stack
	ldr	r0, [r3, #4]
	add	r6, r3, r0			@ running end of the file's bytes
	load_size_word r9, r1			@ unpacked size

	/* No copy when the kernel starts above heap and page-table room, or ends below us. */
	add	r10, sp, #(BOOT_HEAP_SIZE + PAGE_TABLE_ROOM)
	bic	r0, r4, #CACHES_OFF_FLAG
	cmp	r0, r10
	bhs	fixup_and_unpack
	add	r0, r0, r9			@ end of the unpacked kernel
	adr	r1, fixup_and_unpack
	cmp	r0, r1
	bls	fixup_and_unpack

	/* Destination: 0x801-0x900 bytes above the kernel's end, 256-byte aligned. */
	adds	r10, r0, #SELF_COPY_GAP
	bcs	placement_halt
	bic	r10, r10, #0xff

	/*
	 * The copy, with its zero-initialised area, stack and heap, must end
	 * in RAM and below 4 GiB.  With the caches already on it runs under
	 * the section map, which lets code run only inside its window.
	 */
	adr	r1, resume_point
	bic	r1, r1, #31
	add	r2, sp, #BOOT_HEAP_SIZE		@ running end of the heap
	sub	r2, r2, r1
	adds	r2, r10, r2			@ end of the copy's heap
	bcs	placement_halt
	cmp	r2, r5
	bhi	placement_halt
	tst	r4, #CACHES_OFF_FLAG
	bne	5f
	sub	r1, r4, #PAGE_TABLE_ROOM
	mov	r1, r1, lsr #MMU_WINDOW_SHIFT
	mov	r1, r1, lsl #MMU_WINDOW_SHIFT
	adds	r1, r1, #MMU_WINDOW_SIZE	@ end of the window; wrapped: no window
	bcs	placement_halt
	cmp	r2, r1
	bhi	placement_halt
5:
	adr	r5, resume_point
	bic	r5, r5, #31			@ source: a 32-byte boundary at or below us

	/* Started in HYP mode: HVBAR must name the copy's trap table before anything moves. */
	mrs	r0, spsr
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	6f
	adr_far	r0, hyp_trap_table
	sub	r0, r0, r5
	add	r0, r0, r10
	bl	hyp_call_set_vbar
6:
	/* Copy [S, S + L) to [D, D + L) from the top down, 32 bytes a step. */
	sub	r6, r6, r5
	add	r6, r6, #31
	bic	r6, r6, #31			@ L
	add	r10, r10, r6			@ end of the destination
	add	r6, r5, r6			@ end of the source
7:	ldmdb	r6!, {r0-r3, r9, r11, r12, lr}
	stmdb	r10!, {r0-r3, r9, r11, r12, lr}
	cmp	r6, r5
	bhi	7b

	sub	r6, r10, r5			@ relocation distance (a multiple of 32)
	mov	r0, r10
	add	r1, sp, r6			@ the copy up to its own stack top
	bl	caches_clean_range		@ keeps r4-r8
	adr	r0, resume_point
	add	pc, r0, r6			@ on in the copy

	/*
	 * The size word puts the kernel, or the copy that would make room for
	 * it, outside RAM: a damaged image.  Nothing has moved yet.
	 */
placement_halt:
	adr_far	r0, placement_halt_message
	bl	report_and_halt
	.size	resume_point, . - resume_point

/*
 * fixup_and_unpack: the tail shared by both boot paths.
 * In:  r4 = kernel_destination (bit 0 = caches_off_flag), r7, r8, sp at the
 *      running top of boot_stack, the entry mode record in the SPSR.
 * Out: never returns; enters the kernel through jump_to_kernel or the HYP
 *      hand-over vectors.
 */
	.global	fixup_and_unpack
	.type	fixup_and_unpack, %function
fixup_and_unpack:
	adr	r12, startup_link_words
	ldmia	r12, {r0, r1, r2, r3, r5}	@ own link address, zero area, GOT
	subs	r0, r12, r0			@ load_offset
	beq	2f
	add	r1, r1, r0
	add	r2, r2, r0
	add	r3, r3, r0
	add	r5, r5, r0
1:	cmp	r3, r5				@ add load_offset to every GOT word
	ldrlo	r6, [r3]
	addlo	r6, r6, r0
	strlo	r6, [r3], #4
	blo	1b
2:
	/* Clear the zero-initialised area, 16 bytes a step. */
	mov	r9, #0
	mov	r10, #0
	mov	r11, #0
	mov	r12, #0
3:	cmp	r1, r2
	stmlo	r1!, {r9-r12}
	blo	3b

	tst	r4, #CACHES_OFF_FLAG
	bicne	r4, r4, #CACHES_OFF_FLAG
	blne	caches_enable

	mov	r0, r4
	mov	r1, sp				@ heap from the stack top up
	add	r2, sp, #BOOT_HEAP_SIZE
	bl	unpack_kernel_image

	load_size_word r1, r2
	add	r1, r4, r1
	mov	r0, r4
	bl	caches_clean_range
	bl	caches_disable

	/* Entered in HYP mode: go back there through the hand-over vectors. */
	mrs	r0, spsr
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	jump_to_kernel
	adr_far	r0, hyp_handover_vectors
	bl	hyp_call_set_vbar
	hvc_zero
	b	.
	.size	fixup_and_unpack, . - fixup_and_unpack

/*
 * startup_link_words: the only place besides the global-offset table
 * that holds link addresses (words 1-5).  The others are distances, right
 * at any load address.
 */
	.balign	4
	.global	startup_link_words
startup_link_words:
	.word	startup_link_words		@ 1: own link address
	.word	__bss_start			@ 2, 3: zero-initialised area
	.word	__bss_end
	.word	__got_start			@ 4, 5: global-offset table
	.word	__got_end
link_word_stack_top:
	.word	__boot_stack_top - link_word_stack_top	@ 6
	.word	__image_end - link_word_stack_top	@ 7
link_word_cache_limit:
	.word	__early_cache_limit - link_word_cache_limit	@ 8
link_word_size_word:
	.word	unpacked_size_word - link_word_size_word	@ 9
	.global	startup_link_words_end
startup_link_words_end:

	.section .rodata.startup_halts, "a", %progbits
placement_halt_message:
	.asciz	"Kernel image does not fit in RAM"
