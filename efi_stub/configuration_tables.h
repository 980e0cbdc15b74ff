// Lookup of UEFI configuration tables, the firmware's list of
// (GUID, table) pairs in the system table.
#ifndef HALVO_EFI_STUB_CONFIGURATION_TABLES_H
#define HALVO_EFI_STUB_CONFIGURATION_TABLES_H

#include "uefi/base_types.h"

// The VendorTable of the first configuration-table entry whose VendorGuid
// equals guid, or null when there is none.
void* lookup_configuration_table(EFI_GUID guid);

// Whether two GUIDs are the same 16 bytes.
bool guids_equal(const EFI_GUID& left, const EFI_GUID& right);

#endif
