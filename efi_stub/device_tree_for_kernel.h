// The device tree handed to the kernel: a copy of the chosen tree (or a new
// empty one) with the firmware path's facts written into /chosen.
#ifndef HALVO_EFI_STUB_DEVICE_TREE_FOR_KERNEL_H
#define HALVO_EFI_STUB_DEVICE_TREE_FOR_KERNEL_H

#include <stdint.h>

#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// The buffer of the new tree; the tree may grow to this size while it is
// built and is packed afterwards.
constexpr uint32_t NEW_TREE_SIZE = 0x200000;

// The /chosen properties that the exit from boot services overwrites in
// place with the final memory map's values; created here at their final
// lengths and filled with all-ones bytes.
constexpr char MMAP_START_PROPERTY[] = "halvo,uefi-mmap-start";
constexpr char MMAP_SIZE_PROPERTY[] = "halvo,uefi-mmap-size";
constexpr char MMAP_DESC_SIZE_PROPERTY[] = "halvo,uefi-mmap-desc-size";
constexpr char MMAP_DESC_VER_PROPERTY[] = "halvo,uefi-mmap-desc-ver";

// Fills the NEW_TREE_SIZE bytes at new_tree: given_tree (only read), once
// it passes check_device_tree (device_tree_check.h), opened into it with
// its structure block made to begin at its root node, or,
// when given_tree is null, an empty tree whose root has "#address-cells"
// and "#size-cells" of 2. Every memory-reservation entry is removed;
// /chosen is found or added and receives "bootargs" (when command_line is
// neither null nor empty), the initial RAM disk's range (when initrd_size
// is not 0), the system table's address and the four memory-map
// placeholders; then the tree is packed. given_tree_size is the
// size the caller knows for the given tree, or 0 when it knows none.
// Returns EFI_SUCCESS, or EFI_LOAD_ERROR after printing why.
EFI_STATUS populate_new_tree(void* new_tree, const void* given_tree, uint32_t given_tree_size,
                             const char* command_line, uint64_t initrd_addr,
                             uint64_t initrd_size);

#pragma GCC visibility pop

#endif
