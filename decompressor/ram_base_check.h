// RAM-base check of the bare-metal path: corrects the RAM base guessed from
// the running address with the memory nodes of the boot loader's device tree,
// and tells from the same nodes where the RAM above that base ends.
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

// The end of the RAM that holds `address` with no gap, by the tree's memory
// ranges as validate_ram_base reads them (see contiguous_ram_end in
// memory_ranges.h): `address` itself when no range holds it, NO_RAM_LIMIT
// for a tree that cannot be used or has no memory ranges.  No global data.
uint32_t tree_ram_end(uint32_t address, const void* tree);

// Whether the data starts with the device-tree magic (read byte by byte,
// right at any alignment).
bool is_device_tree(const void* data);

// The first cell of the named property of the tree's root node, or 1 when the
// root or the property is missing or the value is shorter than one cell.
uint32_t root_cell_count(const void* tree, const char* name);

}

#endif
