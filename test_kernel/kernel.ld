/*
 * The test kernel is one block of position-independent code and read-only
 * data.  It is loaded raw and never relocated, so it may hold no writable
 * data, no zero-initialised data and no address tables.  link_base only
 * exists so the build can link twice and prove the bytes do not depend on it.
 */
ENTRY(image_start)

SECTIONS
{
    . = DEFINED(link_base) ? link_base : 0;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    }
    .got : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    image_code_end = .;

    /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) *(.ARM.extab*) }
}

ASSERT(SIZEOF(.data) == 0, "test kernel must not have writable data")
ASSERT(SIZEOF(.bss) == 0, "test kernel must not have zero-initialised data")
ASSERT(SIZEOF(.got) == 0, "test kernel must not use a global-offset table")
