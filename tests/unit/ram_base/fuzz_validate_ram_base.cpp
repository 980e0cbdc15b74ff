// libFuzzer target for the RAM-base check: arbitrary bytes behind a valid
// magic, with the header's total size kept within the bytes supplied (a
// boot loader's tree always lies wholly in memory).  Built with
// AddressSanitizer and UndefinedBehaviorSanitizer, so any read outside the
// blob, misaligned access or overflow ends the run.

#include "ram_base_check.h"

#include <libfdt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Guesses inside and outside the usual ranges, so both the "contains the
// guess" and the "lowest base" paths are taken.
const uint32_t guesses[] = {0x00000000, 0x40000000, 0x80000000, 0xf8000000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never smaller than a header: the check reads the header of whatever
    // carries the magic.
    const size_t tree_size = size < sizeof(fdt_header) ? sizeof(fdt_header) : size;
    // malloc gives 8-byte alignment here, and the exact size lets
    // AddressSanitizer see a read one byte past the blob.
    auto* tree = static_cast<uint8_t*>(std::malloc(tree_size));
    if (tree == nullptr || (reinterpret_cast<uintptr_t>(tree) & 7) != 0)
        std::abort();
    std::memset(tree, 0, tree_size);
    std::memcpy(tree, data, size);

    auto* header = reinterpret_cast<fdt_header*>(tree);
    header->magic = cpu_to_fdt32(FDT_MAGIC);
    if (fdt32_to_cpu(header->totalsize) > tree_size)
        header->totalsize = cpu_to_fdt32(static_cast<uint32_t>(tree_size));

    for (uint32_t guess : guesses) {
        const uint32_t base = validate_ram_base(guess, tree);
        // Either the guess stands or a tree's lowest base, on 2 MiB.
        if (base != guess && (base & 0x1fffff) != 0)
            std::abort();
    }
    std::free(tree);
    return 0;
}
