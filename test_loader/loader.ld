/*
 * The test boot loader: one block of position-independent code and
 * read-only data, loaded raw.  link_base exists only so the build can link
 * it twice and prove the bytes do not depend on it.
 */
ENTRY(loader_start)

SECTIONS
{
    . = DEFINED(link_base) ? link_base : 0;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    loader_end = .;

    /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) }
}

ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "test loader must be code and read-only data only")
ASSERT(SIZEOF(.text) <= 0x1000, "test loader code must end before its parameter block")
