// The graphics output protocol: a display device's list of modes, the
// current mode with its linear framebuffer, and the services that query
// and change the mode. Block transfer (Blt) is not used by the stub.
#ifndef HALVO_EFI_STUB_UEFI_GRAPHICS_OUTPUT_H
#define HALVO_EFI_STUB_UEFI_GRAPHICS_OUTPUT_H

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

// How the bytes of one pixel are laid out. The firmware passes the value
// as a 32-bit word; the fixed underlying type keeps it that wide, and also
// lets code see values beyond PixelFormatMax that a firmware may report.
enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
    PixelRedGreenBlueReserved8BitPerColor,
    PixelBlueGreenRedReserved8BitPerColor,
    PixelBitMask,
    PixelBltOnly,
    PixelFormatMax
};

// The bits of a pixel that each colour occupies, for PixelBitMask modes.
struct EFI_PIXEL_BITMASK {
    UINT32 RedMask;
    UINT32 GreenMask;
    UINT32 BlueMask;
    UINT32 ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
    UINT32 Version;
    UINT32 HorizontalResolution;
    UINT32 VerticalResolution;
    EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
    EFI_PIXEL_BITMASK PixelInformation;
    // Pixels from the start of one line to the next; at least
    // HorizontalResolution.
    UINT32 PixelsPerScanLine;
};

// The device's mode state, owned by the firmware. Info describes the
// current mode and changes with SetMode.
struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
    UINT32 MaxMode;  // modes are numbered 0 to MaxMode - 1
    UINT32 Mode;     // the current mode
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
    UINTN SizeOfInfo;
    EFI_PHYSICAL_ADDRESS FrameBufferBase;
    UINTN FrameBufferSize;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

// Hands back a pool buffer with the information of one mode; the caller
// frees it with FreePool.
typedef EFI_STATUS (*EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(
    EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
typedef EFI_STATUS (*EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                            UINT32 ModeNumber);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
    EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
    void* Blt;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};

static_assert(sizeof(EFI_GRAPHICS_PIXEL_FORMAT) == 4, "pixel format is a 32-bit word");
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36, "mode information layout");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32,
              "mode information layout");
static_assert(sizeof(void*) != 4 ||
                  offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16,
              "FrameBufferBase is 8-byte aligned");
static_assert(sizeof(void*) != 4 || sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 32,
              "graphics mode record layout");
static_assert(sizeof(void*) != 4 || offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 12,
              "graphics output protocol layout");

#endif
