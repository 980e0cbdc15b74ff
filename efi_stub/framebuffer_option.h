// The graphics option: the items of a "video=efifb:..." value, which say
// which graphics mode the display is to be left in for the kernel, or ask
// for a list of the modes.
#ifndef HALVO_EFI_STUB_FRAMEBUFFER_OPTION_H
#define HALVO_EFI_STUB_FRAMEBUFFER_OPTION_H

#include <stdint.h>

// The kinds of request; each item that is accepted writes only the fields
// that its kind uses, and the others keep what they held.
constexpr uint32_t REQUEST_KEEP_MODE = 0;      // no item accepted: the current mode stays
constexpr uint32_t REQUEST_BY_NUMBER = 1;      // "mode=N": request_kind, mode_number
constexpr uint32_t REQUEST_BY_RESOLUTION = 2;  // "WxH[-rgb|-bgr|-D]": all fields
constexpr uint32_t REQUEST_LARGEST = 3;        // "auto": request_kind only
constexpr uint32_t REQUEST_LIST_MODES = 4;     // "list": request_kind only

// pixel_format of a resolution request.
constexpr int32_t PIXEL_FORMAT_ANY = -1;
constexpr int32_t PIXEL_FORMAT_RGB = 0;  // PixelRedGreenBlueReserved8BitPerColor
constexpr int32_t PIXEL_FORMAT_BGR = 1;  // PixelBlueGreenRedReserved8BitPerColor

struct framebuffer_mode_request {
    uint32_t request_kind;
    // One word with two uses: the mode number of REQUEST_BY_NUMBER, the
    // horizontal resolution of REQUEST_BY_RESOLUTION.
    union {
        uint32_t mode_number;
        uint32_t pixel_width;
    };
    uint32_t pixel_height;
    int32_t pixel_format;
    // Bits per pixel; 0 for any depth.
    uint8_t bit_depth;
};

#pragma GCC visibility push(hidden)

// All zero at image load (REQUEST_KEEP_MODE); accumulates over every
// "video=efifb:" option of the command line.
extern framebuffer_mode_request framebuffer_request;

// Applies the comma-separated items of text, the part of one "video"
// value behind "efifb:", to framebuffer_request. Items it does not
// understand, whole or in part, are skipped and change nothing.
void parse_framebuffer_option(const char* text);

// 1 when text begins with prefix (compared case-sensitively over
// strlen(prefix) bytes, stopping at a NUL of text), else 0.
int32_t prefix_matches(const char* text, const char* prefix);

#pragma GCC visibility pop

#endif
