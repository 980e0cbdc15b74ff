// The device tree that the firmware itself publishes, offered to the boot
// sequence when no tree was loaded from files.
#ifndef HALVO_EFI_STUB_FIRMWARE_DEVICE_TREE_H
#define HALVO_EFI_STUB_FIRMWARE_DEVICE_TREE_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

// The firmware's EFI_DTB_TABLE_GUID table when it holds a tree that passes
// check_device_tree (device_tree_check.h), with the header's total size
// stored through size_out; otherwise null, and size_out is not written. A
// table that fails the check is reported as a bad header and ignored; a
// missing table is not reported.
void* find_firmware_device_tree(uint32_t* size_out);

#pragma GCC visibility pop

#endif
