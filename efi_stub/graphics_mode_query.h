// Reading the modes of a graphics output device: the values that mode
// matching, the largest-mode search and the mode list go by.
#ifndef HALVO_EFI_STUB_GRAPHICS_MODE_QUERY_H
#define HALVO_EFI_STUB_GRAPHICS_MODE_QUERY_H

#include <stdint.h>

#include "uefi/graphics_output.h"

struct graphics_mode_values {
    uint32_t width;   // HorizontalResolution
    uint32_t height;  // VerticalResolution
    EFI_GRAPHICS_PIXEL_FORMAT format;
    uint32_t depth;   // pixel_depth_of the format and masks
};

#pragma GCC visibility push(hidden)

// A mode can be described to the kernel as a linear framebuffer only in
// the formats PixelRedGreenBlueReserved8BitPerColor,
// PixelBlueGreenRedReserved8BitPerColor and PixelBitMask. The word is
// compared unsigned, so that a value with the top bit set, which names no
// format at all, is not taken for one of them.
bool pixel_format_is_usable(EFI_GRAPHICS_PIXEL_FORMAT format);

graphics_mode_values mode_values_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info);

// QueryMode of one mode number; the firmware's information buffer is
// freed once its values are taken. false when the query fails (or hands
// back no buffer).
bool query_mode_values(EFI_GRAPHICS_OUTPUT_PROTOCOL* device, uint32_t number,
                       graphics_mode_values* values);

#pragma GCC visibility pop

#endif
