/*
 * Constants shared by the start-up assembly, the linker script and the
 * compiled decompressor.  Plain #defines so that assembly, the linker
 * script (through the C preprocessor) and C++ can all include this.
 */
#ifndef DECOMPRESSOR_BOOT_CONSTANTS_H
#define DECOMPRESSOR_BOOT_CONSTANTS_H

/* The kernel runs this far above the start of RAM. */
#define KERNEL_RAM_OFFSET	0x8000
/* The running address rounded down to 128 MiB is the first RAM-base guess. */
#define RAM_BASE_GUESS_MASK	0xf8000000
/* Bump heap of the XZ decoder, directly above the stack top. */
#define BOOT_HEAP_SIZE		0x10000
/* Stack of the start-up code and the compiled decompressor. */
#define BOOT_STACK_SIZE		0x1000
/* Room kept for the 16 KiB section table below the kernel destination. */
#define PAGE_TABLE_ROOM		0x4000
/* Past this much above the zero-initialised area the page table cannot hit the image. */
#define EARLY_CACHE_MARGIN	(PAGE_TABLE_ROOM + 0x100000)
/* The moved copy starts this far above the kernel's end, rounded down to 256. */
#define SELF_COPY_GAP		0x900
/*
 * The MMU enables map code executable only in this window, which starts at
 * boot_page_table rounded down to 2^MMU_WINDOW_SHIFT bytes (and in the running
 * code's own two sections); outside it memory is uncached and, on ARMv7,
 * execute-never.  A self-copy made with those caches on must lie inside it.
 */
#define MMU_WINDOW_SIZE		0x10000000
#define MMU_WINDOW_SHIFT	18

/* Bit 0 of kernel_destination: the decompressor has not enabled caches yet. */
#define CACHES_OFF_FLAG		1

/* Program status register fields. */
#define PSR_MODE_MASK		0x1f
#define PSR_MODE_HYP		0x1a
#define PSR_SVC_IRQ_FIQ_MASKED	0xd3
#define PSR_ASYNC_ABORT_MASK	0x100

/* Byte offsets of the three operation words in a cpu_op_table row. */
#define CPU_OP_ENABLE		8
#define CPU_OP_DISABLE		12
#define CPU_OP_CLEAN		16
#define CPU_OP_ROW_SIZE		20

/* ARM semihosting: the supervisor call and the request to leave user mode. */
#define SEMIHOSTING_SVC		0x123456
#define SEMIHOSTING_ENTER_SVC	0x17

#endif
