// Running the exit and reading its outcome.
#include "exit_run.h"

#include <cstring>

#include "exit_test_support.h"
#include "firmware_exit.h"

namespace {
// Lays out a memory map in the fake firmware, runs the exit once and turns what it left behind
// into values a test can compare. The map is set first; run_exit then calls the exit and, on
// success, reads the address, size and stride of the final map from the tree's /chosen. final_map
// follows those numbers back into memory, so that buffer must still be there when it is called.
const EFI_HANDLE IMAGE_HANDLE = reinterpret_cast<EFI_HANDLE>(0x1a2b3c4);
}

void use_standard_map(fake_firmware& firmware) {
    firmware.clear_memory_map();
    firmware.add_region(EfiConventionalMemory, FAKE_MEMORY_BASE, FAKE_MEMORY_SIZE / 4096);
    firmware.add_region(EfiRuntimeServicesCode, 0x40002000, 3, RUNTIME_WB);
    firmware.add_region(EfiReservedMemoryType, 0x40100000, 16, 0);
    // Region lengths are in 4 KiB pages: 512 of them from 0x40200000 end at 0x40400000.
    firmware.add_region(EfiRuntimeServicesData, 0x40200000, 512, RUNTIME_WB);
}

std::vector<EFI_MEMORY_DESCRIPTOR> descriptors_of(const uint8_t* bytes, size_t size,
                                                  size_t stride) {
    std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;
    // Steps by the stride the firmware reported, which may exceed the struct's size. A zero stride
    // would never advance, so it gives an empty list; a partial last entry is dropped, so size 100
    // with stride 48 yields two.
    for (size_t offset = 0; stride != 0 && offset + stride <= size; offset += stride) {
        EFI_MEMORY_DESCRIPTOR descriptor;
        std::memcpy(&descriptor, bytes + offset, sizeof descriptor);
        descriptors.push_back(descriptor);
    }
    return descriptors;
}

std::vector<EFI_MEMORY_DESCRIPTOR> exit_outcome::final_map() const {
    // After a failed run the stride is still 0, which makes this list empty.
    return descriptors_of(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(mmap_start)),
                          static_cast<size_t>(mmap_size), static_cast<size_t>(mmap_desc_size));
}

exit_outcome run_exit(const void* given, uint32_t given_size) {
    exit_outcome outcome;
    outcome.tree_addr = GIVEN_TREE_SENTINEL;
    outcome.status = prepare_tree_and_leave_firmware(IMAGE_HANDLE, &outcome.tree_addr, 0, 0,
                                                     "console=ttyAMA0", given, given_size);
    // A failed exit can leave the address of pages it has already freed in tree_addr, so the tree
    // is read only on success.
    if (outcome.status == EFI_SUCCESS) {
        const void* tree = outcome.tree();
        outcome.mmap_start =
            big_endian_value(read_property(tree, "/chosen", "halvo,uefi-mmap-start").value);
        outcome.mmap_size =
            big_endian_value(read_property(tree, "/chosen", "halvo,uefi-mmap-size").value);
        outcome.mmap_desc_size =
            big_endian_value(read_property(tree, "/chosen", "halvo,uefi-mmap-desc-size").value);
        outcome.mmap_desc_ver =
            big_endian_value(read_property(tree, "/chosen", "halvo,uefi-mmap-desc-ver").value);
    }
    return outcome;
}

bool printed_after_first_exit(const fake_firmware& firmware) {
    for (const fake_call& call : calls_after_first_exit(firmware)) {
        if (call.service == fake_service::OutputString) {
            return true;
        }
    }
    return false;
}
