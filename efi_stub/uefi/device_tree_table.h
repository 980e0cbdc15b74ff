// The configuration table under which UEFI firmware may publish its own
// flattened device tree.
#ifndef HALVO_EFI_STUB_UEFI_DEVICE_TREE_TABLE_H
#define HALVO_EFI_STUB_UEFI_DEVICE_TREE_TABLE_H

#include "uefi/base_types.h"

// b1b621d5-f19c-41a5-830b-d9152c69aae0
constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};

#endif
