// The display record's configuration table (see display_table.h).
#include "display_table.h"

#include <string.h>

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
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;
    // EFI_NOT_FOUND means the table is gone already, so the record is
    // free to go. Any other failure may leave the table installed: the
    // record is kept then, since freeing it would leave the kernel a table
    // that points into reused pool.
    const EFI_STATUS status = boot->InstallConfigurationTable(&DISPLAY_TABLE_GUID, nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND)
        boot->FreePool(record);
}
