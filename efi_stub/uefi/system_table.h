// The system table that the firmware hands to the image's entry point, and
// the configuration-table entries it points to.
#ifndef HALVO_EFI_STUB_UEFI_SYSTEM_TABLE_H
#define HALVO_EFI_STUB_UEFI_SYSTEM_TABLE_H

#include "uefi/base_types.h"
#include "uefi/boot_services.h"
#include "uefi/runtime_services.h"
#include "uefi/table_header.h"
#include "uefi/text_protocols.h"

// "IBI SYST" read as a little-endian 64-bit word.
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;

// One element of the array at ConfigurationTable; VendorGuid tells what VendorTable points to, so
// match the GUID before casting the pointer.
struct EFI_CONFIGURATION_TABLE {
    EFI_GUID VendorGuid;
    void* VendorTable;
};

// The firmware fills this record, so the order and width of the fields are fixed; a field added or
// moved shifts each one after it.
struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    CHAR16* FirmwareVendor;
    UINT32 FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
    EFI_HANDLE ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
    EFI_HANDLE StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
    EFI_RUNTIME_SERVICES* RuntimeServices;
    // Not to be called once ExitBootServices has succeeded.
    EFI_BOOT_SERVICES* BootServices;
    // Counts entries, not bytes; it bounds a walk through ConfigurationTable.
    UINTN NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

// With 4-byte pointers, 16 bytes of GUID and the pointer give 20; with other pointer sizes the
// check passes unevaluated.
static_assert(sizeof(void*) != 4 || sizeof(EFI_CONFIGURATION_TABLE) == 20,
              "configuration table entry layout");
// 24 bytes of header, then three 4-byte fields: 24 + 12 = 36.
static_assert(sizeof(void*) != 4 || offsetof(EFI_SYSTEM_TABLE, ConIn) == 36,
              "system table layout");
static_assert(sizeof(void*) != 4 || offsetof(EFI_SYSTEM_TABLE, ConOut) == 44,
              "system table layout");
static_assert(sizeof(void*) != 4 || offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56,
              "system table layout");
static_assert(sizeof(void*) != 4 || offsetof(EFI_SYSTEM_TABLE, BootServices) == 60,
              "system table layout");
static_assert(sizeof(void*) != 4 || offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68,
              "system table layout");

#endif
