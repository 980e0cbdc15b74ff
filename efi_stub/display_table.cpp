// The display record's configuration table (see display_table.h).
#include "display_table.h"

#include <string.h>

#include "configuration_tables.h"
#include "stub_globals.h"

display_record* create_display_table() {
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;
    void* memory = nullptr;
    // Runtime-services data: the kernel reads the record after boot
    // services are gone, so the pool must survive ExitBootServices.
    if (boot->AllocatePool(EfiRuntimeServicesData, sizeof(display_record), &memory) !=
        EFI_SUCCESS)
        return nullptr;
    memset(memory, 0, sizeof(display_record));
    if (boot->InstallConfigurationTable(&DISPLAY_TABLE_GUID, memory) != EFI_SUCCESS) {
        boot->FreePool(memory);
        return nullptr;
    }
    return static_cast<display_record*>(memory);
}

void remove_display_table(display_record* record) {
    if (record == nullptr)
        return;
    remove_table_and_free(DISPLAY_TABLE_GUID, record);
}
