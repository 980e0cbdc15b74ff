// Publishing the display record as a UEFI configuration table, and taking
// it back when graphics setup fails or the boot does.
#ifndef HALVO_EFI_STUB_DISPLAY_TABLE_H
#define HALVO_EFI_STUB_DISPLAY_TABLE_H

#include "display_record.h"

#pragma GCC visibility push(hidden)

// A new, zero-filled record in EfiRuntimeServicesData pool, installed
// under DISPLAY_TABLE_GUID; null when the pool cannot be had or the table
// cannot be installed (the record is freed again then). Prints nothing.
display_record* create_display_table();

// Uninstalls the table and frees the record; null does nothing. When the
// firmware refuses to uninstall the table (for any reason but its being
// absent), the record stays allocated, as the table may still name it.
void remove_display_table(display_record* record);

#pragma GCC visibility pop

#endif
