// Where the kernel goes: the region reserved for it while boot services
// run, and the address at which the decompressor unpacks it.
#ifndef HALVO_EFI_STUB_KERNEL_PLACEMENT_H
#define HALVO_EFI_STUB_KERNEL_PLACEMENT_H

#include <stdint.h>

#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// The kernel's offset from the start of its RAM; the decompressor and the
// image-info table use the same value.
constexpr uint32_t kernel_ram_offset = 0x8000;

// The first-fit allocation, and the part of it that is kept. The extra
// 2 MiB allow the move of the base to a 2 MiB boundary.
constexpr uint32_t KERNEL_REGION_ALLOC_SIZE = 0x2200000;
constexpr uint32_t KERNEL_REGION_KEEP_SIZE = 0x2000000;

// Takes 34 MiB at the first fit in memory-map order, derives a 2 MiB
// aligned kernel base from where they landed, keeps the 32 MiB that begin
// 0x3000 bytes above that base and gives the rest back. On success stores
// the unpack address (base + kernel_ram_offset), 0 as the image size, and
// the kept region. On failure logs, returns the allocation's status and
// writes no output.
EFI_STATUS reserve_kernel_region(uint32_t* image_addr, uint32_t* image_size,
                                 uint32_t* reserve_addr, uint32_t* reserve_size);

// Copies an image of `image_size` bytes from *image_addr into `alloc_size`
// bytes of new pages: at `preferred_addr` when those pages are free, else
// at the first fit at or above `min_addr` with `alignment`. Stores the new
// address in *image_addr; the old pages are not freed. Refuses a null
// pointer, a zero size or an image larger than the allocation with
// EFI_INVALID_PARAMETER.
EFI_STATUS move_image_to_pages(uint32_t* image_addr, uint32_t image_size, uint32_t alloc_size,
                               uint32_t preferred_addr, uint32_t alignment, uint32_t min_addr);

#pragma GCC visibility pop

#endif
