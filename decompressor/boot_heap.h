/*
 * The decompressor's boot heap: a bump allocator over one fixed range of
 * memory that serves every allocation of the XZ decoder.
 *
 * Blocks start on 4-byte boundaries and carry no header. They are never
 * freed one by one: the heap counts its live blocks and empties as a whole
 * when the count drops back to 0.
 *
 * C-compatible, because the XZ decoder's C sources reach the heap through
 * xz_config.h.
 */
#ifndef HALVO_BOOT_HEAP_H
#define HALVO_BOOT_HEAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Heap state, all in the zero-initialised area (0 when the decompressor
 * starts). These have external linkage on purpose: position-independent
 * code then reaches them through the global-offset table, which the start-up
 * code relocates, and never through a link-time offset.
 */
extern uintptr_t heap_start;      /* first byte of the heap */
extern uintptr_t heap_end;        /* first byte past the heap; 0: no limit */
extern uintptr_t heap_cursor;     /* next free byte; 0: unused, read as heap_start */
extern int32_t heap_live_blocks;  /* allocations not yet released */

/*
 * Returns a block of `size` bytes on a 4-byte boundary, or null when the size
 * is negative or the block would not end below heap_end. A refused request
 * still moves the cursor, so the heap refuses everything after it until it
 * empties. Block memory is not cleared.
 */
void* boot_heap_alloc(int32_t size);

/*
 * Ends one block (the address is not looked at); releasing the last live
 * block makes the whole heap free again.
 */
void boot_heap_release(void* block);

#ifdef __cplusplus
}
#endif

#endif
