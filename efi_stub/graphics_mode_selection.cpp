// The mode searches (see graphics_mode_selection.h). The current mode is
// read from the device's own Info, never queried; every other mode is
// queried, and a mode whose query fails is passed over.
#include "graphics_mode_selection.h"

#include "graphics_mode_query.h"
#include "log_message.h"

namespace {

// Size must be equal; format and depth count only when the request names them. "1024x768-bgr"
// gives format 1 and depth 0, so it matches a 1024 by 768 mode of format 1 at any depth.
bool matches_request(const graphics_mode_values& mode, const framebuffer_mode_request& request) {
    return mode.width == request.pixel_width && mode.height == request.pixel_height &&
           (request.pixel_format < 0 ||
            static_cast<uint32_t>(request.pixel_format) == static_cast<uint32_t>(mode.format)) &&
           (request.bit_depth == 0 || request.bit_depth == mode.depth);
}

uint32_t area_of(const graphics_mode_values& mode) {
    return mode.width * mode.height;
}

}  // namespace

// Each failure logs an error and returns the current mode number, so the result can mean "no
// change". Asking for the current mode returns at once, before the range and format checks.
uint32_t select_mode_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* device, uint32_t wanted) {
    const uint32_t current = device->Mode->Mode;
    if (wanted == current)
        return current;
    // Mode numbers run from 0 to MaxMode - 1, so a number equal to MaxMode is already out of
    // range.
    if (wanted >= device->Mode->MaxMode) {
        log_message(MSG_ERROR "ERROR: Requested mode is invalid\n");
        return current;
    }
    graphics_mode_values mode;
    if (!query_mode_values(device, wanted, &mode)) {
        log_message(MSG_ERROR "ERROR: Couldn't get mode information\n");
        return current;
    }
    if (!pixel_format_is_usable(mode.format)) {
        log_message(MSG_ERROR "ERROR: Invalid PixelFormat\n");
        return current;
    }
    return wanted;
}

uint32_t select_mode_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* device,
                                   const framebuffer_mode_request& request) {
    const uint32_t current = device->Mode->Mode;
    // Tested ahead of the loop so that a matching current mode is kept even when a lower-numbered
    // mode matches too.
    if (matches_request(mode_values_of(*device->Mode->Info), request))
        return current;
    const uint32_t count = device->Mode->MaxMode;
    // Numbers are tried in ascending order and the first match is returned, so the lowest-numbered
    // usable mode wins among equals.
    for (uint32_t number = 0; number < count; ++number) {
        if (number == current)
            continue;
        graphics_mode_values mode;
        if (!query_mode_values(device, number, &mode) || !pixel_format_is_usable(mode.format))
            continue;
        if (matches_request(mode, request))
            return number;
    }
    log_message(MSG_ERROR "ERROR: Couldn't find requested mode\n");
    return current;
}

uint32_t select_largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* device) {
    const uint32_t current = device->Mode->Mode;
    // The search starts from the current mode, which is therefore returned when no other mode
    // beats it.
    uint32_t best = current;
    const graphics_mode_values current_values = mode_values_of(*device->Mode->Info);
    uint32_t best_area = area_of(current_values);
    uint32_t best_depth = current_values.depth;

    const uint32_t count = device->Mode->MaxMode;
    for (uint32_t number = 0; number < count; ++number) {
        if (number == current)
            continue;
        graphics_mode_values mode;
        if (!query_mode_values(device, number, &mode) || !pixel_format_is_usable(mode.format))
            continue;
        const uint32_t area = area_of(mode);
        // With a best of 1024x768 (786432 pixels), a 1280x720 mode (921600) goes on to replace it,
        // while an 800x600 mode (480000) is dropped here.
        if (area < best_area)
            continue;
        // A larger area wins whatever the depth; an equal area only with a
        // strictly greater depth, so ties keep the earlier best.
        if (area == best_area && mode.depth <= best_depth)
            continue;
        // The three values describe one mode and must change together, since the next candidate is
        // compared with both area and depth.
        best = number;
        best_area = area;
        best_depth = mode.depth;
    }
    return best;
}
