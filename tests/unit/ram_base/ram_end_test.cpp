// Where the RAM above the kernel's RAM base ends, by the boot data: the
// memory nodes of device trees compiled from trees/*.dts, and tag lists.

#include "ram_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t NO_LIMIT = 0xffffffff;
constexpr uint32_t TAG_CORE = 0x54410001;
constexpr uint32_t TAG_MEMORY = 0x54410002;
constexpr uint32_t TAG_COMMAND_LINE = 0x54410009;
// How far the walk reads a list that does not end (16 KiB).
constexpr size_t TAG_LIST_LIMIT_WORDS = 0x1000;

uint32_t tree_end(const std::string& name, uint32_t address)
{
    std::ifstream file(std::string(RAM_BASE_TREE_DIR) + "/" + name + ".dtb", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    // 8-byte aligned, as libfdt requires.
    std::vector<uint64_t> words(bytes.size() / 8 + 1);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(words.data()));
    return boot_ram_end(address, words.data());
}

struct tree_case {
    const char* tree;
    uint32_t address;
    uint32_t expected;
    const char* why;
};

void PrintTo(const tree_case& c, std::ostream* out)
{
    *out << c.tree << " at 0x" << std::hex << c.address << ": " << c.why;
}

class ram_end_from_tree : public testing::TestWithParam<tree_case> {};

TEST_P(ram_end_from_tree, gives_expected_end)
{
    const tree_case& c = GetParam();
    EXPECT_EQ(tree_end(c.tree, c.address), c.expected) << c.why;
}

const tree_case tree_cases[] = {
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
    {"two_size_cells", 0xf8000000, NO_LIMIT, "a range reaching 4 GiB or beyond has no end below it"},
    {"range_past_4gib", 0xf8000000, NO_LIMIT, "the range's end is formed in 64 bits"},
    {"zero_size", 0x00000000, 0x00000000, "an entry of size 0 holds nothing"},
    {"zero_size", 0x80000000, 0x81000000, "the entry after it counts"},
    {"no_memory_node", 0x40000000, NO_LIMIT, "a tree that names no memory sets no limit"},
    {"nested_memory", 0x30000000, 0x31000000, "memory nodes at every depth are seen"},
};
INSTANTIATE_TEST_SUITE_P(trees, ram_end_from_tree, testing::ValuesIn(tree_cases));

// A tag list: a core tag, then the given tags, then the end tag.
std::vector<uint32_t> tag_list(std::initializer_list<std::vector<uint32_t>> tags)
{
    std::vector<uint32_t> list = {5, TAG_CORE, 0, 4096, 0};
    for (const auto& tag : tags)
        list.insert(list.end(), tag.begin(), tag.end());
    list.insert(list.end(), {0, 0});
    return list;
}

std::vector<uint32_t> memory_tag(uint32_t start, uint32_t size)
{
    return {4, TAG_MEMORY, size, start};
}

TEST(ram_end, tag_list_memory_tags)
{
    // As QEMU's boards without a tree pass it: one memory tag.
    EXPECT_EQ(boot_ram_end(0, tag_list({memory_tag(0, 0x08000000)}).data()), 0x08000000u);
    EXPECT_EQ(boot_ram_end(0x60000000, tag_list({memory_tag(0x60000000, 0x40000000)}).data()), 0xa0000000u);
    // Pieces that touch, listed high first, and one beyond a gap.
    const auto pieces = tag_list({memory_tag(0x04000000, 0x04000000), memory_tag(0, 0x04000000),
                                  memory_tag(0x10000000, 0x01000000)});
    EXPECT_EQ(boot_ram_end(0, pieces.data()), 0x08000000u);
    EXPECT_EQ(boot_ram_end(0x10000000, pieces.data()), 0x11000000u);
    EXPECT_EQ(boot_ram_end(0x09000000, pieces.data()), 0x09000000u) << "no tag holds the base";
    // A tag of size 0 holds nothing; a range that reaches 4 GiB sets no limit.
    EXPECT_EQ(boot_ram_end(0, tag_list({memory_tag(0, 0)}).data()), NO_LIMIT);
    EXPECT_EQ(boot_ram_end(0xc0000000, tag_list({memory_tag(0xc0000000, 0x40000000)}).data()), NO_LIMIT);
    // Other tags in between are stepped over; an empty core tag is a core tag.
    std::vector<uint32_t> with_text = tag_list({{4, TAG_COMMAND_LINE, 0x41414141, 0}, memory_tag(0, 0x02000000)});
    EXPECT_EQ(boot_ram_end(0, with_text.data()), 0x02000000u);
    std::vector<uint32_t> empty_core = {2, TAG_CORE, 4, TAG_MEMORY, 0x02000000, 0, 0, 0};
    EXPECT_EQ(boot_ram_end(0, empty_core.data()), 0x02000000u);
}

