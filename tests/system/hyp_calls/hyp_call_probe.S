/*
 * Probe of the HYP-mode stub, linked with decompressor/hyp_stub.S and
 * started by the test boot loader.  It checks the stub's register contract
 * and the HYP calls from the inside and ends QEMU through semihosting
 * SYS_EXIT_EXTENDED: 0 when every check passed, otherwise the number of the
 * first failed check (see the CHECK_ numbers below).
 *
 * Entered in HYP mode (r0 = what to do after the calls):
 *   1. presets the HYP registers that prepare_hyp_mode must reset, calls
 *      it with known values in r0-r3, r5, r6, r8-r12, and checks the
 *      registers and the HYP configuration afterwards;
 *   2. drops to SVC mode and makes HYP calls: a rejected call number, a
 *      set-VBAR call to the probe's own table (whose HYP-trap slot marks
 *      r2 before going on to hyp_call_handler), a rejected call through
 *      that table, and finally a jump call back into HYP mode;
 *   3. in HYP mode again: r0 = 0 exits with 0; r0 = 1 calls
 *      hyp_call_set_vbar in HYP mode with hyp_trap_table installed, which
 *      must hang in the table's slot 0x08 (found by the halt probe).
 * Entered in SVC mode: calls prepare_hyp_mode and checks that it changed
 * no register but r4 and r7, then exits with 0.
 */
#include "boot_constants.h"
#include "asm/cp15.h"
#include "asm/pc_relative.h"

	.syntax	unified
	.arm
	.arch	armv7-a
	.arch_extension virt

#define CHECK_REGISTERS_KEPT	1
#define CHECK_HVBAR		2
#define CHECK_HCR		3
#define CHECK_HSTR		4
#define CHECK_HDCR		5
#define CHECK_SCTLR		6
#define CHECK_VPIDR		7
#define CHECK_VMPIDR		8
#define CHECK_HSCTLR		9
#define CHECK_GIC		10
#define CHECK_REJECTED		11
#define CHECK_REJECTED_KEPT	12
#define CHECK_SET_VBAR		13
#define CHECK_NEW_VBAR_USED	14
#define CHECK_JUMP_MODE		15
#define CHECK_SVC_REGISTERS	16
#define CHECK_FLAGS		17

#define SYS_EXIT_EXTENDED	0x20
#define ADP_STOPPED_APPLICATION_EXIT 0x20026
#define REJECTED		0x0badca11

/* Fail with the given check number unless the flags say "equal". */
.macro expect_eq code
	movne	r12, #\code
	bne	probe_exit
.endm

/* Known values in every register that prepare_hyp_mode must keep. */
.macro fill_registers
	ldr	r0, =0x10101010
	ldr	r1, =0x21212121
	ldr	r2, =0x32323232
	ldr	r3, =0x43434343
	ldr	r5, =0x65656565
	ldr	r6, =0x76767676
	ldr	r8, =0x98989898
	ldr	r9, =0xa9a9a9a9
	ldr	r10, =0xbabababa
	ldr	r11, =0xcbcbcbcb
	ldr	r12, =0xdcdcdcdc
.endm

/* Fail with code unless rd still holds value (r4 is the scratch register). */
.macro expect_value rd, value, code
	ldr	r4, =\value
	cmp	\rd, r4
	expect_eq \code
.endm

/* Fail with code unless r1-r3, r5, r6, r8-r12 hold what fill_registers put there. */
.macro expect_registers_from_r1 code
	expect_value r1, 0x21212121, \code
	expect_value r2, 0x32323232, \code
	expect_value r3, 0x43434343, \code
	expect_value r5, 0x65656565, \code
	expect_value r6, 0x76767676, \code
	expect_value r8, 0x98989898, \code
	expect_value r9, 0xa9a9a9a9, \code
	expect_value r10, 0xbabababa, \code
	expect_value r11, 0xcbcbcbcb, \code
	expect_value r12, 0xdcdcdcdc, \code
.endm

/* rd = running address of hyp_trap_table.  Changes rd and r6. */
.macro adr_hyp_trap_table rd
	adr_far	\rd, hyp_trap_table_offset
	ldr	r6, [\rd]
	add	\rd, \rd, r6
.endm

	.section .text.probe_entry, "ax", %progbits
	.global	_start
_start:
	mov	r4, r0				@ what to do at the end
	adr_far	r7, after_calls_action
	str	r4, [r7]
	mrs	r7, cpsr
	and	r7, r7, #PSR_MODE_MASK
	cmp	r7, #PSR_MODE_HYP
	bne	svc_entry

	/* Registers that prepare_hyp_mode must reset, set to something else. */
	ldr	r4, =0x6000			@ HCR.TWI, HCR.TWE
	write_hcr r4
	ldr	r4, =0x8000			@ HSTR.T15
	write_hstr r4
	ldr	r4, =0x5a3			@ HPMN 3, TPMCR, HPME, TDE, TDOSA
	write_hdcr r4
	read_sctlr r4
	bic	r4, r4, #0x20			@ CP15BEN clear
	orr	r4, r4, #0x180			@ ITD, SED
	write_sctlr r4
	ldr	r4, =0x12345678
	write_vpidr r4
	ldr	r4, =0x80000007
	write_vmpidr r4
	read_hsctlr r4
	orr	r4, r4, #0x2			@ alignment checks on
	write_hsctlr r4
	read_id_pfr1 r4
	tst	r4, #0xf0000000
	beq	1f
	mov	r4, #1				@ ICH_HCR.En
	mcr	p15, 4, r4, c12, c11, 0
