// Lookup and removal of UEFI configuration tables, the firmware's list of
// (GUID, table) pairs in the system table.
#ifndef HALVO_EFI_STUB_CONFIGURATION_TABLES_H
#define HALVO_EFI_STUB_CONFIGURATION_TABLES_H

#include "uefi/base_types.h"

// The VendorTable of the first configuration-table entry whose VendorGuid
// equals guid, or null when there is none.
void* lookup_configuration_table(EFI_GUID guid);

// Uninstalls the configuration table under guid and frees its pool block,
// but only once the table is known to be gone: the removal succeeded, or
// there was nothing to remove (EFI_NOT_FOUND). On any other answer the
// firmware may still hold the table, and the block is kept, so that no
// installed table points into freed pool. Returns whether it was freed.
bool remove_table_and_free(const EFI_GUID& guid, void* block);

// Whether two GUIDs are the same 16 bytes.
bool guids_equal(const EFI_GUID& left, const EFI_GUID& right);

#endif
