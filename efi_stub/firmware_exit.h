// The last step of the firmware path while boot services run: build the
// kernel's device tree, leave boot services with the final memory map in
// it, and give the runtime services their virtual addresses.
#ifndef HALVO_EFI_STUB_FIRMWARE_EXIT_H
#define HALVO_EFI_STUB_FIRMWARE_EXIT_H

#include <stdint.h>

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// Takes 2 MiB of pages below 4 GiB for the new tree (their address goes to
// *tree_variable at once), fills it from given_tree (populate_new_tree,
// with the other arguments as they come), leaves boot services and, unless
// keep_physical_map is set, installs the runtime virtual map. A failed
// SetVirtualAddressMap is not a failure: the final map's runtime
// descriptors then show VirtualStart 0.
//
// EFI_SUCCESS: boot services are gone; the tree, the final map (named in
// /chosen) and the runtime copies stay allocated for the kernel. On failure
// returns the memory map's status (first reading) or EFI_LOAD_ERROR, with
// the tree's pages and the first map buffer given back; the given tree is
// never freed. Once ExitBootServices has been called
// (boot_services_exit_called) a failure prints nothing.
EFI_STATUS prepare_tree_and_leave_firmware(EFI_HANDLE image_handle, uint32_t* tree_variable,
                                           uint64_t initrd_addr, uint64_t initrd_size,
                                           const char* command_line, const void* given_tree,
                                           uint32_t given_tree_size);

#pragma GCC visibility pop

#endif
