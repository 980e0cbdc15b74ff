/*
 * HYP-mode stub entry points used by the start-up code.
 *
 * Placeholder until the HYP-mode stub is written: the boot program does
 * not yet support a start in HYP mode.  prepare_hyp_mode returns at once,
 * as it does outside HYP mode, and hyp_call_set_vbar returns without a
 * HYP call; hyp_trap_table hangs on every exception.
 */
	.syntax	unified
	.arm
	.arch	armv4

	.section .text.boot.80_hyp_stub, "ax", %progbits

/* prepare_hyp_mode: no inputs; changes nothing here. */
	.global	prepare_hyp_mode
	.type	prepare_hyp_mode, %function
prepare_hyp_mode:
	mov	pc, lr
	.size	prepare_hyp_mode, . - prepare_hyp_mode

/* hyp_call_set_vbar: r0 = new HVBAR; changes nothing here. */
	.global	hyp_call_set_vbar
	.type	hyp_call_set_vbar, %function
hyp_call_set_vbar:
	mov	pc, lr
	.size	hyp_call_set_vbar, . - hyp_call_set_vbar

	.balign	32
	.global	hyp_trap_table
hyp_trap_table:
	.rept	8
	b	.
	.endr
