// The tree, the exit and the runtime map, in that order.
//
// Two memory-map buffers are used. The first reading's buffer becomes the
// runtime map buffer: it receives the copies of the runtime descriptors
// and is what SetVirtualAddressMap gets. The reading made for the exit
// lands in a second buffer, the final map, which the kernel receives
// through /chosen.
#include "firmware_exit.h"

#include "chosen_memory_map.h"
#include "device_tree_for_kernel.h"
#include "leave_boot_services.h"
#include "log_message.h"
#include "memory_descriptors.h"
#include "memory_map.h"
#include "option_globals.h"
#include "page_allocation.h"
#include "stub_globals.h"
#include "uefi/system_table.h"

namespace {

// Marks every runtime descriptor of the map as having no virtual address:
// the kernel must not use the runtime services under a map that the
// firmware refused.
void clear_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR* map, UINTN map_size,
                                     UINTN descriptor_size) {
    uint8_t* const descriptors = reinterpret_cast<uint8_t*>(map);
    for (UINTN offset = 0; map_size - offset >= descriptor_size; offset += descriptor_size) {
        uint8_t* const at = descriptors + offset;
        if ((read_descriptor(at).Attribute & EFI_MEMORY_RUNTIME) != 0) {
            write_virtual_start(at, 0);
        }
    }
}

}  // namespace

EFI_STATUS prepare_tree_and_leave_firmware(EFI_HANDLE image_handle, uint32_t* tree_variable,
                                           uint64_t initrd_addr, uint64_t initrd_size,
                                           const char* command_line, const void* given_tree,
                                           uint32_t given_tree_size) {
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;

    EFI_MEMORY_DESCRIPTOR* runtime_map = nullptr;
    EFI_MEMORY_DESCRIPTOR* final_map = nullptr;
    UINTN used_size = 0;
    UINTN descriptor_size = 0;
    UINT32 descriptor_version = 0;
    UINTN map_key = 0;
    UINTN capacity = 0;
    memory_map_request request = {&runtime_map,        &used_size, &descriptor_size,
                                  &descriptor_version, &map_key,   &capacity};

    EFI_STATUS status = fetch_memory_map(request);
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
        return status;
    }
    const UINTN runtime_capacity = capacity;

    log_message(MSG_INFO "Exiting boot services...\n");

    // From here on the readings go to the final map; runtime_map keeps the
    // first buffer.
    request.buffer = &final_map;

    if (claim_pages_below(NEW_TREE_SIZE, tree_variable, 0xffffffff) != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
        boot->FreePool(runtime_map);
        return EFI_LOAD_ERROR;
    }
    void* const new_tree = reinterpret_cast<void*>(static_cast<uintptr_t>(*tree_variable));

    if (populate_new_tree(new_tree, given_tree, given_tree_size, command_line, initrd_addr,
                          initrd_size) != EFI_SUCCESS) {
        release_pages(NEW_TREE_SIZE, *tree_variable);
        boot->FreePool(runtime_map);
        return EFI_LOAD_ERROR;
    }

    uint32_t runtime_count = 0;
    exit_context context = {runtime_map, &runtime_count, new_tree, runtime_capacity};
    if (leave_boot_services(image_handle, request, &context, finalize_chosen_memory_map) !=
        EFI_SUCCESS) {
        // After any ExitBootServices call the console may be gone; only the
        // memory services are still allowed.
        if (boot_services_exit_called == 0) {
            log_message(MSG_ERROR "ERROR: Exit boot services failed.\n");
        }
        release_pages(NEW_TREE_SIZE, *tree_variable);
        boot->FreePool(runtime_map);
        return EFI_LOAD_ERROR;
    }

    // Boot services are gone: nothing is printed from here on, and the
    // only firmware call left is SetVirtualAddressMap.
    if (keep_physical_map != 0) {
        return EFI_SUCCESS;
    }
    status = firmware_root_table->RuntimeServices->SetVirtualAddressMap(
        runtime_count * descriptor_size, descriptor_size, descriptor_version, runtime_map);
    if (status != EFI_SUCCESS) {
        clear_runtime_virtual_addresses(final_map, used_size, descriptor_size);
    }
    return EFI_SUCCESS;
}
