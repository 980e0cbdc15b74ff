// Page allocation through the boot services. Addresses and byte sizes are
// kept in 32 bits: the stub and the kernel it places live below 4 GiB.
// All pages are taken as EfiLoaderData.
#ifndef HALVO_EFI_STUB_PAGE_ALLOCATION_H
#define HALVO_EFI_STUB_PAGE_ALLOCATION_H

#include <stdint.h>

#include "uefi/memory_types.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// The number of 4 KiB pages that cover `size` bytes. Rounding the size up
// first would wrap sizes above 0xfffff000 to 0 pages; counting the whole
// pages and adding one for a partial page cannot.
inline UINTN page_count(uint32_t size) {
    return (size >> EFI_PAGE_SHIFT) + ((size & (EFI_PAGE_SIZE - 1)) != 0 ? 1 : 0);
}

// Takes the pages that cover `size` bytes anywhere such that they end no
// higher than `limit` (the highest address the pages may reach; lowered to
// the last byte before a page boundary; 0xffffffff: anywhere below 4 GiB).
// On success stores the start in *address; on failure leaves it alone and
// returns the firmware's status.
EFI_STATUS claim_pages_below(uint32_t size, uint32_t* address, uint32_t limit);

// Gives back the pages that cover `size` bytes from `address`. A size of 0
// does nothing. The firmware's answer is not reported: no caller could do
// anything about a refused release.
void release_pages(uint32_t size, uint32_t address);

// Takes the pages for `size` bytes at the lowest suitable address of the
// first conventional-memory descriptor, in memory-map order, that can hold
// them at or above `minimum`, aligned to `alignment` (a power of two,
// raised to 4096 when smaller). Pages that would reach above 4 GiB are
// never taken. On success stores the start in *address. Returns the status
// of the map read, EFI_INVALID_PARAMETER for an alignment that is not a
// power of two, or EFI_NOT_FOUND when no descriptor could be used.
EFI_STATUS allocate_first_fit(uint32_t size, uint32_t alignment, uint32_t* address,
                              uint32_t minimum);

#pragma GCC visibility pop

#endif
