// Colour-mask arithmetic for graphics modes (see pixel_masks.h).
#include "pixel_masks.h"

namespace {

// Lowest and highest set bit of a mask that is not 0.
uint32_t lowest_set_bit(uint32_t mask) {
    return static_cast<uint32_t>(__builtin_ctz(mask));
}

uint32_t highest_set_bit(uint32_t mask) {
    return 31u - static_cast<uint32_t>(__builtin_clz(mask));
}

}  // namespace

void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* width) {
    if (mask == 0) {
        *position = 0;
        *width = 0;
        return;
    }
    const uint32_t low = lowest_set_bit(mask);
    *position = static_cast<uint8_t>(low);
    *width = static_cast<uint8_t>(highest_set_bit(mask) - low + 1);
}

uint32_t pixel_depth_of(EFI_GRAPHICS_PIXEL_FORMAT format, const EFI_PIXEL_BITMASK& masks) {
    if (format != PixelBitMask)
        return 32;
    const uint32_t all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
    uint8_t position;
    uint8_t width;
    mask_position_and_width(all, &position, &width);
    return width;
}
