/*
 * The first 0x1000 bytes of the image: the 64-byte boot header that boot
 * loaders read and the processor executes, and the PE32 header that UEFI
 * firmware reads.  Sizes and offsets come from the linker script; the build
 * check (tools/check-image) verifies every field of the finished file.
 *
 * The image is linked at address 0, so a link address here is also a file
 * offset and a PE relative virtual address.
 */
	.syntax	unified
	.arm

	.section .image.header, "a", %progbits
	.global	boot_header
boot_header:
	/* "MZ": eor r5, r5, #0x4d000, twice, so r5 ends as it was. */
	.word	0xe2255a4d
	.word	0xe2255a4d
	.rept	6
	.word	0xe1a00000			@ mov r0, r0
	.endr
	.word	0xea0003f6			@ b 0x1000 (image_entry)
	.word	0x016f2818			@ image_magic
	.word	0				@ load_address: runs anywhere
	.word	__image_end			@ image_end: bytes to load
	.word	0x04030201			@ byte_order_word
	.word	0x45454545			@ table_marker "EEEE"
	.word	image_info_table		@ info_table_offset
	.word	pe_header			@ pe_header_offset (e_lfanew)

pe_header:
	.ascii	"PE\0\0"
	/* COFF file header */
	.hword	0x01c2				@ Machine: 32-bit ARM
	.hword	2				@ NumberOfSections
	.word	0				@ TimeDateStamp
	.word	0, 0				@ PointerToSymbolTable, NumberOfSymbols
	.hword	optional_header_end - optional_header	@ SizeOfOptionalHeader
	.hword	0x0306				@ executable, 32-bit, no line numbers or debug info
optional_header:
	.hword	0x010b				@ Magic: PE32
	.byte	2, 20				@ linker version
	.word	__text_size			@ SizeOfCode
	.word	__data_virtual_size		@ SizeOfInitializedData
	.word	0				@ SizeOfUninitializedData
	.word	firmware_boot_main		@ AddressOfEntryPoint
	.word	__text_start			@ BaseOfCode
	.word	__data_start			@ BaseOfData
	.word	0				@ ImageBase
	.word	0x1000				@ SectionAlignment
	.word	0x200				@ FileAlignment
	.hword	0, 0				@ operating-system version
	.hword	1, 0				@ image version
	.hword	0, 0				@ subsystem version
	.word	0				@ reserved
	.word	__size_of_image			@ SizeOfImage
	.word	__text_start			@ SizeOfHeaders
	.word	0				@ CheckSum
	.hword	10				@ Subsystem: EFI application
	.hword	0				@ DllCharacteristics
	.word	0, 0, 0, 0			@ stack and heap reserve and commit
	.word	0				@ LoaderFlags
	.word	6				@ NumberOfRvaAndSizes
	.fill	12, 4, 0			@ export .. base-relocation: none
optional_header_end:

	/* Section table */
	.ascii	".text\0\0\0"
	.word	__text_size			@ VirtualSize
	.word	__text_start			@ VirtualAddress
	.word	__text_size			@ SizeOfRawData
	.word	__text_start			@ PointerToRawData
	.word	0, 0				@ relocations, line numbers
	.hword	0, 0
	.word	0x60000020			@ code, execute, read

	.ascii	".data\0\0\0"
	.word	__data_virtual_size		@ VirtualSize: up to the end of the boot heap
	.word	__data_start			@ VirtualAddress
	.word	__data_raw_size			@ SizeOfRawData
	.word	__data_start			@ PointerToRawData
	.word	0, 0
	.hword	0, 0
	.word	0xc0000040			@ initialised data, read, write

	.word	0xe320f000, 0xe320f000		@ nop, nop
