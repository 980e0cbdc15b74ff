// Globals of the EFI stub that are shared between its parts.
//
// The firmware loads the stub as a PE image without relocations, so it
// must never reach data through a global-offset table (whose entries
// would hold link-time addresses). Declaring the globals hidden lets the
// compiler address them relative to the program counter.
#ifndef HALVO_EFI_STUB_STUB_GLOBALS_H
#define HALVO_EFI_STUB_STUB_GLOBALS_H

#include <stdint.h>

#include "uefi/system_table.h"

#pragma GCC visibility push(hidden)

// The system table given to the firmware entry point; null until the
// entry stores it. Every firmware call of the stub goes through it.
extern EFI_SYSTEM_TABLE* firmware_root_table;

// Levelled messages whose level is below this value are shown. Starts at
// 7 (errors, warnings and information); the boot options change it.
extern int32_t log_threshold;

#pragma GCC visibility pop

#endif
