// The generic node header of a UEFI device path. A device path is a run
// of such nodes, each Length bytes long (Length is little-endian and not
// necessarily aligned, hence the two bytes), ended by an end node.
#ifndef HALVO_EFI_STUB_UEFI_DEVICE_PATH_H
#define HALVO_EFI_STUB_UEFI_DEVICE_PATH_H

#include "uefi/base_types.h"

struct EFI_DEVICE_PATH_PROTOCOL {
    UINT8 Type;
    UINT8 SubType;
    UINT8 Length[2];
};

static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header");

#endif
