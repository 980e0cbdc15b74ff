// Colour-mask arithmetic: the field of each mask, and the depth that mode
// matching and the mode list go by.
#include "pixel_masks.h"

#include <gtest/gtest.h>

namespace {

struct mask_case {
    uint32_t mask;
    uint8_t position;
    uint8_t width;
};

TEST(MaskPositionAndWidth, SpansFromLowestToHighestSetBit) {
    const mask_case cases[] = {
        {0x00000000, 0, 0},
        {0x00000001, 0, 1},
        {0x80000000, 31, 1},
        {0xffffffff, 0, 32},
        {0x00ff0000, 16, 8},
        {0x0000f800, 11, 5},
        {0x000007e0, 5, 6},
        // Clear bits inside the span count towards the width.
        {0x00008001, 0, 16},
        {0x00f000f0, 4, 20},
    };
    for (const mask_case& c : cases) {
        uint8_t position = 0xee;
        uint8_t width = 0xee;
        mask_position_and_width(c.mask, &position, &width);
        EXPECT_EQ(position, c.position) << std::hex << c.mask;
        EXPECT_EQ(width, c.width) << std::hex << c.mask;
    }
}

struct depth_case {
    uint32_t format;
    EFI_PIXEL_BITMASK masks;
    uint32_t depth;
};

TEST(PixelDepthOf, FixedFormatsAre32BitsAndMasksGiveTheirJointSpan) {
    const depth_case cases[] = {
        // Masks are ignored outside PixelBitMask.
        {PixelRedGreenBlueReserved8BitPerColor, {0xf800, 0x07e0, 0x001f, 0}, 32},
        {PixelBlueGreenRedReserved8BitPerColor, {0, 0, 0, 0}, 32},
        {PixelBltOnly, {0, 0, 0, 0}, 32},
        {PixelBitMask, {0x00ff0000, 0x0000ff00, 0x000000ff, 0}, 24},
        {PixelBitMask, {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000}, 32},
        {PixelBitMask, {0xf800, 0x07e0, 0x001f, 0}, 16},
        // 4-bit fields with gaps: four fields of 12 bits spread over 16.
        {PixelBitMask, {0xf000, 0x00f0, 0x000f, 0}, 16},
        // The span need not start at bit 0.
        {PixelBitMask, {0x0000, 0x00f0, 0x0f00, 0}, 8},
        {PixelBitMask, {0, 0, 0, 0}, 0},
    };
    for (const depth_case& c : cases) {
        EXPECT_EQ(pixel_depth_of(static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(c.format), c.masks),
                  c.depth)
            << "format " << c.format << " red " << std::hex << c.masks.RedMask;
    }
}

}  // namespace
