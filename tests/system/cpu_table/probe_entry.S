/*
 * Bare-metal start of the section-map probe, and the call of the image's
 * build_section_map under its register contract.
 */
	.syntax	unified
	.arm
	.arch	armv4

	.section .text.entry, "ax", %progbits
	.global	_start
_start:
	ldr	sp, =probe_stack_top
	bl	probe_main
	b	.

	.text
/*
 * call_section_map: run a copy of build_section_map.
 * In:  r0 = a section_map_call record:
 *      {destination, attributes, routine, table (out), registers_kept (out)}.
 * The routine runs with r4 = destination, r6 = attributes.  registers_kept
 * is set to 1 when r4-r8, r11, r12 and sp came back unchanged (the routine
 * may change only r0-r3, r9 and r10), else 0.
 * Changes r0-r3, r12 and the flags.
 */
	.global	call_section_map
call_section_map:
	stmfd	sp!, {r4-r11, lr}
	stmfd	sp!, {r0}
	ldr	r4, [r0]
	ldr	r6, [r0, #4]
	ldr	r2, [r0, #8]
	ldr	r5, =0x55555555
	ldr	r7, =0x77777777
	ldr	r8, =0x88888888
	ldr	r11, =0xbbbbbbbb
	ldr	r12, =0xcccccccc
	mov	lr, pc
	mov	pc, r2
	ldr	r2, [sp]		@ the record, if sp is intact
	mov	r10, #1
	ldr	r9, [r2]
	cmp	r4, r9
	movne	r10, #0
	ldr	r9, [r2, #4]
	cmp	r6, r9
	movne	r10, #0
	ldr	r9, =0x55555555
	cmp	r5, r9
	movne	r10, #0
	ldr	r9, =0x77777777
	cmp	r7, r9
	movne	r10, #0
	ldr	r9, =0x88888888
	cmp	r8, r9
	movne	r10, #0
	ldr	r9, =0xbbbbbbbb
	cmp	r11, r9
	movne	r10, #0
	ldr	r9, =0xcccccccc
	cmp	r12, r9
	movne	r10, #0
	str	r3, [r2, #12]
	str	r10, [r2, #16]
	ldmfd	sp!, {r0}
	ldmfd	sp!, {r4-r11, pc}
	.ltorg

/* Semihosting: r0 = operation, r1 = argument; returns r0. */
	.global	semihosting_call
semihosting_call:
	svc	#0x123456
	mov	pc, lr
