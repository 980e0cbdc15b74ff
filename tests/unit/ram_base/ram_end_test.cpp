// Where the RAM above the kernel's RAM base ends, by tag lists and by boot
// data that says nothing (the device trees are in ram_base_check_test.cpp).

#include "ram_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t NO_LIMIT = 0xffffffff;
constexpr uint32_t TAG_CORE = 0x54410001;
constexpr uint32_t TAG_MEMORY = 0x54410002;
constexpr uint32_t TAG_COMMAND_LINE = 0x54410009;
// How far the walk reads a list that does not end (16 KiB).
constexpr size_t TAG_LIST_LIMIT_WORDS = 0x1000;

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
