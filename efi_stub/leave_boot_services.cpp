// ExitBootServices with one retry on a stale map key.
#include "leave_boot_services.h"

#include "option_globals.h"
#include "pci_bus_master_stop.h"
#include "stub_globals.h"
#include "uefi/system_table.h"

uint8_t boot_services_exit_called = 0;

namespace {

// A failed exit gives the map buffer back: the caller returns to the
// firmware, and nothing else knows the buffer. FreePool is a memory
// service, which stays usable after a failed ExitBootServices.
EFI_STATUS give_back_map(const memory_map_request& request, EFI_STATUS status) {
    firmware_root_table->BootServices->FreePool(*request.buffer);
    *request.buffer = nullptr;
    return status;
}

}  // namespace

EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, const memory_map_request& request,
                               void* context, exit_callback callback) {
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;

    EFI_STATUS status = fetch_memory_map(request);
    if (status != EFI_SUCCESS) {
        return status;
    }
    status = callback(request, context);
    if (status != EFI_SUCCESS) {
        return give_back_map(request, status);
    }

    // Stopping the bus masters may change the map (it takes pool memory
    // and disconnects drivers); the retry below catches that.
    if (stop_pci_dma != 0) {
        stop_pci_bus_masters();
    }

    boot_services_exit_called = 1;
    status = boot->ExitBootServices(image_handle, *request.map_key);
    if (status == EFI_SUCCESS) {
        return status;
    }
    if (status != EFI_INVALID_PARAMETER) {
        return give_back_map(request, status);
    }

    // The key was stale. After a failed ExitBootServices only the memory
    // services may be used, so the map is read again into the buffer that
    // is already held; its spare descriptors leave room for a map that has
    // grown a little.
    *request.used_size = *request.capacity;
    status = boot->GetMemoryMap(request.used_size, *request.buffer, request.map_key,
                                request.descriptor_size, request.descriptor_version);
    if (status == EFI_SUCCESS) {
        status = callback(request, context);
    }
    if (status == EFI_SUCCESS) {
        status = boot->ExitBootServices(image_handle, *request.map_key);
    }
    return status == EFI_SUCCESS ? status : give_back_map(request, status);
}
