// The memory tags of a boot loader's tag list: where RAM ends on boards
// that pass a tag list instead of a device tree.
#ifndef DECOMPRESSOR_TAG_LIST_MEMORY_H
#define DECOMPRESSOR_TAG_LIST_MEMORY_H

#include <stdint.h>

extern "C" {

// The end of the RAM that holds `address` with no gap, by the list's
// memory tags (see contiguous_ram_end in memory_ranges.h): `address` itself
// when no tag holds it, NO_RAM_LIMIT when `tags` is not a tag list (it must
// start with a core tag on a 4-byte boundary) or has no memory tag.  Runs
// before the global-offset-table fix-up: no global data.
uint32_t tag_list_ram_end(uint32_t address, const void* tags);

}

#endif
