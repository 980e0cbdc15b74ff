// Virtual addresses for the firmware's runtime regions, as the kernel will
// map them, and the copy of their descriptors for SetVirtualAddressMap.
#ifndef HALVO_EFI_STUB_RUNTIME_VIRTUAL_MAP_H
#define HALVO_EFI_STUB_RUNTIME_VIRTUAL_MAP_H

#include <stdint.h>

#include "uefi/memory_types.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// Walks the map_size bytes of `map` (descriptors descriptor_size bytes
// apart) and, for each descriptor with EFI_MEMORY_RUNTIME, sets VirtualStart
// and copies the whole descriptor to the next slot of runtime_buffer,
// counting the copies in *count (which starts at 0 on every call).
// Without keep_physical_map the regions are packed upwards from
// runtime_va_start (64 KiB granules, 2 MiB alignment for 2 MiB aligned
// regions of 2 MiB or more), or keep their physical address with
// identity_runtime_map. With keep_physical_map each runtime descriptor gets
// VirtualStart = PhysicalStart and nothing is copied.
//
// Returns EFI_BUFFER_TOO_SMALL, with the copies made so far, when the next
// copy would not fit in the runtime_capacity bytes of runtime_buffer, and
// EFI_UNSUPPORTED for a descriptor size below the descriptor record's (the
// walk could not advance); else EFI_SUCCESS.
EFI_STATUS build_runtime_virtual_map(EFI_MEMORY_DESCRIPTOR* map, UINTN map_size,
                                     UINTN descriptor_size,
                                     EFI_MEMORY_DESCRIPTOR* runtime_buffer,
                                     UINTN runtime_capacity, uint32_t* count);

#pragma GCC visibility pop

#endif
