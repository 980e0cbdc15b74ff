// The loaded image protocol: what the firmware tells a running image about
// itself, among it the load options (the command line) it was started with.
#ifndef HALVO_EFI_STUB_UEFI_LOADED_IMAGE_H
#define HALVO_EFI_STUB_UEFI_LOADED_IMAGE_H

#include "uefi/base_types.h"
#include "uefi/device_path.h"
#include "uefi/memory_types.h"

struct EFI_SYSTEM_TABLE;

// 5b1b31a1-9562-11d2-8e3f-00a0c969723b
constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct EFI_LOADED_IMAGE_PROTOCOL {
    UINT32 Revision;
    EFI_HANDLE ParentHandle;
    EFI_SYSTEM_TABLE* SystemTable;

    // Where the image was loaded from.
    EFI_HANDLE DeviceHandle;
    EFI_DEVICE_PATH_PROTOCOL* FilePath;
    void* Reserved;

    // The options the image was started with: LoadOptionsSize bytes at
    // LoadOptions, UTF-16 text for this image, not necessarily ended by a
    // 0 unit; LoadOptions may be null.
    UINT32 LoadOptionsSize;
    void* LoadOptions;

    // Where the image lies in memory.
    void* ImageBase;
    UINT64 ImageSize;
    EFI_MEMORY_TYPE ImageCodeType;
    EFI_MEMORY_TYPE ImageDataType;
    void* Unload;
};

static_assert(sizeof(void*) != 4 || offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24,
              "loaded image protocol layout");
static_assert(sizeof(void*) != 4 || offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28,
              "loaded image protocol layout");
static_assert(sizeof(void*) != 4 || offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40,
              "loaded image protocol layout");
static_assert(sizeof(void*) != 4 || sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64,
              "loaded image protocol layout");

#endif
