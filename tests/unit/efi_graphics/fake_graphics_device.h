// A fake graphics output device for host tests: a list of modes, a current
// mode with its Info and framebuffer base, and a record of what the stub
// asked of it. QueryMode hands out pool buffers from the fake firmware, so
// a buffer the stub does not free shows among its live allocations.
#ifndef HALVO_TESTS_EFI_GRAPHICS_FAKE_GRAPHICS_DEVICE_H
#define HALVO_TESTS_EFI_GRAPHICS_FAKE_GRAPHICS_DEVICE_H

#include <stdint.h>

#include <memory>
#include <set>
#include <vector>

#include "uefi/graphics_output.h"

struct fake_mode {
    uint32_t width;
    uint32_t height;
    uint32_t format;  // a PixelFormat value; any word, valid or not
    EFI_PIXEL_BITMASK masks;
    uint32_t pixels_per_line;  // 0: the width
};

// Shorthands for common modes.
fake_mode rgb_mode(uint32_t width, uint32_t height);
fake_mode bgr_mode(uint32_t width, uint32_t height);
fake_mode mask_mode(uint32_t width, uint32_t height, uint32_t red, uint32_t green, uint32_t blue,
                    uint32_t reserved = 0);
fake_mode blt_mode(uint32_t width, uint32_t height);

struct fake_graphics_device {
    // First member, so that the protocol pointer the stub passes back as
    // This leads to the whole record.
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current_info;
    std::vector<fake_mode> modes;

    // Mode numbers that QueryMode fails for.
    std::set<uint32_t> failing_queries;
    // SetMode's answer; on failure the device switches to fallback_mode
    // when that is set (a device left in some other mode), else stays.
    EFI_STATUS set_mode_status = EFI_SUCCESS;
    int64_t fallback_mode = -1;

    std::vector<uint32_t> queried;
    std::vector<uint32_t> set_calls;
};

// A device with these modes, in mode current, its framebuffer at base.
std::unique_ptr<fake_graphics_device> make_graphics_device(const std::vector<fake_mode>& modes,
                                                           uint32_t current,
                                                           uint64_t base = 0x80000000);

// Makes number the current mode as the firmware would (Mode, Info).
void switch_fake_mode(fake_graphics_device* device, uint32_t number);

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_of(const fake_mode& mode);

#endif
