// RAM-base check of the bare-metal path.
//
// The start-up code guesses the RAM base by rounding its running address
// down to 128 MiB.  When the boot loader passed a device tree, its memory
// nodes confirm the guess (it lies in one of their ranges) or replace it
// with the lowest memory base, rounded up to 2 MiB.  Any tree that cannot
// be used gives the guess back unchanged; nothing here halts or reports.
// The same memory ranges also tell where the RAM above the base ends.
//
// This runs before the global-offset table is fixed up and before the
// zero-initialised area is cleared, so neither this file nor the libfdt and
// string functions it reaches may use global data: only the arguments, the
// stack and read-only data reached relative to the program counter.
// tools/check-relocations walks the calls from validate_ram_base and
// boot_ram_end and refuses a link that breaks this.

#include "ram_base_check.h"

#include "memory_ranges.h"

#include <libfdt.h>
#include <stdint.h>
#include <string.h>

namespace {

constexpr uint32_t MAX_CELL_COUNT = 2;
constexpr uint32_t RAM_BASE_ALIGNMENT = 0x200000;
// No entry seen yet.  A base of exactly 0xffffffff looks the same, and so
// also gives the guess.
constexpr uint32_t NO_MEMORY_BASE = 0xffffffff;

// "memory" with its terminator.
constexpr char MEMORY_DEVICE_TYPE[] = "memory";

// Checks the four magic bytes one at a time, so that a pointer at any
// alignment can be looked at: a word load from an unaligned address faults
// on ARMv7 with the MMU off and gives a rotated value on older cores.
bool has_tree_magic(const void* tree)
{
    auto* bytes = static_cast<const uint8_t*>(tree);
    return bytes[0] == 0xd0 && bytes[1] == 0x0d && bytes[2] == 0xfe && bytes[3] == 0xed;
}

// libfdt steps from each tag to the next by the lengths stored in the tree
// and does not check that the step goes forward: a property whose stored
// length is -12 or less sends the step back to the same tag or before it,
// and every later walk of libfdt over that stretch (property lookups, the
// node walk) then runs for ever.  One pass along the tag chain from the
// start of the structure block, through libfdt itself, finds such a tree
// before anything else walks it.  The chain ends at FDT_END, which libfdt
// also gives for a tag it cannot read; every walk stops there.
bool tags_move_forward(const void* tree)
{
    int offset = 0;
    for (;;) {
        int next = 0;
        if (fdt_next_tag(tree, offset, &next) == FDT_END)
            return true;
        if (next <= offset)
            return false;
        offset = next;
    }
}

bool is_memory_node(const void* tree, int node)
{
    int length = 0;
    auto* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", &length));
    // strcmp only when the value is long enough to hold "memory" and its
    // terminator: strcmp then stops inside the value.  A shorter value cannot
    // be "memory" with its terminator, and comparing it would read past the
    // property, at the end of a corrupt tree past the tree itself.
    return type != nullptr && length >= static_cast<int>(sizeof MEMORY_DEVICE_TYPE) &&
           strcmp(type, MEMORY_DEVICE_TYPE) == 0;
}

// Reads one entry of address_cells + size_cells cells, with fdt32_ld (byte
// by byte, right at any alignment, although the checks in
// start_tree_memory_walk already keep values on 4-byte boundaries).  Returns
// false for an entry that neither counts nor can contain the guess: a high
// address cell that is not 0, or a size of 0.
bool read_memory_range(const fdt32_t* cells, uint32_t address_cells, uint32_t size_cells,
                       memory_range* range)
{
    if (address_cells == 2 && fdt32_ld(&cells[0]) != 0)
        return false;
    range->base = fdt32_ld(&cells[address_cells - 1]);
    const fdt32_t* size = cells + address_cells;
    range->size = fdt32_ld(&size[0]);
    if (size_cells == 2)
        range->size = (range->size << 32) | fdt32_ld(&size[1]);
    // A range that reaches past 4 GiB is cut there: nothing above lies
    // below 4 GiB, and the cut keeps base + size from wrapping in 64 bits.
    const uint64_t to_4gib = (uint64_t{1} << 32) - range->base;
    if (range->size > to_4gib)
        range->size = to_4gib;
    return range->size != 0;
}

// The memory ranges of a tree, node by node in document order: each memory
// node's "halvo,usable-memory" when it has one, else its "reg".
struct tree_memory_walk {
    const void* tree;
    uint32_t address_cells;
    uint32_t size_cells;
    int next_node;           // the node to look at next; negative at the end
    const fdt32_t* cells;    // the next entry of the node being read
    uint32_t cells_left;
};

// Opens the walk at the root of a usable tree; false for a tree that
// cannot be used (see validate_ram_base).
bool start_tree_memory_walk(const void* tree, tree_memory_walk* walk)
{
    if (tree == nullptr || !has_tree_magic(tree))
        return false;
    // libfdt follows offsets taken from the header, so a tree whose header
    // does not hold together could send the reads anywhere: such a tree is
    // not used.  This also refuses a tree that is not on an 8-byte boundary,
    // as libfdt reads nothing else from such a tree.  Copying it to an
    // aligned place would need memory before RAM is known, so a misaligned
    // tree gives the guess like any other tree that cannot be used.
    if (fdt_check_header(tree) != 0)
        return false;
    // libfdt loads the structure block's tags as whole words and checks its
    // bounds but not its alignment.  A tree whose structure block is not on
    // a 4-byte boundary (which no valid tree has) would make those loads
    // fault on ARMv7 with the MMU off, and read rotated words on older
    // cores, so it is not used either.
    if ((fdt_off_dt_struct(tree) & 3) != 0)
        return false;
    if (!tags_move_forward(tree))
        return false;

    walk->tree = tree;
    walk->address_cells = root_cell_count(tree, "#address-cells");
    walk->size_cells = root_cell_count(tree, "#size-cells");
    // Only 1 and 2 cells are understood.  A count of 0 leaves an entry
    // without a base or without a size (with both 0 the entries would have
    // no cells at all), so such a tree is treated as unusable as well.
    if (walk->address_cells == 0 || walk->address_cells > MAX_CELL_COUNT || walk->size_cells == 0 ||
        walk->size_cells > MAX_CELL_COUNT)
        return false;
    walk->next_node = fdt_next_node(tree, -1, nullptr);
    walk->cells = nullptr;
    walk->cells_left = 0;
    return walk->next_node >= 0;
}

// The next range that counts (see read_memory_range); false once every
// memory node has been read.
bool next_memory_range(tree_memory_walk* walk, memory_range* range)
{
    const uint32_t entry_cells = walk->address_cells + walk->size_cells;
    for (;;) {
        // Whole entries only: a trailing partial cell or entry is ignored.
        while (walk->cells_left >= entry_cells) {
            const fdt32_t* entry = walk->cells;
            walk->cells += entry_cells;
            walk->cells_left -= entry_cells;
            if (read_memory_range(entry, walk->address_cells, walk->size_cells, range))
                return true;
        }
        if (walk->next_node < 0)
            return false;
        const int node = walk->next_node;
        walk->next_node = fdt_next_node(walk->tree, node, nullptr);
        walk->cells_left = 0;
        if (!is_memory_node(walk->tree, node))
            continue;
        // "halvo,usable-memory" alone decides when present, whatever "reg" says.
        int length = 0;
        auto* cells = static_cast<const fdt32_t*>(
            fdt_getprop(walk->tree, node, "halvo,usable-memory", &length));
        if (cells == nullptr)
            cells = static_cast<const fdt32_t*>(fdt_getprop(walk->tree, node, "reg", &length));
        if (cells == nullptr)
            continue;
        // libfdt hands back the length stored in a corrupt tree even when it
        // is negative; such a value has no entries.
        walk->cells = cells;
        walk->cells_left = length > 0 ? static_cast<uint32_t>(length) / 4 : 0;
    }
}

}  // namespace

