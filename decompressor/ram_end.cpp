// Where the RAM that the kernel goes to ends: the device tree's memory
// nodes, read as the RAM-base check reads them, or the tag list's memory
// tags.  Runs before the global-offset-table fix-up: no global data.
#include "ram_end.h"

#include "memory_ranges.h"
#include "ram_base_check.h"
#include "tag_list_memory.h"

extern "C" uint32_t boot_ram_end(uint32_t ram_base, const void* boot_data)
{
    if (boot_data == nullptr)
        return NO_RAM_LIMIT;
    if (is_device_tree(boot_data))
        return tree_ram_end(ram_base, boot_data);
    return tag_list_ram_end(ram_base, boot_data);
}