TEST(ram_end, boot_data_that_says_nothing_sets_no_limit)
{
    EXPECT_EQ(boot_ram_end(0x40000000, nullptr), NO_LIMIT);
    EXPECT_EQ(boot_ram_end(0, tag_list({}).data()), NO_LIMIT) << "a list without memory tags";
    // Not a tag list: no core tag first, or a core tag of another length.
    std::vector<uint32_t> no_core = {4, TAG_MEMORY, 0x02000000, 0, 0, 0};
    EXPECT_EQ(boot_ram_end(0, no_core.data()), NO_LIMIT);
    std::vector<uint32_t> odd_core = {3, TAG_CORE, 0, 4, TAG_MEMORY, 0x02000000, 0, 0, 0};
    EXPECT_EQ(boot_ram_end(0, odd_core.data()), NO_LIMIT);
    // A list off a 4-byte boundary is not read.
    std::vector<uint32_t> list = tag_list({memory_tag(0, 0x02000000)});
    std::vector<uint8_t> shifted(list.size() * 4 + 8);
    std::memcpy(shifted.data() + 1, list.data(), list.size() * 4);
    EXPECT_EQ(boot_ram_end(0, shifted.data() + 1), NO_LIMIT);
}

TEST(ram_end, a_broken_tag_ends_the_walk)
{
    // Tags after one shorter than its header, or reaching past the part of
    // the list that may be read, are not seen.
    for (uint32_t length : {0u, 1u, 0xffffffffu, static_cast<uint32_t>(TAG_LIST_LIMIT_WORDS)}) {
        const auto list = tag_list({memory_tag(0, 0x01000000), {length, TAG_COMMAND_LINE},
                                    memory_tag(0x01000000, 0x01000000)});
        EXPECT_EQ(boot_ram_end(0, list.data()), 0x01000000u) << "length " << length;
    }
}

TEST(ram_end, a_list_that_does_not_end_is_read_no_further_than_16_kib)
{
    // Exactly 16 KiB of tags without an end tag, the memory tag last: the
    // walk reads up to the buffer's end and no further (AddressSanitizer
    // watches), and a memory tag that would start past it is not seen.
    std::vector<uint32_t> list = {2, TAG_CORE};
    while (list.size() < TAG_LIST_LIMIT_WORDS - 4)
        list.insert(list.end(), {2, TAG_COMMAND_LINE});
    list.insert(list.end(), {4, TAG_MEMORY, 0x03000000, 0});
    ASSERT_EQ(list.size(), TAG_LIST_LIMIT_WORDS);
    EXPECT_EQ(boot_ram_end(0, list.data()), 0x03000000u);

    std::vector<uint32_t> longer(list.begin(), list.end() - 4);
    longer.insert(longer.end(), {2, TAG_COMMAND_LINE, 4, TAG_MEMORY, 0x03000000, 0});
    EXPECT_EQ(boot_ram_end(0, longer.data()), NO_LIMIT);
}

}  // namespace
