// Reading graphics modes (see graphics_mode_query.h).
#include "graphics_mode_query.h"

#include "pixel_masks.h"
#include "stub_globals.h"

bool pixel_format_is_usable(EFI_GRAPHICS_PIXEL_FORMAT format) {
    // PixelBitMask is 2, so this one comparison accepts the formats 0, 1 and 2 and rejects
    // PixelBltOnly (3).
    return static_cast<uint32_t>(format) <= PixelBitMask;
}

graphics_mode_values mode_values_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
    graphics_mode_values values;
    values.width = info.HorizontalResolution;
    values.height = info.VerticalResolution;
    values.format = info.PixelFormat;
    // The firmware's mode information has no depth field, so the depth is derived from the format
    // and its masks.
    values.depth = pixel_depth_of(info.PixelFormat, info.PixelInformation);
    return values;
}

bool query_mode_values(EFI_GRAPHICS_OUTPUT_PROTOCOL* device, uint32_t number,
                       graphics_mode_values* values) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    // On failure *values is left unwritten, so callers must test the result before reading it.
    if (device->QueryMode(device, number, &size, &info) != EFI_SUCCESS || info == nullptr)
        return false;
    *values = mode_values_of(*info);
    firmware_root_table->BootServices->FreePool(info);
    return true;
}
