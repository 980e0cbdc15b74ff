// Tests of the RAM-base check, and of where the same trees say RAM ends,
// over device trees compiled by dtc from the .dts files in trees/, and over
// blobs that are not usable trees.

#include "ram_base_check.h"
#include "ram_end.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A tree image in 8-byte aligned memory, as libfdt requires, with room to
// place the tree at an offset from that alignment.
struct tree_buffer {
    std::vector<uint64_t> words;

    explicit tree_buffer(const std::vector<uint8_t>& bytes, size_t offset = 0)
        : words((bytes.size() + offset + 7) / 8 + 1)
    {
        std::memcpy(base() + offset, bytes.data(), bytes.size());
    }
    uint8_t* base() { return reinterpret_cast<uint8_t*>(words.data()); }
};

std::vector<uint8_t> load_tree(const std::string& name)
{
    std::ifstream file(std::string(RAM_BASE_TREE_DIR) + "/" + name + ".dtb", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    return bytes;
}

uint32_t check_tree(const std::string& name, uint32_t guess)
{
    tree_buffer tree(load_tree(name));
    return validate_ram_base(guess, tree.base());
}

struct tree_case {
    const char* tree;
    uint32_t address;    // the guess, or the RAM base whose RAM end is asked
    uint32_t expected;
    const char* why;
};

void PrintTo(const tree_case& c, std::ostream* out)
{
    *out << c.tree << " at 0x" << std::hex << c.address << ": " << c.why;
}

class ram_base_from_tree : public testing::TestWithParam<tree_case> {};

TEST_P(ram_base_from_tree, gives_expected_base)
{
    const tree_case& c = GetParam();
    EXPECT_EQ(check_tree(c.tree, c.address), c.expected) << c.why;
}

const tree_case tree_cases[] = {
    {"two_ranges", 0x68000000, 0x68000000, "guess in the second range stands, though the first is lower"},
    {"two_ranges", 0x20000000, 0x20000000, "a range contains its base"},
    {"two_ranges", 0x28000000, 0x20000000, "a range's end is exclusive: lowest base on a 2 MiB boundary"},
    {"two_ranges", 0x00000000, 0x20000000, "all memory above the guess"},
    {"lowest_off_boundary", 0x00000000, 0x40200000, "lowest base over all nodes, rounded up to 2 MiB"},
    {"base_zero", 0x40000000, 0x00000000, "a lowest base of 0 gives 0"},
    {"base_near_top", 0x40000000, 0x00000000, "rounding up above 0xffe00000 wraps to 0"},
    {"base_all_ones", 0x40000000, 0x40000000, "a base of 0xffffffff looks like no entry"},
    {"usable_memory", 0x40000000, 0x48200000, "halvo,usable-memory decides even when reg contains the guess"},
    {"two_address_cells", 0x00100000, 0x90200000, "entries with a high address cell are neither tested nor counted"},
    {"two_size_cells", 0xf8000000, 0xf8000000, "a 4 GiB size contains every guess above its base"},
    {"two_size_cells", 0x08000000, 0x10000000, "a 4 GiB range still does not contain a guess below it"},
    {"range_past_4gib", 0xf8000000, 0xf8000000, "the range's end is formed in 64 bits"},
    {"size_all_ones", 0x50000000, 0x50000000, "a size that wraps in 64 bits still holds the guess"},
    {"zero_size", 0x40000000, 0x80000000, "an entry of size 0 at 0 is not counted"},
    {"zero_size", 0x00000000, 0x80000000, "an entry of size 0 contains nothing"},
    {"partial_entry", 0x40000000, 0x80000000, "a trailing partial entry and cell are ignored"},
    {"cell_counts", 0x40000000, 0x80000000, "one cell each"},
    {"default_cell_counts", 0x40000000, 0x80000000, "missing cell counts mean one cell each"},
    {"short_cell_counts", 0x40000000, 0x80000000, "cell counts shorter than 4 bytes mean one cell"},
    {"no_memory_node", 0x40000000, 0x40000000, "no node is memory with a whole entry"},
    {"nested_memory", 0x40000000, 0x30000000, "memory nodes at every depth are seen"},
};
INSTANTIATE_TEST_SUITE_P(trees, ram_base_from_tree, testing::ValuesIn(tree_cases));

// Where RAM ends, by the same trees, read through the start-up code's call.
uint32_t tree_ram_end_of(const std::string& name, uint32_t address)
{
    tree_buffer tree(load_tree(name));
    return boot_ram_end(address, tree.base());
}

class ram_end_from_tree : public testing::TestWithParam<tree_case> {};

TEST_P(ram_end_from_tree, gives_expected_end)
{
    const tree_case& c = GetParam();
    EXPECT_EQ(tree_ram_end_of(c.tree, c.address), c.expected) << c.why;
}

constexpr uint32_t NO_RAM_LIMIT = 0xffffffff;

const tree_case ram_end_cases[] = {
    {"two_ranges", 0x20000000, 0x28000000, "the end of the range that holds the base"},
    {"two_ranges", 0x6fffffff, 0x70000000, "the last byte of a range still lies in it"},
    {"two_ranges", 0x28000000, 0x28000000, "a range's end is exclusive: no RAM at the base"},
    {"two_ranges", 0x40000000, 0x40000000, "between the ranges there is no RAM"},
    {"adjacent_ranges", 0x40000000, 0x50000000, "touching and overlapping ranges in any order are one stretch"},
    {"adjacent_ranges", 0x4c000000, 0x50000000, "the stretch from inside it, up to the gap"},
    {"adjacent_ranges", 0x60000000, 0x61000000, "the range beyond the gap on its own"},
    {"usable_memory", 0x48200000, 0x49100000, "halvo,usable-memory decides even when reg reaches further"},
    {"usable_memory", 0x40000000, 0x40000000, "reg alone does not make RAM where usable memory is named"},
    {"two_address_cells", 0x90100000, 0x90200000, "the range with a high address cell of 0 counts"},
    {"two_address_cells", 0x00100000, 0x00100000, "one with a high address cell of 1 lies above 4 GiB"},
    {"two_size_cells", 0xf8000000, NO_RAM_LIMIT, "a range reaching 4 GiB or beyond has no end below it"},
    {"range_past_4gib", 0xf8000000, NO_RAM_LIMIT, "the range's end is formed in 64 bits"},
    {"size_all_ones", 0x40000000, NO_RAM_LIMIT, "a size that wraps in 64 bits reaches 4 GiB"},
    {"zero_size", 0x00000000, 0x00000000, "an entry of size 0 holds nothing"},
    {"zero_size", 0x80000000, 0x81000000, "the entry after it counts"},
    {"no_memory_node", 0x40000000, NO_RAM_LIMIT, "a tree that names no memory sets no limit"},
    {"nested_memory", 0x30000000, 0x31000000, "memory nodes at every depth are seen"},
};
INSTANTIATE_TEST_SUITE_P(ram_end_trees, ram_end_from_tree, testing::ValuesIn(ram_end_cases));

TEST(ram_base_check, no_tree_gives_the_guess)
{
    EXPECT_EQ(validate_ram_base(0x60000000, nullptr), 0x60000000u);

    // A tag list as QEMU's boards without a tree pass it: ATAG_CORE, ATAG_MEM, ATAG_NONE.
    const uint32_t tag_list[] = {5, 0x54410001, 0, 4096, 0, 4, 0x54410002, 0x08000000, 0x00000000, 0, 0};
    EXPECT_EQ(validate_ram_base(0x60000000, tag_list), 0x60000000u);
}

TEST(ram_base_check, tree_off_an_8_byte_boundary_gives_the_guess)
{
    const std::vector<uint8_t> bytes = load_tree("base_zero");
    ASSERT_EQ(check_tree("base_zero", 0x40000000), 0u) << "the same tree, aligned, is used";
    for (size_t offset : {1, 2, 4}) {
        tree_buffer tree(bytes, offset);
        EXPECT_EQ(validate_ram_base(0x40000000, tree.base() + offset), 0x40000000u) << "offset " << offset;
    }
}

// Trees with the right magic whose header does not hold together: libfdt
// would take its offsets from them, so none of them may be read further.
TEST(ram_base_check, tree_with_a_broken_header_gives_the_guess)
{
    const std::vector<uint8_t> bytes = load_tree("base_zero");
    ASSERT_EQ(check_tree("base_zero", 0x40000000), 0u);
    auto* header = reinterpret_cast<const fdt_header*>(bytes.data());
    const uint32_t total = fdt32_to_cpu(header->totalsize);

    struct damage {
        size_t field;
        uint32_t value;
        const char* what;
    };
    const damage damages[] = {
        {offsetof(fdt_header, totalsize), 16, "total size below the header"},
        {offsetof(fdt_header, totalsize), fdt32_to_cpu(header->off_dt_struct), "total size ends before the blocks"},
        {offsetof(fdt_header, off_dt_struct), total + 0x1000, "structure block outside the tree"},
        {offsetof(fdt_header, size_dt_struct), 0x7ffffff0, "structure block reaching far past the tree"},
        {offsetof(fdt_header, off_dt_strings), 0xfffffff0, "strings block outside the tree"},
        {offsetof(fdt_header, version), 1, "version too old"},
        {offsetof(fdt_header, last_comp_version), 99, "version too new"},
    };
    for (const damage& d : damages) {
        std::vector<uint8_t> broken = bytes;
        const uint32_t big_endian = cpu_to_fdt32(d.value);
        std::memcpy(broken.data() + d.field, &big_endian, 4);
        tree_buffer tree(broken);
        EXPECT_EQ(validate_ram_base(0x40000000, tree.base()), 0x40000000u) << d.what;
    }
}

// A structure block one byte off its 4-byte alignment, the tree otherwise
// intact: libfdt would load its tags as misaligned words, which fault on the
// target with the MMU off.
TEST(ram_base_check, tree_with_a_misaligned_structure_block_gives_the_guess)
{
    std::vector<uint8_t> bytes = load_tree("base_zero");
    auto field = [&bytes](size_t offset) {
        fdt32_t value;
        std::memcpy(&value, bytes.data() + offset, 4);
        return fdt32_to_cpu(value);
    };
    auto set_field = [&bytes](size_t offset, uint32_t value) {
        const fdt32_t big_endian = cpu_to_fdt32(value);
        std::memcpy(bytes.data() + offset, &big_endian, 4);
    };
    const uint32_t structure = field(offsetof(fdt_header, off_dt_struct));
    ASSERT_LT(structure, field(offsetof(fdt_header, off_dt_strings)));
    bytes.insert(bytes.begin() + structure, 0);
    set_field(offsetof(fdt_header, off_dt_struct), structure + 1);
    set_field(offsetof(fdt_header, off_dt_strings), field(offsetof(fdt_header, off_dt_strings)) + 1);
    set_field(offsetof(fdt_header, totalsize), field(offsetof(fdt_header, totalsize)) + 1);
    tree_buffer tree(bytes);
    ASSERT_EQ(fdt_check_header(tree.base()), 0) << "the header itself holds together";
    EXPECT_EQ(validate_ram_base(0x40000000, tree.base()), 0x40000000u);
}

// libfdt accepts a property whose stored length is negative (its end then
// lies before its start).  At -4 it hands that length back with the value,
// which must count as empty, not as four gigabytes of cells; from -12 on its
// step to the next tag goes backwards, and its walks would never end.
TEST(ram_base_check, ranges_with_a_negative_length_give_the_guess)
{
    const std::vector<uint8_t> bytes = load_tree("cell_counts");
    for (uint32_t length : {0xfffffffcu, 0xfffffff4u, 0xfffffff0u, 0x80000000u}) {
        tree_buffer tree(bytes);
        ASSERT_EQ(validate_ram_base(0xf8000000, tree.base()), 0x80000000u);
        int node = fdt_path_offset(tree.base(), "/memory@80000000");
        ASSERT_GE(node, 0);
        auto* value = static_cast<const uint8_t*>(fdt_getprop(tree.base(), node, "reg", nullptr));
        ASSERT_NE(value, nullptr);
        // struct fdt_property: tag, length, name offset, then the value.
        const fdt32_t stored = cpu_to_fdt32(length);
        std::memcpy(tree.base() + (value - tree.base()) - 8, &stored, 4);
        if (length == 0xfffffffcu) {
            int seen = 0;
            ASSERT_NE(fdt_getprop(tree.base(), node, "reg", &seen), nullptr);
            ASSERT_LT(seen, 0) << "libfdt hands the value out with its negative length";
        }
        // A guess that no pair of words behind the value (end tags, strings)
        // happens to contain, so reading them as entries changes the result.
        EXPECT_EQ(validate_ram_base(0xf8000000, tree.base()), 0xf8000000u)
            << "length 0x" << std::hex << length;
    }
}

// Cell counts other than 1 and 2 make the tree unusable; the comparisons
// are unsigned, so a count with the top bit set is refused too.
TEST(ram_base_check, unsupported_cell_counts_give_the_guess)
{
    const std::vector<uint8_t> bytes = load_tree("cell_counts");
    for (const char* name : {"#address-cells", "#size-cells"}) {
        for (uint32_t count : {0u, 3u, 0x80000001u}) {
            tree_buffer tree(bytes);
            int root = fdt_path_offset(tree.base(), "/");
            ASSERT_EQ(fdt_setprop_inplace_u32(tree.base(), root, name, count), 0);
            EXPECT_EQ(validate_ram_base(0x40000000, tree.base()), 0x40000000u) << name << " = " << count;
        }
    }
}

}  // namespace
