// The exit callback that records the final memory map: runtime virtual
// addresses into the map and its copy, the map's place and shape into the
// new tree's /chosen node.
#ifndef HALVO_EFI_STUB_CHOSEN_MEMORY_MAP_H
#define HALVO_EFI_STUB_CHOSEN_MEMORY_MAP_H

#include <stdint.h>

#include "memory_map.h"
#include "uefi/memory_types.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// What the callback needs besides the map itself.
struct exit_context {
    // Receives the copies of the runtime descriptors for
    // SetVirtualAddressMap.
    EFI_MEMORY_DESCRIPTOR* virtual_map_buffer;
    // The number of descriptors copied into virtual_map_buffer.
    uint32_t* virtual_map_count;
    // The packed tree whose /chosen placeholders are overwritten.
    void* new_tree;
    // The size of virtual_map_buffer in bytes; no copy goes beyond it.
    UINTN virtual_map_capacity;
};

// An exit_callback (leave_boot_services.h); context is an exit_context.
// Builds the runtime virtual map over the map just read and writes its
// address, used size, descriptor size and descriptor version over the
// four memory-map placeholders of /chosen, in place. Returns the status of
// build_runtime_virtual_map when that fails, EFI_LOAD_ERROR when /chosen
// is missing or a placeholder cannot be written in place (the ones before
// it are then already written), else EFI_SUCCESS.
EFI_STATUS finalize_chosen_memory_map(const memory_map_request& request, void* context);

#pragma GCC visibility pop

#endif
