// Where RAM ends, from a list of memory ranges (a device tree's memory nodes
// or a boot loader's memory tags).  The start-up code bounds the kernel and
// its own moved copy by it.  Runs before the global-offset-table fix-up: no
// global data.
#ifndef DECOMPRESSOR_MEMORY_RANGES_H
#define DECOMPRESSOR_MEMORY_RANGES_H

#include <stdint.h>

// One range of RAM; the size in 64 bits, so a range may reach past 4 GiB.
struct memory_range {
    uint32_t base;
    uint64_t size;
};

// No limit known: the boot data describes no memory at all.  Also the
// answer for RAM that reaches 4 GiB or beyond, as nothing above lies below it.
constexpr uint32_t NO_RAM_LIMIT = 0xffffffff;

// The end of the RAM that holds `address` with no gap: the end of the range
// that contains it, carried on through every range that touches or overlaps
// what has been found so far, in any order.  `address` itself when no range
// holds it (there is no RAM there), NO_RAM_LIMIT when the walk yields no
// range at all.  Walk is a record that next_memory_range(Walk*, memory_range*)
// steps; each pass over the ranges starts from a copy of `start`.
template <typename Walk>
uint32_t contiguous_ram_end(uint32_t address, const Walk& start)
{
    uint64_t end = address;
    bool any_range = false;
    // Each pass that moves the end on moves it to the end of another range,
    // so there are at most as many passes as ranges, plus one.
    for (bool grew = true; grew;) {
        grew = false;
        Walk walk = start;
        memory_range range;
        while (next_memory_range(&walk, &range)) {
            any_range = true;
            const uint64_t range_end = range.base + range.size;
            if (range.base <= end && end < range_end) {
                end = range_end;
                grew = true;
            }
        }
    }
    if (!any_range || end > NO_RAM_LIMIT)
        return NO_RAM_LIMIT;
    return static_cast<uint32_t>(end);
}

#endif
