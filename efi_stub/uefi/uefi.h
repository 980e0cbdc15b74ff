// The EFI stub's definitions of the UEFI platform interface, all in one
// include. Each concern has its own header below; code that needs more of
// the interface adds to these headers or places a new one here.
#ifndef HALVO_EFI_STUB_UEFI_UEFI_H
#define HALVO_EFI_STUB_UEFI_UEFI_H

#include "uefi/base_types.h"
#include "uefi/boot_services.h"
#include "uefi/device_path.h"
#include "uefi/memory_types.h"
#include "uefi/runtime_services.h"
#include "uefi/status_codes.h"
#include "uefi/system_table.h"
#include "uefi/table_header.h"
#include "uefi/text_protocols.h"

#endif
