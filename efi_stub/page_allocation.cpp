// The page helpers over AllocatePages and FreePages, and the first-fit
// walk over the memory map.
#include "page_allocation.h"

#include "memory_descriptors.h"
#include "memory_map.h"
#include "stub_globals.h"
#include "uefi/system_table.h"

namespace {

constexpr uint64_t FOUR_GIB = 0x100000000ULL;

// The end of the part of a descriptor that lies below 4 GiB (0 when none
// does). A descriptor's page count comes from the firmware; capping it
// before the multiplication keeps the sum from wrapping.
uint64_t usable_end(const EFI_MEMORY_DESCRIPTOR& descriptor) {
    const uint64_t start = descriptor.PhysicalStart;
    if (start >= FOUR_GIB) {
        return 0;
    }
    if (descriptor.NumberOfPages >= ((FOUR_GIB - start) >> EFI_PAGE_SHIFT)) {
        return FOUR_GIB;
    }
    return start + (descriptor.NumberOfPages << EFI_PAGE_SHIFT);
}

}  // namespace

EFI_STATUS claim_pages_below(uint32_t size, uint32_t* address, uint32_t limit) {
    // Round the limit down to the last byte of a page. In 32 bits,
    // 0xffffffff + 1 is 0, so that limit stays 0xffffffff.
    const uint32_t page_limit = ((limit + 1) & ~static_cast<uint32_t>(EFI_PAGE_SIZE - 1)) - 1;
    EFI_PHYSICAL_ADDRESS memory = page_limit;
    const EFI_STATUS status = firmware_root_table->BootServices->AllocatePages(
        AllocateMaxAddress, EfiLoaderData, page_count(size), &memory);
    if (status == EFI_SUCCESS) {
        *address = static_cast<uint32_t>(memory);
    }
    return status;
}

void release_pages(uint32_t size, uint32_t address) {
    if (size == 0) {
        return;
    }
    firmware_root_table->BootServices->FreePages(address, page_count(size));
}

EFI_STATUS allocate_first_fit(uint32_t size, uint32_t alignment, uint32_t* address,
                              uint32_t minimum) {
    // The rounding below only works for a power of two; any other value
    // would give addresses that are neither aligned nor inside the
    // descriptor's own rounding, so it is refused.
    if ((alignment & (alignment - 1)) != 0) {
        return EFI_INVALID_PARAMETER;
    }

    EFI_MEMORY_DESCRIPTOR* map = nullptr;
    UINTN used_size = 0;
    UINTN descriptor_size = 0;
    UINTN capacity = 0;
    const memory_map_request request = {&map, &used_size, &descriptor_size, nullptr, nullptr,
                                        &capacity};
    EFI_STATUS status = fetch_memory_map(request);
    if (status != EFI_SUCCESS) {
        return status;
    }

    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;
    const UINTN pages = page_count(size);
    const uint64_t rounded_size = static_cast<uint64_t>(pages) << EFI_PAGE_SHIFT;
    const uint64_t align = alignment < EFI_PAGE_SIZE ? EFI_PAGE_SIZE : alignment;

    status = EFI_NOT_FOUND;
    // Descriptors lie descriptor_size bytes apart; a partial one at the end
    // of the map is not read.
    const uint8_t* entry = reinterpret_cast<const uint8_t*>(map);
    for (UINTN offset = 0; used_size - offset >= descriptor_size;
         offset += descriptor_size) {
        const EFI_MEMORY_DESCRIPTOR descriptor = read_descriptor(entry + offset);
        if (descriptor.Type != EfiConventionalMemory) {
            continue;
        }
        if (descriptor.NumberOfPages < pages) {
            continue;
        }
        uint64_t start = descriptor.PhysicalStart;
        if (start < minimum) {
            start = minimum;
        }
        // Round up to the alignment; a start of 0 stays 0.
        start = ((start - 1) | (align - 1)) + 1;
        // Addresses are kept in 32 bits, so the pages must end at or below
        // 4 GiB, also in a descriptor that reaches beyond it.
        const uint64_t end = usable_end(descriptor);
        if (start >= end || end - start < rounded_size) {
            continue;
        }
        EFI_PHYSICAL_ADDRESS memory = start;
        if (boot->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) != EFI_SUCCESS) {
            continue;
        }
        *address = static_cast<uint32_t>(start);
        status = EFI_SUCCESS;
        break;
    }

    boot->FreePool(map);
    return status;
}
