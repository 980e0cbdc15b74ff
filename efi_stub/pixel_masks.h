// The colour masks of a graphics mode: how many bits a pixel spans, and
// where each colour field lies within it.
#ifndef HALVO_EFI_STUB_PIXEL_MASKS_H
#define HALVO_EFI_STUB_PIXEL_MASKS_H

#include <stdint.h>

#include "uefi/graphics_output.h"

#pragma GCC visibility push(hidden)

// The bits per pixel that mode matching and the mode list go by: 32 for
// every format but PixelBitMask; for PixelBitMask the span of the four
// masks together, from their lowest set bit to their highest inclusive
// (0 when all four are 0). Bits left clear between fields count.
uint32_t pixel_depth_of(EFI_GRAPHICS_PIXEL_FORMAT format, const EFI_PIXEL_BITMASK& masks);

// position = number of the lowest set bit of mask; width = highest set
// bit - lowest set bit + 1 (clear bits inside the span count). Both 0 for
// a mask of 0.
void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* width);

#pragma GCC visibility pop

#endif
