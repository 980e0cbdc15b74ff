/*
 * Layout of the boot image.  Preprocessed with the C preprocessor so the
 * sizes come from boot_constants.h.
 *
 * Linked at 0: a link address is a file offset.  The file is the header
 * page, ".text" (start-up code, compiled code, info table, read-only data,
 * payload) up to a 4 KiB boundary, and ".data" (the decompressor's
 * global-offset table first) rounded up to 0x200 bytes, plus any placement
 * padding.  Beyond the file lie the zero-initialised area, boot_stack and
 * the boot heap.
 */
#include "boot_constants.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_entry)

SECTIONS
{
	. = 0;
	.head : {
		KEEP(*(.image.header))
		. = 0x1000;
	}

	.text 0x1000 : {
		__text_start = .;
		/*
		 * The hand-written block in its fixed order: everything the
		 * self-copy must carry lies from resume_point on, and the stretch
		 * from cpu_op_dispatch to the end of the firmware hand-over is
		 * what the firmware path cleans first.
		 */
		KEEP(*(.text.boot.10_startup))
		KEEP(*(.text.boot.20_enable))
		KEEP(*(.text.boot.30_dispatch))
		KEEP(*(.text.boot.40_disable))
		KEEP(*(.text.boot.50_clean))
		KEEP(*(.text.boot.60_handover))
		KEEP(*(.text.boot.70_firmware))
		__firmware_clean_end = .;
		KEEP(*(.text.boot.80_hyp_stub))

		/* Compiled code; the EFI stub's apart so the build checks can tell the two. */
		__efi_stub_text_start = .;
		*efi_stub/?*.o(.text .text.*)
		__efi_stub_text_end = .;
		*(.text .text.*)
		__compiled_code_end = .;

		. = ALIGN(4);
		KEEP(*(.image.info_table))

		__efi_stub_rodata_start = .;
		*efi_stub/?*.o(.rodata .rodata.*)
		__efi_stub_rodata_end = .;
		*(.rodata .rodata.*)
		__rodata_end = .;

		KEEP(*(.payload))
		. = ALIGN(0x1000);
	}
	__text_size = SIZEOF(.text);

	.data : {
		__data_start = .;
		__got_start = .;
		*(.got)
		__got_end = .;
		*(.got.plt)
		__efi_stub_data_start = .;
		*efi_stub/?*.o(.data .data.*)
		__efi_stub_data_end = .;
		*(.data .data.*)
		__data_initialised_end = .;
		. = ALIGN(0x200);
		/*
		 * Zeros that keep the file's end clear of a 2 MiB boundary by the
		 * memory used past it, for loaders that round the start of an
		 * image placed at the top of RAM down to 2 MiB: the build links
		 * once without and then with the padding that
		 * tools/placement-padding asks for (0 for most sizes).
		 */
		. += DEFINED(__placement_padding) ? __placement_padding : 0;
	}
	__data_raw_size = SIZEOF(.data);
	__image_end = .;

	/* The EFI stub keeps every global in initialised data. */
	.efi_stub_bss (NOLOAD) : {
		*efi_stub/?*.o(.bss .bss.* COMMON)
	}
	ASSERT(SIZEOF(.efi_stub_bss) == 0, "the EFI stub must have no zero-initialised data")

	.bss __image_end (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(16);
		__bss_end = .;
	}

	__boot_stack_top = __bss_end + BOOT_STACK_SIZE;
	__boot_heap_end = __boot_stack_top + BOOT_HEAP_SIZE;
	__early_cache_limit = __bss_end + EARLY_CACHE_MARGIN;
	/* ".data" reaches the end of the boot heap, so firmware reserves the heap with the image. */
	__data_virtual_size = ALIGN(__boot_heap_end - __data_start, 0x200);
	__size_of_image = __data_start + __data_virtual_size;

	ASSERT(image_entry == 0x1000, "image_entry must start the code at 0x1000")
	ASSERT(SIZEOF(.head) == 0x1000, "the headers must fill exactly the first 4 KiB")

	/* Nothing may run before the boot program itself: no constructors. */
	.constructors (NOLOAD) : {
		KEEP(*(.init_array* .fini_array* .ctors* .dtors* .preinit_array*))
	}
	ASSERT(SIZEOF(.constructors) == 0, "global constructors are not allowed in the boot program")

	/DISCARD/ : {
		*(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*)
	}
}
