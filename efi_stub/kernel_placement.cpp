// Kernel placement. The 34 MiB first-fit allocation is trimmed to 32 MiB
// starting 0x3000 above a 2 MiB boundary: the kernel is unpacked 0x8000
// above that boundary, and the decompressor's 16 KiB page table goes just
// below the unpack address, so both lie inside the kept region.
#include "kernel_placement.h"

#include <string.h>

#include "log_message.h"
#include "page_allocation.h"
#include "stub_globals.h"
#include "uefi/system_table.h"

namespace {

constexpr uint32_t TWO_MIB_MASK = 0x1fffff;
// The kept region begins this far above the kernel base.
constexpr uint32_t RESERVE_OFFSET = 0x3000;
constexpr uint64_t FOUR_GIB = 0x100000000ULL;

void free_range(uint32_t start, uint32_t size) {
    firmware_root_table->BootServices->FreePages(start, size >> EFI_PAGE_SHIFT);
}

}  // namespace

EFI_STATUS reserve_kernel_region(uint32_t* image_addr, uint32_t* image_size,
                                 uint32_t* reserve_addr, uint32_t* reserve_size) {
    uint32_t placement_base = 0;
    const EFI_STATUS status =
        allocate_first_fit(KERNEL_REGION_ALLOC_SIZE, EFI_PAGE_SIZE, &placement_base, 0);
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
        return status;
    }

    // Round down when that loses no more than the 0x3000 bytes below the
    // kept region (which then still starts inside the allocation), else up.
    uint32_t kernel_base;
    if ((placement_base & TWO_MIB_MASK) <= RESERVE_OFFSET) {
        kernel_base = placement_base & ~TWO_MIB_MASK;
    } else {
        kernel_base = (placement_base + TWO_MIB_MASK) & ~TWO_MIB_MASK;
        log_message(MSG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                    static_cast<unsigned long>(placement_base),
                    static_cast<unsigned long>(kernel_base));
    }

    const uint32_t kept_start = kernel_base + RESERVE_OFFSET;
    // Give back what lies before and after the kept 32 MiB. Nothing can be
    // done about a refused release, so its status is not looked at.
    if (kept_start > placement_base) {
        free_range(placement_base, kept_start - placement_base);
    }
    const uint32_t kept_end = kept_start + KERNEL_REGION_KEEP_SIZE;
    free_range(kept_end, placement_base + KERNEL_REGION_ALLOC_SIZE - kept_end);

    *reserve_addr = kept_start;
    *reserve_size = KERNEL_REGION_KEEP_SIZE;
    *image_addr = kernel_base + kernel_ram_offset;
    *image_size = 0;

    log_message(MSG_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
                static_cast<unsigned long>(*image_addr), static_cast<unsigned long>(kept_start));
    return EFI_SUCCESS;
}

EFI_STATUS move_image_to_pages(uint32_t* image_addr, uint32_t image_size, uint32_t alloc_size,
                               uint32_t preferred_addr, uint32_t alignment, uint32_t min_addr) {
    if (image_addr == nullptr || image_size == 0 || alloc_size == 0 ||
        image_size > alloc_size) {
        return EFI_INVALID_PARAMETER;
    }

    const UINTN pages = page_count(alloc_size);
    uint32_t new_addr = preferred_addr;
    // Pages at the preferred address that would reach above 4 GiB cannot be
    // addressed in 32 bits: the copy would wrap round to address 0. Such a
    // preference goes straight to the first-fit search.
    EFI_STATUS status = EFI_NOT_FOUND;
    if (static_cast<uint64_t>(preferred_addr) + (static_cast<uint64_t>(pages) << EFI_PAGE_SHIFT) <=
        FOUR_GIB) {
        EFI_PHYSICAL_ADDRESS memory = preferred_addr;
        status = firmware_root_table->BootServices->AllocatePages(AllocateAddress, EfiLoaderData,
                                                                  pages, &memory);
    }
    if (status != EFI_SUCCESS) {
        status = allocate_first_fit(alloc_size, alignment, &new_addr, min_addr);
        if (status != EFI_SUCCESS) {
            log_message(MSG_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
            return status;
        }
    }

    // memmove, not memcpy: nothing here guarantees that the old image lies
    // outside the pages just taken (it need not be in allocated memory).
    memmove(reinterpret_cast<void*>(static_cast<uintptr_t>(new_addr)),
            reinterpret_cast<const void*>(static_cast<uintptr_t>(*image_addr)), image_size);
    *image_addr = new_addr;
    return EFI_SUCCESS;
}
