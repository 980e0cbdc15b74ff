// The header that begins each of the firmware's service tables.
#ifndef HALVO_EFI_STUB_UEFI_TABLE_HEADER_H
#define HALVO_EFI_STUB_UEFI_TABLE_HEADER_H

#include "uefi/base_types.h"

struct EFI_TABLE_HEADER {
    UINT64 Signature;
    UINT32 Revision;
    UINT32 HeaderSize;
    UINT32 CRC32;
    UINT32 Reserved;
};

static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");

#endif
