#include "handover_recorder.h"

#include "firmware_handover.h"

handover_record handover;

// The entry reads this as a read-only word of the image; here a test
// chooses its value before the run.
extern "C" {
uint8_t unpacked_size_word[4] = {0x00, 0x00, 0xe0, 0x00};
}

void set_unpacked_size(uint32_t size) {
    for (int i = 0; i < 4; ++i)
        unpacked_size_word[i] = static_cast<uint8_t>(size >> (8 * i));
}

void firmware_handover_entry(uint32_t kernel_destination, const void* device_tree,
                             uint32_t tree_size) {
    handover.called = true;
    handover.kernel_destination = kernel_destination;
    handover.device_tree = device_tree;
    handover.tree_size = tree_size;
    throw handover_reached{};
}
