// The load file 2 protocol: a provider that hands out one file (not a boot
// option) through the device path it is installed on.
#ifndef HALVO_EFI_STUB_UEFI_LOAD_FILE2_H
#define HALVO_EFI_STUB_UEFI_LOAD_FILE2_H

#include "uefi/base_types.h"
#include "uefi/device_path.h"
#include "uefi/status_codes.h"

// 4006c0c1-fcb3-403e-996d-4a6c8724e06d
constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};

struct EFI_LOAD_FILE2_PROTOCOL;

// Loads the file named by FilePath (the part of the path that follows the
// provider's own) into Buffer. With a buffer too small for it, or none,
// it answers EFI_BUFFER_TOO_SMALL and stores the file's size in
// *BufferSize; on success *BufferSize is the number of bytes loaded.
// BootPolicy must be FALSE for this protocol.
typedef EFI_STATUS (*EFI_LOAD_FILE2)(EFI_LOAD_FILE2_PROTOCOL* This,
                                     EFI_DEVICE_PATH_PROTOCOL* FilePath, BOOLEAN BootPolicy,
                                     UINTN* BufferSize, void* Buffer);

struct EFI_LOAD_FILE2_PROTOCOL {
    EFI_LOAD_FILE2 LoadFile;
};

#endif
