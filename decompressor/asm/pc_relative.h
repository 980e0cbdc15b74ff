/*
 * Address arithmetic for position-independent assembly.  Only assembly
 * files include this.
 */
#ifndef DECOMPRESSOR_ASM_PC_RELATIVE_H
#define DECOMPRESSOR_ASM_PC_RELATIVE_H

/*
 * adr_far rd, sym: rd = the running address of sym, which may lie in
 * another section (where plain adr cannot reach).  The literal holds the
 * link-time distance from the add instruction, so the result is right
 * wherever the image runs.  Changes only rd.
 */
.macro adr_far rd, sym
	ldr	\rd, .Ladr_far_disp\@
.Ladr_far_base\@:
	add	\rd, pc, \rd
	b	.Ladr_far_done\@
.Ladr_far_disp\@:
	.word	\sym - (.Ladr_far_base\@ + 8)
.Ladr_far_done\@:
.endm

/*
 * load_le32_bytes rd, raddr, rtmp: rd = the little-endian 32-bit value at
 * raddr, read as four single bytes so that any alignment works even with
 * alignment checking on.  Changes rd and rtmp.
 */
.macro load_le32_bytes rd, raddr, rtmp
	ldrb	\rd, [\raddr]
	ldrb	\rtmp, [\raddr, #1]
	orr	\rd, \rd, \rtmp, lsl #8
	ldrb	\rtmp, [\raddr, #2]
	orr	\rd, \rd, \rtmp, lsl #16
	ldrb	\rtmp, [\raddr, #3]
	orr	\rd, \rd, \rtmp, lsl #24
.endm

#endif
