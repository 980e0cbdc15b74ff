// The vendor GUID of the variables that UEFI itself defines
// ("SecureBoot", "SetupMode" and the like).
#ifndef HALVO_EFI_STUB_UEFI_GLOBAL_VARIABLES_H
#define HALVO_EFI_STUB_UEFI_GLOBAL_VARIABLES_H

#include "uefi/base_types.h"

// 8be4df61-93ca-11d2-aa0d-00e098032b8c
constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

#endif