1:	isb

	fill_registers
	bl	prepare_hyp_mode
	expect_value r0, 0x10101010, CHECK_REGISTERS_KEPT
	expect_registers_from_r1 CHECK_REGISTERS_KEPT

	read_hvbar r4
	adr_hyp_trap_table r5
	cmp	r4, r5
	expect_eq CHECK_HVBAR

	mrc	p15, 4, r4, c1, c1, 0		@ HCR
	cmp	r4, #0
	expect_eq CHECK_HCR
	mrc	p15, 4, r4, c1, c1, 3		@ HSTR
	cmp	r4, #0
	expect_eq CHECK_HSTR
	read_hdcr r4
	cmp	r4, #3
	expect_eq CHECK_HDCR

	read_sctlr r4
	ldr	r5, =0x1801a0			@ UWXN, WXN, SED, ITD, CP15BEN
	and	r4, r4, r5
	cmp	r4, #0x20
	expect_eq CHECK_SCTLR

	read_midr r4
	mrc	p15, 4, r5, c0, c0, 0		@ VPIDR
	cmp	r4, r5
	expect_eq CHECK_VPIDR
	read_mpidr r4
	mrc	p15, 4, r5, c0, c0, 5		@ VMPIDR
	cmp	r4, r5
	expect_eq CHECK_VMPIDR

	read_hsctlr r4
	ldr	r5, =0x42001007			@ TE, EE, I, C, A, M
	tst	r4, r5
	expect_eq CHECK_HSCTLR

	read_id_pfr1 r4
	tst	r4, #0xf0000000
	beq	2f
	read_icc_hsre r4
	and	r4, r4, #9
	cmp	r4, #9
	expect_eq CHECK_GIC
	mrc	p15, 4, r4, c12, c11, 0		@ ICH_HCR
	cmp	r4, #0
	expect_eq CHECK_GIC
2:
	/* To SVC mode, IRQ and FIQ masked. */
	mov	r4, #0x1d3
	msr	spsr_cxsf, r4			@ SPSR_hyp
	adr_far	r4, svc_calls
	msr	elr_hyp, r4
	eret

svc_calls:
	/* A call number the stub does not know: rejected, all else kept. */
	fill_registers
	mov	r0, #2
	msr	cpsr_f, #0x60000000		@ Z and C set
	hvc	#0
	mrs	r7, cpsr
	and	r7, r7, #0xf0000000
	cmp	r7, #0x60000000
	expect_eq CHECK_FLAGS
	expect_value r0, REJECTED, CHECK_REJECTED
	expect_registers_from_r1 CHECK_REJECTED_KEPT
	mvn	r0, #0				@ 0xffffffff is no call either
	hvc	#0
	ldr	r4, =REJECTED
	cmp	r0, r4
	expect_eq CHECK_REJECTED

	/* Set VBAR to the probe's table: r0 = 0 back, still in SVC mode. */
	adr_far	r0, probe_vectors
	bl	hyp_call_set_vbar
	cmp	r0, #0
	expect_eq CHECK_SET_VBAR
	adr_far	r4, probe_vectors
	cmp	r1, r4
	expect_eq CHECK_SET_VBAR
	mrs	r4, cpsr
	and	r4, r4, #PSR_MODE_MASK
	cmp	r4, #0x13
	expect_eq CHECK_SET_VBAR

	/* The next call goes through the probe's table, which marks r2. */
	mov	r2, #0
	mov	r0, #2
	hvc	#0
	ldr	r4, =0x7ab1e
	cmp	r2, r4
	expect_eq CHECK_NEW_VBAR_USED
	ldr	r4, =REJECTED
	cmp	r0, r4
	expect_eq CHECK_NEW_VBAR_USED

	/* Back to the stub's table, then into HYP mode through the jump call. */
	adr_hyp_trap_table r0
	bl	hyp_call_set_vbar
	adr_far	r0, hyp_landing
	bl	hyp_call_jump
	mov	r12, #CHECK_JUMP_MODE		@ a jump call returned
	b	probe_exit

hyp_landing:
	mrs	r4, cpsr
	and	r4, r4, #PSR_MODE_MASK
	cmp	r4, #PSR_MODE_HYP
	expect_eq CHECK_JUMP_MODE
	adr_far	r4, after_calls_action
	ldr	r4, [r4]
	cmp	r4, #1
	bne	probe_pass
	/* In HYP mode the set-VBAR call's HVC hangs in hyp_trap_table + 0x08. */
	adr_hyp_trap_table r0
	bl	hyp_call_set_vbar
	mov	r12, #CHECK_HVBAR		@ it came back
	b	probe_exit

svc_entry:
	fill_registers
	bl	prepare_hyp_mode
	expect_value r0, 0x10101010, CHECK_SVC_REGISTERS
	expect_registers_from_r1 CHECK_SVC_REGISTERS
	b	probe_pass

probe_pass:
	mov	r12, #0
/* Ends QEMU with exit code r12. */
probe_exit:
	adr_far	r1, exit_block
	str	r12, [r1, #4]
	mov	r0, #SYS_EXIT_EXTENDED
	svc	#SEMIHOSTING_SVC
	b	.

	.ltorg
	.balign	4
after_calls_action:
	.word	0
exit_block:
	.word	ADP_STOPPED_APPLICATION_EXIT
	.word	0
hyp_trap_table_offset:
	.word	hyp_trap_table - hyp_trap_table_offset

/* The probe's own HYP vectors: the HYP trap marks r2, then the stub serves it. */
	.balign	32
probe_vectors:
	.rept	5
	b	.
	.endr
	ldr	r2, =0x7ab1e
	b	hyp_call_handler
	b	.
	.ltorg
