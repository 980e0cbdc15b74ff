// Checks of the kernel's device tree, made with libfdt's readers.
//
// The fetched libfdt declares fdt_check_full but does not ship it, so
// full_tree_check makes the same checks here: the header and its blocks
// inside the buffer, a memory-reservation map that ends inside the tree,
// and a structure block that walks tag by tag from one root node to the
// end tag, with every property inside a node and named by a string inside
// the strings block.
//
// tree_outline lists a tree's structure outside /chosen, so that the
// kernel's tree can be compared with the tree it was copied from.
#ifndef HALVO_TESTS_EFI_BOOT_FUZZ_TREE_CHECKS_H
#define HALVO_TESTS_EFI_BOOT_FUZZ_TREE_CHECKS_H

#include <stddef.h>

#include <string>
#include <vector>

// 0, or the libfdt error that the first broken rule gives.
int full_tree_check(const void* tree, size_t buffer_size);

// One entry per node start ("{" and the name), property ("=", the name,
// the value) and node end ("}"), in structure order, leaving out the
// subtrees of the root's "chosen" nodes. False when the tree cannot be
// walked (known_size bounds the bytes that may be read).
bool tree_outline(const void* tree, size_t known_size, std::vector<std::string>* outline);

// Whether this is the outline of a tree that the stub generates when it
// is given none: a root with only two-cell "#address-cells" and
// "#size-cells".
bool is_generated_tree_outline(const std::vector<std::string>& outline);

#endif
