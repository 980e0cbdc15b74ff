// Lookup and removal of UEFI configuration tables.

#include "configuration_tables.h"

#include <string.h>

#include "stub_globals.h"
#include "uefi/boot_services.h"
#include "uefi/system_table.h"

// Lookup scans the system table's array linearly, comparing GUIDs bytewise, while removal goes
// through boot services and so must run before they are exited; both dereference
// firmware_root_table unchecked, so it must be set first.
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

bool remove_table_and_free(const EFI_GUID& guid, void* block)
{
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;
    // A null table pointer makes this call delete the GUID's entry instead of adding or replacing
    // one.
    const EFI_STATUS status = boot->InstallConfigurationTable(&guid, nullptr);
    if (status != EFI_SUCCESS && status != EFI_NOT_FOUND)
        return false;
    boot->FreePool(block);
    return true;
}
