// The decompressor's side of the hand-over as host tests see it: a
// recording firmware_handover_entry that gives control back to the test by
// throwing handover_reached, and the image's unpacked-size word.
#ifndef HALVO_TESTS_EFI_BOOT_SEQUENCE_HANDOVER_RECORDER_H
#define HALVO_TESTS_EFI_BOOT_SEQUENCE_HANDOVER_RECORDER_H

#include <stdint.h>

struct handover_record {
    bool called = false;
    uint32_t kernel_destination = 0;
    const void* device_tree = nullptr;
    uint32_t tree_size = 0;
};

extern handover_record handover;

// Thrown by the recording hand-over in place of never returning.
struct handover_reached {};

// The kernel size that the image's last payload word states.
constexpr uint32_t DEFAULT_UNPACKED_SIZE = 0x00e00000;
void set_unpacked_size(uint32_t size);

#endif
