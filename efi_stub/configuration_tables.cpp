// Lookup of UEFI configuration tables.

#include "configuration_tables.h"

#include <string.h>

#include "stub_globals.h"
#include "uefi/system_table.h"

bool guids_equal(const EFI_GUID& left, const EFI_GUID& right)
{
    return memcmp(&left, &right, sizeof(EFI_GUID)) == 0;
}

void* lookup_configuration_table(EFI_GUID guid)
{
    const EFI_SYSTEM_TABLE* system = firmware_root_table;
    for (UINTN i = 0; i < system->NumberOfTableEntries; ++i) {
        const EFI_CONFIGURATION_TABLE& entry = system->ConfigurationTable[i];
        if (guids_equal(entry.VendorGuid, guid))
            return entry.VendorTable;
    }
    return nullptr;
}
