/*
 * Logs the requested size before forwarding to the real allocator, so refused requests are logged
 * too.
 */
#include "heap_allocation_log.h"

extern "C" void* __real_boot_heap_alloc(int32_t size);

std::vector<int32_t>& heap_allocation_log()
{
    static std::vector<int32_t> log;
    return log;
}

extern "C" void* __wrap_boot_heap_alloc(int32_t size)
{
    heap_allocation_log().push_back(size);
    return __real_boot_heap_alloc(size);
}
