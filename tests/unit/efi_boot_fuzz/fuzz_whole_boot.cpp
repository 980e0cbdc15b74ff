// libFuzzer target: one whole firmware boot per input. The input describes
// the firmware (see boot_input.h), and the fuzzer's own mutation changes
// the words of its device trees directly (tree_mutator.h); the stub's
// entry runs over it to the hand-over or back to the firmware, and the run
// is then judged (boot_checks.h). AddressSanitizer and
// UndefinedBehaviorSanitizer watch the run itself.
#include <cstddef>
#include <cstdint>

#include "boot_checks.h"
#include "boot_input.h"
#include "firmware_entry.h"
#include "fuzz_world.h"
#include "handover_recorder.h"
#include "tree_mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot_input input;
    decode_boot_input(data, size, &input);
    fuzz_world world;
    build_fuzz_world(input, &world);

    boot_outcome outcome{false, EFI_SUCCESS};
    try {
        outcome.status = firmware_boot_main(world.image_handle, world.firmware->system_table());
    } catch (const handover_reached&) {
        outcome.handed_over = true;
    }
    check_boot(world, outcome);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
    return mutate_boot_input(data, size, max_size, seed);
}
