// The initial RAM disk, offered by the firmware or a boot loader through
// the load file 2 protocol on a fixed vendor media device path.
#ifndef HALVO_EFI_STUB_INITRD_LOADER_H
#define HALVO_EFI_STUB_INITRD_LOADER_H

#include <stdint.h>

#include "uefi/base_types.h"
#include "uefi/loaded_image.h"
#include "uefi/media_device_path.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// 5568e427-68fc-4f3d-ac74-ca555231cc68
constexpr EFI_GUID HALVO_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// The device path that a provider of the RAM disk installs its protocol
// on: one vendor media node with HALVO_EFI_INITRD_MEDIA_GUID, then the end
// node.
struct initrd_media_device_path {
    VENDOR_DEVICE_PATH vendor;
    EFI_DEVICE_PATH_PROTOCOL end;
};

static_assert(sizeof(initrd_media_device_path) == 24, "vendor node and end node");

extern const initrd_media_device_path initrd_media_path;

// Finds the provider on initrd_media_path, asks it for the RAM disk's size,
// claims EFI_LOADER_DATA pages for it below hard_limit and lets the
// provider load it there. On success stores the address, the byte count
// that the provider reported for the load (what the kernel is told) and
// the byte count that the pages were claimed for (the announced size,
// which a short load leaves as it was: it is what releasing the pages
// takes); 0, 0 and 0 when no provider is found (EFI_NOT_FOUND from
// LocateDevicePath or HandleProtocol). Prints an information message on a
// load. On failure stores nothing and holds no pages: EFI_LOAD_ERROR for a
// size query without a size, or a load that failed, reported more bytes
// than announced or reported none, else the status of the
// firmware call that failed (the page claim included). image and
// soft_limit are not used. EFI_INVALID_PARAMETER when an out pointer is
// null. The caller owns the pages.
EFI_STATUS read_initrd_from_vendor_media(const EFI_LOADED_IMAGE_PROTOCOL* image,
                                         uint32_t* address_out, uint32_t* size_out,
                                         uint32_t soft_limit, uint32_t hard_limit,
                                         uint32_t* claimed_size_out);

#pragma GCC visibility pop

#endif
