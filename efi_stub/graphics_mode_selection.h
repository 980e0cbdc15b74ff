// Choosing the graphics mode that a "video=efifb:" request asks for. Each
// search returns the number of the mode to set; when the request cannot be
// met it says why and returns the current mode number, so that the device
// stays as it is.
#ifndef HALVO_EFI_STUB_GRAPHICS_MODE_SELECTION_H
#define HALVO_EFI_STUB_GRAPHICS_MODE_SELECTION_H

#include <stdint.h>

#include "framebuffer_option.h"
#include "uefi/graphics_output.h"

#pragma GCC visibility push(hidden)

// The mode numbered wanted, when it exists and is usable.
uint32_t select_mode_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* device, uint32_t wanted);

// The current mode when it matches the request's resolution, format (if
// not negative) and depth (if not 0), else the lowest-numbered usable mode
// that does.
uint32_t select_mode_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* device,
                                   const framebuffer_mode_request& request);

// The usable mode of the largest area, the greater depth between equal
// areas; a full tie keeps the current mode, then the lower number.
uint32_t select_largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* device);

#pragma GCC visibility pop

#endif
