// The fuzzer's own mutation of the device trees that an input carries (a
// 'T' record, the bytes of an 'F' file). libFuzzer's byte-level changes
// rarely turn a property's length word into a value near 4 GiB, a tag into
// a no-op or a header field into another block's offset, and it never
// knows where those words lie; this mutation finds them with a tolerant
// walk of its own and changes them directly, to the values at which
// bounds checks tend to break. Other inputs, and half the time these
// too, get libFuzzer's own mutation.
#ifndef HALVO_TESTS_EFI_BOOT_FUZZ_TREE_MUTATOR_H
#define HALVO_TESTS_EFI_BOOT_FUZZ_TREE_MUTATOR_H

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

// Changes one to three words of the tree (or cuts it short, or inserts a
// no-op into its structure block), as `random` picks.
void mutate_tree(std::vector<uint8_t>* tree, std::minstd_rand* random);

// The whole input's mutation, as LLVMFuzzerCustomMutator: the new size,
// at most max_size, with the bytes in data.
size_t mutate_boot_input(uint8_t* data, size_t size, size_t max_size, unsigned int seed);

#endif
