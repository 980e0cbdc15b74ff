// libFuzzer target for the RAM-base check and the RAM end: arbitrary bytes
// behind a valid magic, with the header's total size kept within the bytes
// supplied (a boot loader's tree always lies wholly in memory); and the same
// bytes behind a core tag, read as a tag list.  Built with
// AddressSanitizer and UndefinedBehaviorSanitizer, so any read outside the
// blob, misaligned access or overflow ends the run.

#include "ram_base_check.h"
#include "ram_end.h"

#include <libfdt.h>

#include <algorithm>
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
        // RAM cannot end below the address it holds.
        if (boot_ram_end(base, tree) < base)
            std::abort();
    }
    std::free(tree);

    // As a tag list: a core tag and then the bytes, in a buffer of exactly
    // the 16 KiB that the walk may read of a list that does not end.
    constexpr size_t TAG_LIST_LIMIT_WORDS = 0x1000;
    auto* tags = static_cast<uint32_t*>(std::calloc(TAG_LIST_LIMIT_WORDS, 4));
    if (tags == nullptr)
        std::abort();
    tags[0] = 2;
    tags[1] = 0x54410001;
    const size_t tag_bytes = std::min(size, (TAG_LIST_LIMIT_WORDS - 2) * 4);
    std::memcpy(tags + 2, data, tag_bytes);
    for (uint32_t guess : guesses) {
        if (boot_ram_end(guess, tags) < guess)
            std::abort();
    }
    std::free(tags);
    return 0;
}
