// The UEFI application entry point of the image, named by the PE header.
#ifndef HALVO_EFI_STUB_FIRMWARE_ENTRY_H
#define HALVO_EFI_STUB_FIRMWARE_ENTRY_H

#include "uefi/base_types.h"
#include "uefi/status_codes.h"
#include "uefi/system_table.h"

// Runs the firmware path of the boot and hands over to the decompressor;
// returns to the firmware only on a failure, with its status.
extern "C" EFI_STATUS firmware_boot_main(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);

#endif
