// Filling the display record from a graphics mode. The record is read back
// through its byte offsets, as the kernel reads it, not through the
// structure that wrote it.
#include "display_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_graphics_device.h"

namespace {

struct raw_record {
    uint8_t bytes[64];

    uint8_t u8(size_t offset) const { return bytes[offset]; }
    uint16_t u16(size_t offset) const {
        return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
    uint32_t u32(size_t offset) const {
        return static_cast<uint32_t>(u16(offset)) | (static_cast<uint32_t>(u16(offset + 2)) << 16);
    }
};

// Fills a zeroed record from one mode with the framebuffer at base.
raw_record filled_from(const fake_mode& mode, uint64_t base = 0x80000000) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = info_of(mode);
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE device_mode{};
    device_mode.MaxMode = 1;
    device_mode.Mode = 0;
    device_mode.Info = &info;
    device_mode.SizeOfInfo = sizeof info;
    device_mode.FrameBufferBase = base;
    display_record record;
    std::memset(&record, 0, sizeof record);
    fill_display_record(&record, device_mode);
    raw_record raw;
    std::memcpy(raw.bytes, &record, sizeof raw.bytes);
    return raw;
}

// The colour fields at 0x26..0x2d: width and position of red, green, blue
// and reserved.
struct colour_layout {
    uint8_t fields[8];
};

struct record_case {
    const char* name;
    fake_mode mode;
    uint16_t bits_per_pixel;
    uint16_t bytes_per_line;
    colour_layout colours;
};

TEST(FillDisplayRecord, ColourFieldsDepthAndLineLengthByFormat) {
    fake_mode wide_rgb = rgb_mode(1024, 768);
    wide_rgb.pixels_per_line = 1056;
    fake_mode wide_565 = mask_mode(800, 600, 0xf800, 0x07e0, 0x001f);
    wide_565.pixels_per_line = 832;
    fake_mode rgb24 = mask_mode(1280, 1024, 0x00ff0000, 0x0000ff00, 0x000000ff);
    // 24-bit pixels over 3 pixels a line: 9 bytes exactly; over 5 pixels
    // 15 bytes, and 12-bit pixels over 3 pixels 4.5 bytes, rounded down.
    fake_mode odd24 = mask_mode(5, 2, 0x00ff0000, 0x0000ff00, 0x000000ff);
    fake_mode odd12 = mask_mode(3, 2, 0xf000, 0x00f0, 0x000f);
    const record_case cases[] = {
        {"rgb", wide_rgb, 32, 1056 * 4, {{8, 0, 8, 8, 8, 16, 8, 24}}},
        {"bgr", bgr_mode(640, 480), 32, 640 * 4, {{8, 16, 8, 8, 8, 0, 8, 24}}},
        {"565", wide_565, 16, 832 * 2, {{5, 11, 6, 5, 5, 0, 0, 0}}},
        {"rgb24 masks", rgb24, 24, 1280 * 3, {{8, 16, 8, 8, 8, 0, 0, 0}}},
        {"24 bits, 5 a line", odd24, 24, 15, {{8, 16, 8, 8, 8, 0, 0, 0}}},
        // Gaps between the fields: the record gives the sum of the widths
        // (12), not the 16-bit span used for matching.
        {"gapped 4-bit fields", odd12, 12, 4, {{4, 12, 4, 4, 4, 0, 0, 0}}},
        {"reserved field too", mask_mode(4, 4, 0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000),
         32, 16, {{10, 20, 10, 10, 10, 0, 2, 30}}},
    };
    for (const record_case& c : cases) {
        SCOPED_TRACE(c.name);
        const raw_record record = filled_from(c.mode);
        EXPECT_EQ(record.u8(0x0f), DISPLAY_KIND_UEFI_FRAMEBUFFER);
        EXPECT_EQ(record.u16(0x12), c.mode.width);
        EXPECT_EQ(record.u16(0x14), c.mode.height);
        EXPECT_EQ(record.u16(0x16), c.bits_per_pixel);
        EXPECT_EQ(record.u16(0x24), c.bytes_per_line);
        EXPECT_EQ(record.u32(0x1c), static_cast<uint32_t>(c.bytes_per_line) * c.mode.height);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(record.u8(0x26 + i), c.colours.fields[i]) << "colour byte " << i;
        EXPECT_EQ(record.u16(0x32), 1u) << "page count";
    }
}

TEST(FillDisplayRecord, FramebufferBaseIsSplitAndFlagsTellAnAddressAbove4G) {
    struct base_case {
        uint64_t base;
        uint32_t low;
        uint32_t high;
        uint32_t flags;
    };
    const base_case cases[] = {
        {0x00000000'80000000ull, 0x80000000, 0, 1},
        {0x00000000'ffffffffull, 0xffffffff, 0, 1},
        {0x00000001'00000000ull, 0, 1, 3},
        {0x00000080'40001000ull, 0x40001000, 0x80, 3},
    };
    for (const base_case& c : cases) {
        const raw_record record = filled_from(rgb_mode(800, 600), c.base);
        EXPECT_EQ(record.u32(0x18), c.low) << std::hex << c.base;
        EXPECT_EQ(record.u32(0x3a), c.high) << std::hex << c.base;
        EXPECT_EQ(record.u32(0x36), c.flags) << std::hex << c.base;
    }
}

TEST(FillDisplayRecord, SizesTooWideForTheirFieldsKeepTheirLow16Bits) {
    // 16384 pixels of 4 bytes are 65536 bytes a line: the field holds 0,
    // and so does the framebuffer size computed from it.
    fake_mode long_lines = rgb_mode(16384, 8);
    const raw_record record = filled_from(long_lines);
    EXPECT_EQ(record.u16(0x24), 0u);
    EXPECT_EQ(record.u32(0x1c), 0u);

    // Resolutions are cut to 16 bits, and the size uses the cut height.
    fake_mode huge = rgb_mode(0x10002, 0x10003);
    huge.pixels_per_line = 100;
    const raw_record cut = filled_from(huge);
    EXPECT_EQ(cut.u16(0x12), 2u);
    EXPECT_EQ(cut.u16(0x14), 3u);
    EXPECT_EQ(cut.u32(0x1c), 400u * 3);
}

}  // namespace
