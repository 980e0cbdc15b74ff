/*
 * image_info_table: facts for outside loaders, found through the boot
 * header's info_table_offset.  Entries start with their length in words;
 * a 0 word ends the list.  Nothing in the boot program reads it.
 */
#include "boot_constants.h"

#ifndef LOADER_SIZE_VALUE
#define LOADER_SIZE_VALUE 0
#endif

	.section .image.info_table, "a", %progbits
	.balign	4
	.global	image_info_table
image_info_table:
	.word	6				@ entry_length_words
	.ascii	"QVTD"				@ entry_tag
	.word	unpacked_size_word		@ size_word_offset
	.word	LOADER_SIZE_VALUE		@ loader_size_value
	.word	KERNEL_RAM_OFFSET		@ kernel_ram_offset
	.word	BOOT_HEAP_SIZE			@ heap_size
	.word	0				@ end of list
	.global	image_info_table_end
image_info_table_end:
