// Records the size of every boot-heap request (a link-time wrapper around
// boot_heap_alloc), so that tests can see what the decoder asks for.
#ifndef HALVO_HEAP_ALLOCATION_LOG_H
#define HALVO_HEAP_ALLOCATION_LOG_H

#include <cstdint>
#include <vector>

std::vector<int32_t>& heap_allocation_log();

#endif
