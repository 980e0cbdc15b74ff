// The structural check of every device tree that the stub is handed (the
// firmware's table, the "dtb=" files), made before anything copies or
// edits it. libfdt's header check bounds the blocks by the header's own
// offsets and sizes only; copying and editing a tree also trusts what lies
// inside them, and a tree that lies there makes libfdt read and move memory
// far outside the tree.
#ifndef HALVO_EFI_STUB_DEVICE_TREE_CHECK_H
#define HALVO_EFI_STUB_DEVICE_TREE_CHECK_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

enum tree_soundness : uint32_t {
    TREE_SOUND,
    // The bytes known to hold the tree end before its header does, or
    // before the total size that its header states.
    TREE_TRUNCATED,
    // The header, the memory-reservation map or the structure block does
    // not hold together, or a block lies off its alignment.
    TREE_MALFORMED,
};

// Checks the tree at `tree`. known_size is the number of bytes known to
// hold it, or 0 when the caller knows none (the firmware's own table),
// and the header's total size is then the only bound. A sound tree has:
// a header of version 16 or later inside known_size that libfdt accepts, a
// total size within known_size, a memory-reservation map on an 8-byte
// boundary whose terminating entry lies inside the tree, and a structure
// block on a 4-byte boundary that walks from one root node with an empty
// name (after any no-ops) to its end tag without leaving the block, every
// property inside a node, its value inside the block and its name a
// string that ends inside the strings block.
// Reads nothing outside known_size (or, without one, the total size), and
// takes time in proportion to the tree's size, whatever its lengths say.
tree_soundness check_device_tree(const void* tree, uint32_t known_size);

#pragma GCC visibility pop

#endif
