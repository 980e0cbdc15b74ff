// The boot heap: constant-time bump allocation with one live-block counter.
#include "boot_heap.h"

uintptr_t heap_start;
uintptr_t heap_end;
uintptr_t heap_cursor;
int32_t heap_live_blocks;

namespace {

constexpr uintptr_t block_alignment = 4;

// Where the cursor is parked when a request would run past the top of the
// address space. Rounding it up wraps, so every later request is refused too.
constexpr uintptr_t cursor_past_address_space = UINTPTR_MAX;

}  // namespace

void* boot_heap_alloc(int32_t size)
{
    // Requests of 2 GiB or more cannot be served from any heap of ours.
    if (size < 0) {
        return nullptr;
    }

    uintptr_t cursor = heap_cursor != 0 ? heap_cursor : heap_start;
    uintptr_t block = (cursor + (block_alignment - 1)) & ~(block_alignment - 1);
    uintptr_t next = block + static_cast<uint32_t>(size);

    // A block that would pass the top of the 32-bit address space would wrap
    // the cursor back to low addresses and make later blocks overlap live
    // ones; refuse it and leave the heap exhausted instead.
    if (block < cursor || next < block) {
        heap_cursor = cursor_past_address_space;
        return nullptr;
    }

    // The cursor moves before the limit test: once a request has been
    // refused, the heap stays exhausted until its live blocks are released.
    heap_cursor = next;

    // A block may not end exactly at heap_end; the test keeps one byte
    // spare, which costs nothing and keeps the comparison simple.
    if (heap_end != 0 && next >= heap_end) {
        return nullptr;
    }

    ++heap_live_blocks;
    return reinterpret_cast<void*>(block);
}

void boot_heap_release(void* /* block */)
{
    --heap_live_blocks;
    if (heap_live_blocks == 0) {
        heap_cursor = heap_start;
    }
}
