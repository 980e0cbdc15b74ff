// Filling the display record from a graphics mode (see display_record.h).
#include "display_record.h"

#include "pixel_masks.h"

namespace {

// The colour fields of the two fixed 8-bit-per-colour formats.
void set_fixed_colour_fields(display_record* record, uint8_t red_shift, uint8_t blue_shift) {
    // Green and the spare byte sit at the same place in both fixed formats; only red and blue
    // trade places, so only their shifts are parameters.
    record->red_bits = 8;
    record->red_shift = red_shift;
    record->green_bits = 8;
    record->green_shift = 8;
    record->blue_bits = 8;
    record->blue_shift = blue_shift;
    record->spare_bits = 8;
    record->spare_shift = 24;
}

// The position goes to the shift field and the width to the bits field. These fields are single
// bytes, so pointers to them stay aligned even though the record is packed.
void set_mask_colour_fields(display_record* record, const EFI_PIXEL_BITMASK& masks) {
    mask_position_and_width(masks.RedMask, &record->red_shift, &record->red_bits);
    mask_position_and_width(masks.GreenMask, &record->green_shift, &record->green_bits);
    mask_position_and_width(masks.BlueMask, &record->blue_shift, &record->blue_bits);
    mask_position_and_width(masks.ReservedMask, &record->spare_shift, &record->spare_bits);
}

}  // namespace

void fill_display_record(display_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode) {
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *mode.Info;

    record->display_kind = DISPLAY_KIND_UEFI_FRAMEBUFFER;
    record->pixels_wide = static_cast<uint16_t>(info.HorizontalResolution);
    record->pixels_high = static_cast<uint16_t>(info.VerticalResolution);

    const uint64_t base = mode.FrameBufferBase;
    // A base of 0x480000000 is stored as low 0x80000000 and high 4, which sets the flag below.
    record->framebuffer_base_low = static_cast<uint32_t>(base);
    record->framebuffer_base_high = static_cast<uint32_t>(base >> 32);
    uint32_t flags = 0;
    if (record->framebuffer_base_high != 0)
        flags |= DISPLAY_FEATURE_BASE_ABOVE_4G;

    record->page_count = 1;

    // PixelInformation is defined only for PixelBitMask, so the masks are not read for other
    // formats.
    if (info.PixelFormat == PixelBitMask) {
        set_mask_colour_fields(record, info.PixelInformation);
        // Spare bits count too, as they take up room in each pixel: 5 + 6 + 5 + 0 gives 16.
        const uint32_t bits = static_cast<uint32_t>(record->red_bits) + record->green_bits +
                              record->blue_bits + record->spare_bits;
        record->bits_per_pixel = static_cast<uint16_t>(bits);
        // Bits a line, divided by 8 and cut to 16 bits; a 32-bit product
        // suffices, as the bits it loses lie above those that are kept.
        record->bytes_per_line = static_cast<uint16_t>((info.PixelsPerScanLine * bits) >> 3);
    } else {
        if (info.PixelFormat == PixelBlueGreenRedReserved8BitPerColor)
            set_fixed_colour_fields(record, 16, 0);
        else
            set_fixed_colour_fields(record, 0, 16);
        record->bits_per_pixel = 32;
        // The pitch comes from PixelsPerScanLine because a line may be padded beyond the visible
        // width; 1920 gives 7680 bytes.
        record->bytes_per_line = static_cast<uint16_t>(info.PixelsPerScanLine * 4);
    }

    // Needs bytes_per_line from either branch above. The cast keeps the product unsigned: two
    // 16-bit factors always fit 32 bits, but could overflow a signed int.
    record->framebuffer_bytes =
        static_cast<uint32_t>(record->bytes_per_line) * record->pixels_high;
    record->feature_flags = flags | DISPLAY_FEATURE_ALWAYS;
}
