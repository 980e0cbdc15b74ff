/*
 * HYP-mode stub: keeps a way back into HYP mode for an image entered in
 * HYP mode.  The decompressor does its work in SVC mode, but the kernel
 * must be entered in HYP mode again; prepare_hyp_mode (run while still in
 * HYP mode) puts the HYP configuration into a neutral state and installs
 * hyp_trap_table, through which SVC-mode code asks HYP mode for a service
 * with HVC #0:
 *
 *   r0 = HYP_CALL_SET_VBAR (0): HVBAR = r1; r0 = 0; back after the HVC
 *   r0 = HYP_CALL_JUMP (1):     go on at r1 in HYP mode; never comes back
 *   any other r0:               r0 = HYP_CALL_REJECTED; back after the HVC
 *
 * Every other register is as the caller left it (the HVC exception saves
 * the flags in SPSR_hyp and ERET restores them).
 *
 * No stack, no global data; the table is found relative to the program
 * counter, so all of this runs at any load address before the start-up code
 * has fixed its global-offset table.  The file is ARMv4 code apart from the
 * ARMv7 instructions in the macros of asm/cp15.h and the interworking branch
 * below: the code behind the mode test in prepare_hyp_mode and the HYP calls
 * run only on processors that have HYP mode.
 */
#include "boot_constants.h"
#include "asm/cp15.h"

#define HYP_CALL_SET_VBAR	0
#define HYP_CALL_JUMP		1
#define HYP_CALL_REJECTED	0x0badca11

/* HDCR: HPMN (bits 4:0) is kept, every trap and enable bit above it cleared. */
#define HDCR_HPMN_MASK		0x1f
/* SCTLR of the modes below HYP: CP15BEN set; ITD, SED, WXN and UWXN clear. */
#define SCTLR_CP15BEN		0x20
#define SCTLR_ITD_SED		0x180
#define SCTLR_WXN_UWXN		0x180000
/* ID_PFR1 bits 31:28: the GIC system-register interface is implemented. */
#define ID_PFR1_GIC_MASK	0xf0000000
/* ICC_HSRE: SRE (bit 0) and Enable (bit 3). */
#define ICC_HSRE_SRE		0x1
#define ICC_HSRE_SRE_ENABLE	0x9

	.syntax	unified
	.arm
	.arch	armv4

	.section .text.boot.80_hyp_stub, "ax", %progbits

/*
 * prepare_hyp_mode: outside HYP mode, return at once.  In HYP mode install
 * hyp_trap_table in HVBAR and reset the HYP configuration: no traps, no
 * routing to HYP mode, stage 2 off, HYP MMU and caches off, exceptions in
 * ARM state and little-endian; the identification registers read below HYP
 * mode as the real ones.
 * In:  nothing.  Out: nothing.
 * Changes r4 and the flags only (r0-r3, r7-r9 are the callers' state).
 */
	.global	prepare_hyp_mode
	.type	prepare_hyp_mode, %function
prepare_hyp_mode:
	mrs	r4, cpsr
	and	r4, r4, #PSR_MODE_MASK
	cmp	r4, #PSR_MODE_HYP
	movne	pc, lr

	adr	r4, hyp_trap_table
	write_hvbar r4

	/* In this order: HCR, HCPTR, HSTR, HSCTLR. */
	mov	r4, #0
	write_hcr r4
	write_hcptr r4
	write_hstr r4
	write_hsctlr r4

	read_hdcr r4
	and	r4, r4, #HDCR_HPMN_MASK
	write_hdcr r4

	/* The SCTLR that SVC mode will run with. */
	read_sctlr r4
	orr	r4, r4, #SCTLR_CP15BEN
	bic	r4, r4, #SCTLR_ITD_SED
	bic	r4, r4, #SCTLR_WXN_UWXN
	write_sctlr r4

	read_midr r4
	write_vpidr r4
	read_mpidr r4
	write_vmpidr r4

	/*
	 * With a GIC system-register interface: let HYP mode use it, and once
	 * SRE reads back as set, turn the virtual CPU interface off.  SRE can
	 * stay 0 when a higher exception level forbids it; then ICH_HCR is not
	 * accessible and is left alone.
	 */
	read_id_pfr1 r4
	tst	r4, #ID_PFR1_GIC_MASK
	beq	1f
	read_icc_hsre r4
	orr	r4, r4, #ICC_HSRE_SRE_ENABLE
	write_icc_hsre r4
	isb_v7
	read_icc_hsre r4
	tst	r4, #ICC_HSRE_SRE
	beq	1f
	mov	r4, #0
	write_ich_hcr r4