extern "C" bool is_device_tree(const void* data)
{
    return has_tree_magic(data);
}

extern "C" uint32_t root_cell_count(const void* tree, const char* name)
{
    int root = fdt_path_offset(tree, "/");
    if (root < 0)
        return 1;
    int length = 0;
    auto* value = static_cast<const fdt32_t*>(fdt_getprop(tree, root, name, &length));
    if (value == nullptr || length < 4)
        return 1;
    return fdt32_ld(value);
}

extern "C" uint32_t validate_ram_base(uint32_t guess, const void* tree)
{
    tree_memory_walk walk;
    if (!start_tree_memory_walk(tree, &walk))
        return guess;
    uint32_t lowest = NO_MEMORY_BASE;
    memory_range range;
    while (next_memory_range(&walk, &range)) {
        // The end in 64 bits: a range reaching past 4 GiB contains every
        // guess at or above its base.
        if (range.base <= guess && guess < range.base + range.size)
            return guess;
        if (range.base < lowest)
            lowest = range.base;
    }
    if (lowest == NO_MEMORY_BASE)
        return guess;
    // Rounded up in 32 bits: a base above 0xffe00000 wraps to 0, and 0 stays 0.
    return ((lowest - 1) | (RAM_BASE_ALIGNMENT - 1)) + 1;
}

extern "C" uint32_t tree_ram_end(uint32_t address, const void* tree)
{
    tree_memory_walk walk;
    if (!start_tree_memory_walk(tree, &walk))
        return NO_RAM_LIMIT;
    return contiguous_ram_end(address, walk);
}
