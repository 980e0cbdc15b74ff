// Packing of the runtime regions into the virtual range that starts at
// runtime_va_start.
#include "runtime_virtual_map.h"

#include <string.h>

#include "memory_descriptors.h"
#include "option_globals.h"
#include "runtime_globals.h"

namespace {

constexpr uint64_t GRANULE = 0x10000;      // 64 KiB
constexpr uint64_t LARGE_BLOCK = 0x200000;  // 2 MiB

uint64_t round_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace

EFI_STATUS build_runtime_virtual_map(EFI_MEMORY_DESCRIPTOR* map, UINTN map_size,
                                     UINTN descriptor_size,
                                     EFI_MEMORY_DESCRIPTOR* runtime_buffer,
                                     UINTN runtime_capacity, uint32_t* count) {
    *count = 0;
    // A stride below the record's would read fields out of place, and a
    // stride of 0 would never leave the first descriptor. The map read by a
    // retried exit comes straight from GetMemoryMap, unchecked.
    if (descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR)) {
        return EFI_UNSUPPORTED;
    }

    uint64_t next_virtual_address = runtime_va_start;
    uint8_t* const descriptors = reinterpret_cast<uint8_t*>(map);
    uint8_t* const copies = reinterpret_cast<uint8_t*>(runtime_buffer);
    UINTN copied_bytes = 0;

    // Only whole descriptors are read: a partial one at the end of the map
    // would reach past its used size.
    for (UINTN offset = 0; map_size - offset >= descriptor_size; offset += descriptor_size) {
        uint8_t* const at = descriptors + offset;
        const EFI_MEMORY_DESCRIPTOR descriptor = read_descriptor(at);
        if ((descriptor.Attribute & EFI_MEMORY_RUNTIME) == 0) {
            continue;
        }
        const uint64_t physical = descriptor.PhysicalStart;
        if (keep_physical_map != 0) {
            write_virtual_start(at, physical);
            continue;
        }
        uint64_t virtual_start = physical;
        if (identity_runtime_map == 0) {
            // Regions are placed in 64 KiB granules and keep their offset
            // within the granule, so that the kernel can map them with
            // 64 KiB pages; a region that starts on a 2 MiB boundary and
            // spans at least 2 MiB is placed on one too, so that it can be
            // mapped in 2 MiB blocks.
            const uint64_t base = physical & ~(GRANULE - 1);
            const uint64_t size = (descriptor.NumberOfPages << EFI_PAGE_SHIFT) + (physical - base);
            const uint64_t alignment =
                (physical & (LARGE_BLOCK - 1)) == 0 && size >= LARGE_BLOCK ? LARGE_BLOCK
                                                                             : GRANULE;
            const uint64_t virt = round_up(next_virtual_address, alignment);
            virtual_start = virt + (physical - base);
            next_virtual_address = virt + size;
        }
        write_virtual_start(at, virtual_start);
        // The copies go into the buffer of an earlier map reading, which
        // the firmware's map may by now have outgrown: a copy that does not
        // fit is refused, never written past the buffer.
        if (runtime_capacity - copied_bytes < descriptor_size) {
            return EFI_BUFFER_TOO_SMALL;
        }
        memcpy(copies + copied_bytes, at, descriptor_size);
        copied_bytes += descriptor_size;
        ++*count;
    }
    return EFI_SUCCESS;
}