1:
	/* The new HSCTLR and SCTLR take effect before anything else runs. */
	isb_v7
	mov	pc, lr
	.size	prepare_hyp_mode, . - prepare_hyp_mode

/*
 * hyp_call_set_vbar: HVBAR = r0, through a HYP call.
 * In:  r0 = new vector base (32-byte aligned), SVC mode, HVBAR naming a
 *      table whose HYP-trap slot leads to hyp_call_handler.
 * Out: r0 = 0.  Changes r0 and r1.
 * Run in HYP mode, the HVC is taken at slot 0x08 of the table in HVBAR
 * instead: hyp_trap_table hangs there, hyp_handover_vectors enters the
 * kernel (the firmware path that stayed in HYP mode relies on this).
 */
	.global	hyp_call_set_vbar
	.type	hyp_call_set_vbar, %function
hyp_call_set_vbar:
	mov	r1, r0
	mov	r0, #HYP_CALL_SET_VBAR
	hvc_zero
	mov	pc, lr
	.size	hyp_call_set_vbar, . - hyp_call_set_vbar

/*
 * hyp_call_jump: continue at r0 in HYP mode, through a HYP call.
 * In:  r0 = address (bit 0 selects Thumb state), SVC mode, hyp_trap_table
 *      in HVBAR.
 * Out: does not return unless the call is rejected (then r0 =
 *      HYP_CALL_REJECTED).  Changes r0 and r1.
 */
	.global	hyp_call_jump
	.type	hyp_call_jump, %function
hyp_call_jump:
	mov	r1, r0
	mov	r0, #HYP_CALL_JUMP
	hvc_zero
	mov	pc, lr
	.size	hyp_call_jump, . - hyp_call_jump

/*
 * hyp_trap_table: the HYP vectors while the decompressor runs.  Only the
 * HYP trap (an HVC from SVC mode; with HCR = 0 nothing else is trapped)
 * is served; everything else hangs where it arrives.  HVBAR ignores the
 * low five bits, hence the 32-byte boundary.
 */
	.balign	32
	.global	hyp_trap_table
hyp_trap_table:
	b	.				@ 0x00 not used
	b	.				@ 0x04 undefined instruction
	b	.				@ 0x08 HVC in HYP mode
	b	.				@ 0x0c prefetch abort
	b	.				@ 0x10 data abort
	b	hyp_call_handler		@ 0x14 HYP trap
	b	.				@ 0x18 IRQ
	b	.				@ 0x1c FIQ
hyp_call_rejected:
	.word	HYP_CALL_REJECTED

/*
 * hyp_call_handler: serves one HYP call, in HYP mode.
 * In:  r0 = call number, r1 = argument, as the SVC-mode caller left them.
 * Out: by ERET to the instruction after the HVC with r0 = result, or (jump)
 *      on at r1 in HYP mode.  Changes r0 only.
 */
	.global	hyp_call_handler
	.type	hyp_call_handler, %function
hyp_call_handler:
	cmp	r0, #HYP_CALL_SET_VBAR
	bne	1f
	write_hvbar r1
	mov	r0, #0
	eret_hyp
1:	cmp	r0, #HYP_CALL_JUMP
	bne	2f
	.arch	armv7-a
	bx	r1				@ ARM or Thumb by bit 0; stays in HYP mode
	.arch	armv4
2:	ldr	r0, hyp_call_rejected
	eret_hyp
	.size	hyp_call_handler, . - hyp_call_handler
