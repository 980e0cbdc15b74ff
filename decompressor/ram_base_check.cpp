// RAM-base check of the bare-metal path.
//
// Placeholder until the device-tree check is written: the guess taken from
// the running address stands.  Runs before the global-offset-table fix-up,
// so it must not touch global data.

#include <stdint.h>

extern "C" uint32_t validate_ram_base(uint32_t guess, const void* boot_data)
{
    (void)boot_data;
    return guess;
}
