// Device-path node types and the vendor-defined media node, for paths
// that the stub builds itself.
#ifndef HALVO_EFI_STUB_UEFI_MEDIA_DEVICE_PATH_H
#define HALVO_EFI_STUB_UEFI_MEDIA_DEVICE_PATH_H

#include "uefi/base_types.h"
#include "uefi/device_path.h"

constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;

constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

// A media node whose meaning is defined by the owner of the GUID.
struct VENDOR_DEVICE_PATH {
    EFI_DEVICE_PATH_PROTOCOL Header;
    EFI_GUID Guid;
};

static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "vendor device path node");

#endif
