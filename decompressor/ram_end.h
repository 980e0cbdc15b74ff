// Where the RAM that the kernel goes to ends, from the boot loader's boot
// data, for the start-up code's placement checks.
#ifndef DECOMPRESSOR_RAM_END_H
#define DECOMPRESSOR_RAM_END_H

#include <stdint.h>

extern "C" {

// The end of the RAM that holds `ram_base` with no gap, by the memory nodes
// of a device tree or the memory tags of a tag list in `boot_data`:
// `ram_base` itself when they place no RAM there, 0xffffffff when the boot
// data is neither (or is 0) or describes no memory.  Called by the start-up
// code before the global-offset-table fix-up: it and everything it calls
// use no global data.
uint32_t boot_ram_end(uint32_t ram_base, const void* boot_data);

}

#endif
