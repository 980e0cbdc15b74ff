// Graphics device choice and mode setting (see graphics_setup.h).
#include "graphics_setup.h"

#include "framebuffer_option.h"
#include "graphics_mode_list.h"
#include "graphics_mode_query.h"
#include "graphics_mode_selection.h"
#include "log_message.h"
#include "stub_globals.h"

namespace {

// Whether the device's current mode can be handed to the kernel. A device
// without mode state is passed over rather than read through null.
bool current_mode_is_usable(const EFI_GRAPHICS_OUTPUT_PROTOCOL* device) {
    return device != nullptr && device->Mode != nullptr && device->Mode->Info != nullptr &&
           pixel_format_is_usable(device->Mode->Info->PixelFormat);
}

EFI_GRAPHICS_OUTPUT_PROTOCOL* select_graphics_device(const EFI_HANDLE* handles, UINTN count,
                                                     const EFI_GUID* protocol) {
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* first = nullptr;
    for (UINTN i = 0; i < count; ++i) {
        void* interface = nullptr;
        if (boot->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS)
            continue;
        auto* device = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
        if (!current_mode_is_usable(device))
            continue;
        void* console = nullptr;
        if (boot->HandleProtocol(handles[i], &ACTIVE_CONSOLE_GUID, &console) == EFI_SUCCESS)
            return device;
        if (first == nullptr)
            first = device;
    }
    return first;
}

uint32_t choose_target_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* device) {
    const uint32_t current = device->Mode->Mode;
    switch (framebuffer_request.request_kind) {
    case REQUEST_BY_NUMBER:
        return select_mode_by_number(device, framebuffer_request.mode_number);
    case REQUEST_BY_RESOLUTION:
        return select_mode_by_resolution(device, framebuffer_request);
    case REQUEST_LARGEST:
        return select_largest_mode(device);
    case REQUEST_LIST_MODES:
        print_mode_list(device);
        return current;
    default:  // REQUEST_KEEP_MODE, and any value the parser never writes
        return current;
    }
}

}  // namespace

EFI_STATUS configure_graphics_output(display_record* record, const EFI_GUID* protocol,
                                     UINTN handle_list_size) {
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;
    void* memory = nullptr;
    EFI_STATUS status = boot->AllocatePool(EfiLoaderData, handle_list_size, &memory);
    if (status != EFI_SUCCESS)
        return status;
    EFI_HANDLE* handles = static_cast<EFI_HANDLE*>(memory);

    UINTN size = handle_list_size;
    status = boot->LocateHandle(ByProtocol, protocol, nullptr, &size, handles);
    if (status != EFI_SUCCESS) {
        boot->FreePool(handles);
        return status;
    }
    // Only handles that lie in the list are read, whatever size the
    // firmware reports back.
    if (size > handle_list_size)
        size = handle_list_size;
    const UINTN count = size / sizeof(EFI_HANDLE);

    EFI_GRAPHICS_OUTPUT_PROTOCOL* device = select_graphics_device(handles, count, protocol);
    if (device == nullptr) {
        boot->FreePool(handles);
        return EFI_NOT_FOUND;
    }

    const uint32_t target = choose_target_mode(device);
    if (target != device->Mode->Mode && device->SetMode(device, target) != EFI_SUCCESS)
        log_message(MSG_ERROR "ERROR: Failed to set requested mode\n");

    // The record describes whatever mode the device is in now. A device
    // that a failed mode change left without a linear framebuffer cannot
    // be described: it counts as no usable device.
    if (!current_mode_is_usable(device)) {
        boot->FreePool(handles);
        return EFI_NOT_FOUND;
    }
    fill_display_record(record, *device->Mode);
    boot->FreePool(handles);
    return EFI_SUCCESS;
}
