// The display record: the description of the firmware's linear
// framebuffer that the stub leaves for the kernel as a configuration
// table, and how it is filled from a graphics device's current mode.
#ifndef HALVO_EFI_STUB_DISPLAY_RECORD_H
#define HALVO_EFI_STUB_DISPLAY_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "uefi/graphics_output.h"

// The configuration table under which the record is published.
constexpr EFI_GUID DISPLAY_TABLE_GUID = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

constexpr uint8_t DISPLAY_KIND_UEFI_FRAMEBUFFER = 0x70;

// feature_flags bits.
constexpr uint32_t DISPLAY_FEATURE_ALWAYS = 1;          // set in every filled record
constexpr uint32_t DISPLAY_FEATURE_BASE_ABOVE_4G = 2;   // framebuffer_base_high is not 0

// 64 bytes, little-endian, packed: feature_flags and framebuffer_base_high
// lie on 2-byte boundaries only, where the kernel expects them. The record
// is zero-filled when created, so every reserved byte reads 0.
struct __attribute__((packed)) display_record {
    uint8_t reserved_00[15];
    uint8_t display_kind;
    uint8_t reserved_10[2];
    uint16_t pixels_wide;
    uint16_t pixels_high;
    uint16_t bits_per_pixel;
    uint32_t framebuffer_base_low;
    uint32_t framebuffer_bytes;
    uint8_t reserved_20[4];
    uint16_t bytes_per_line;
    uint8_t red_bits;
    uint8_t red_shift;
    uint8_t green_bits;
    uint8_t green_shift;
    uint8_t blue_bits;
    uint8_t blue_shift;
    uint8_t spare_bits;
    uint8_t spare_shift;
    uint8_t reserved_2e[4];
    uint16_t page_count;
    uint8_t reserved_34[2];
    uint32_t feature_flags;
    uint32_t framebuffer_base_high;
    uint8_t reserved_3e[2];
};

static_assert(sizeof(display_record) == 64, "display record is 64 bytes");
static_assert(offsetof(display_record, display_kind) == 0x0f, "display record layout");
static_assert(offsetof(display_record, pixels_wide) == 0x12, "display record layout");
static_assert(offsetof(display_record, framebuffer_base_low) == 0x18, "display record layout");
static_assert(offsetof(display_record, bytes_per_line) == 0x24, "display record layout");
static_assert(offsetof(display_record, spare_shift) == 0x2d, "display record layout");
static_assert(offsetof(display_record, page_count) == 0x32, "display record layout");
static_assert(offsetof(display_record, feature_flags) == 0x36, "display record layout");
static_assert(offsetof(display_record, framebuffer_base_high) == 0x3a, "display record layout");

#pragma GCC visibility push(hidden)

// Writes the framebuffer fields of a zero-filled record from mode (the
// device's Mode with its Info, which must not be null); reserved bytes are
// left as they are. Sizes that do not fit their 16-bit fields keep their
// low 16 bits.
void fill_display_record(display_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode);

#pragma GCC visibility pop

#endif
