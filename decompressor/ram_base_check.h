// RAM-base check of the bare-metal path: corrects the RAM base guessed from
// the running address with the memory nodes of the boot loader's device tree.
#ifndef DECOMPRESSOR_RAM_BASE_CHECK_H
#define DECOMPRESSOR_RAM_BASE_CHECK_H

#include <stdint.h>

extern "C" {

// The RAM base to place the kernel above: the guess when it lies in a memory
// range of the tree or when there is no usable tree, otherwise the lowest
// memory base of the tree rounded up to 2 MiB.  Called by the start-up code
// before the global-offset-table fix-up: it and everything it calls use no
// global data.
uint32_t validate_ram_base(uint32_t guess, const void* tree);

// The first cell of the named property of the tree's root node, or 1 when the
// root or the property is missing or the value is shorter than one cell.
uint32_t root_cell_count(const void* tree, const char* name);

}

#endif
