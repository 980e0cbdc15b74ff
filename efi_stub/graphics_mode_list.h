// The printed list of a graphics device's modes ("video=efifb:list"),
// followed by a pause so that it can be read.
#ifndef HALVO_EFI_STUB_GRAPHICS_MODE_LIST_H
#define HALVO_EFI_STUB_GRAPHICS_MODE_LIST_H

#include "uefi/graphics_output.h"

#pragma GCC visibility push(hidden)

// Prints one line per mode that can be queried, marking the current mode
// and the unusable ones, then waits up to 10 seconds for a key (or stalls
// 10 seconds when no key can be read). Changes no mode.
void print_mode_list(EFI_GRAPHICS_OUTPUT_PROTOCOL* device);

#pragma GCC visibility pop

#endif
