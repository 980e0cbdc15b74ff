/* The probe runs in RAM well clear of every table and code copy it makes. */
ENTRY(_start)
SECTIONS
{
	. = 0x41000000;
	.text : { *(.text.entry) *(.text .text.*) *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.bss : { *(.bss .bss.* COMMON) }
	. = ALIGN(16) + 0x4000;
	probe_stack_top = .;
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) }
}
