/*
 * Integer division routines of the run-time ABI, for every processor the
 * boot program supports (ARMv4 has no divide instruction and no bx, so
 * the toolchain's own library cannot be linked in).  A zero divisor ends
 * in zero_divisor_trap, which halts the boot.
 */
	.syntax	unified
	.arm
	.arch	armv4

	.text

/*
 * __aeabi_uidiv, __aeabi_uidivmod: unsigned division.
 * In:  r0 = dividend, r1 = divisor.
 * Out: r0 = quotient, r1 = remainder.  Changes r2, r3, r12.
 */
	.global	__aeabi_uidiv
	.global	__aeabi_uidivmod
	.type	__aeabi_uidiv, %function
	.type	__aeabi_uidivmod, %function
__aeabi_uidiv:
__aeabi_uidivmod:
	cmp	r1, #0
	beq	zero_divisor_trap
unsigned_divide_core:
	mov	r2, r1				@ divisor, shifted up to the dividend
	mov	r3, #1				@ the quotient bit it stands for
1:	cmp	r2, #0x80000000
	cmplo	r2, r0
	movlo	r2, r2, lsl #1
	movlo	r3, r3, lsl #1
	blo	1b
	mov	r12, #0
2:	cmp	r0, r2
	subhs	r0, r0, r2
	orrhs	r12, r12, r3
	movs	r3, r3, lsr #1
	movne	r2, r2, lsr #1
	bne	2b
	mov	r1, r0
	mov	r0, r12
	mov	pc, lr
	.size	__aeabi_uidiv, . - __aeabi_uidiv
	.size	__aeabi_uidivmod, . - __aeabi_uidivmod

/*
 * __aeabi_idiv, __aeabi_idivmod: signed division, quotient rounded toward
 * zero, remainder with the dividend's sign.
 * In:  r0 = dividend, r1 = divisor.
 * Out: r0 = quotient, r1 = remainder.  Changes r2, r3, r12; uses 12 bytes
 *      of stack.
 */
	.global	__aeabi_idiv
	.global	__aeabi_idivmod
	.type	__aeabi_idiv, %function
	.type	__aeabi_idivmod, %function
__aeabi_idiv:
__aeabi_idivmod:
	cmp	r1, #0
	beq	zero_divisor_trap
	stmfd	sp!, {r4, r5, lr}
	mov	r4, r0				@ the remainder takes the dividend's sign
	eors	r5, r0, r1			@ the quotient's sign
	cmp	r0, #0
	rsblt	r0, r0, #0
	cmp	r1, #0
	rsblt	r1, r1, #0
	bl	unsigned_divide_core
	cmp	r5, #0
	rsblt	r0, r0, #0
	cmp	r4, #0
	rsblt	r1, r1, #0
	ldmfd	sp!, {r4, r5, pc}
	.size	__aeabi_idiv, . - __aeabi_idiv
	.size	__aeabi_idivmod, . - __aeabi_idivmod

/*
 * zero_divisor_trap: every division routine comes here on a zero divisor.
 * Never returns.
 */
	.global	zero_divisor_trap
	.type	zero_divisor_trap, %function
zero_divisor_trap:
	bl	report_zero_divisor
	b	.
	.size	zero_divisor_trap, . - zero_divisor_trap
