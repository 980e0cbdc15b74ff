// One run of prepare_tree_and_leave_firmware over the fake firmware, and
// what a test reads from its outcome.
#ifndef HALVO_TESTS_EFI_EXIT_EXIT_RUN_H
#define HALVO_TESTS_EFI_EXIT_EXIT_RUN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "fake_firmware.h"

constexpr uint64_t RUNTIME_WB = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;
constexpr uint32_t GIVEN_TREE_SENTINEL = 0x5e5e0000;

// A map of the fake's window as conventional memory plus two runtime
// regions and a reserved one, all outside the window.
void use_standard_map(fake_firmware& firmware);

struct exit_outcome {
    EFI_STATUS status = 0;
    uint32_t tree_addr = 0;
    // From the tree's /chosen, once the exit has written it.
    uint64_t mmap_start = 0;
    uint64_t mmap_size = 0;
    uint64_t mmap_desc_size = 0;
    uint64_t mmap_desc_ver = 0;

    const void* tree() const { return reinterpret_cast<const void*>(uintptr_t{tree_addr}); }
    // The final map as /chosen names it.
    std::vector<EFI_MEMORY_DESCRIPTOR> final_map() const;
};

// Runs the exit with a generated tree (or `given`) and the command line
// "console=ttyAMA0"; tree_addr starts as GIVEN_TREE_SENTINEL.
exit_outcome run_exit(const void* given = nullptr, uint32_t given_size = 0);

// The descriptors of a byte copy of a map with the given stride.
std::vector<EFI_MEMORY_DESCRIPTOR> descriptors_of(const uint8_t* bytes, size_t size,
                                                  size_t stride);

// Whether any console output was logged after the first ExitBootServices.
bool printed_after_first_exit(const fake_firmware& firmware);

#endif
