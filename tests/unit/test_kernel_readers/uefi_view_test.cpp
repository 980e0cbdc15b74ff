// The test kernel's view of the final UEFI memory map: geometry checks,
// readable ranges, and translating a virtual pointer back to physical.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include "uefi_view.h"
}

namespace {

// Builds small memory maps byte by byte and checks how the reader takes them apart. sample_map
// fills a map_builder with four regions, open() hands its bytes to uefi_map_init, and the tests
// then query the resulting map for descriptors, readable ranges, types and physical addresses. The
// regions differ in type and in whether their virtual address equals the physical one, and the
// expected values follow from that.
constexpr uint64_t RUNTIME = 1ull << 63;

struct map_builder {
    uint32_t desc_size;
    std::vector<uint8_t> bytes;

    // The arguments are not in memory order: the virtual address goes to offset 16 and the page
    // count to 24. desc_size must be at least 40, as the attribute fills bytes 32 to 39.
    void add(uint32_t type, uint64_t physical, uint64_t pages, uint64_t virt, uint64_t attribute)
    {
        std::vector<uint8_t> d(desc_size, 0xa5);   // padding the reader must not care about
        std::memcpy(&d[0], &type, 4);
        std::memcpy(&d[8], &physical, 8);
        std::memcpy(&d[16], &virt, 8);
        std::memcpy(&d[24], &pages, 8);
        std::memcpy(&d[32], &attribute, 8);
        bytes.insert(bytes.end(), d.begin(), d.end());
    }

    int open(uefi_memory_map* map) const
    {
        return uefi_map_init(map, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes.data())),
                             static_cast<uint32_t>(bytes.size()), desc_size, 1);
    }
};

map_builder sample_map(uint32_t desc_size)
{
    map_builder b{desc_size, {}};
    b.add(7, 0x40000000, 0x100, 0, 0xf);                        // conventional
    b.add(6, 0x5fff0000, 0x10, 0x20000000, RUNTIME | 0xf);      // runtime data, moved
    b.add(5, 0x5ffe0000, 0x10, 0x5ffe0000, RUNTIME | 0xf);      // runtime code, identity
    b.add(11, 0x09000000, 1, 0x20100000, RUNTIME | 1);          // MMIO, moved
    return b;
}

TEST(UefiView, GeometryOfTheMap)
{
    uefi_memory_map map;
    // At 48 each descriptor has 8 trailing bytes of padding, so descriptor 1 is found only by
    // stepping with the given size, not with the 40 bytes of known fields.
    for (uint32_t size : {40u, 48u}) {
        auto b = sample_map(size);
        ASSERT_EQ(b.open(&map), 0) << size;
        EXPECT_EQ(map.count, 4u);
        uefi_descriptor d;
        uefi_map_descriptor(&map, 1, &d);
        EXPECT_EQ(d.physical_start, 0x5fff0000ull);
        EXPECT_EQ(d.virtual_start, 0x20000000ull);
        EXPECT_TRUE(uefi_descriptor_is_runtime(&d));
    }
    auto b = sample_map(48);
    uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.bytes.data()));
    // 184 bytes hold three whole descriptors and 40 bytes over.
    EXPECT_NE(uefi_map_init(&map, at, 48 * 4 - 8, 48, 1), 0) << "size not a multiple";
    EXPECT_NE(uefi_map_init(&map, at, 32 * 4, 32, 1), 0) << "descriptor too small";
    // A size divided by itself leaves no remainder, so the multiple check alone would accept these
    // values.
    EXPECT_NE(uefi_map_init(&map, at, 0xffffffff, 0xffffffff, 0xffffffff), 0) << "placeholders";
    EXPECT_NE(uefi_map_init(&map, at, 48 * 2000, 48, 1), 0) << "implausibly many";
}

TEST(UefiView, ReadableRangesLieInOneRamDescriptor)
{
    auto b = sample_map(48);
    uefi_memory_map map;
    ASSERT_EQ(b.open(&map), 0);
    // 0x100 pages of 4 KiB are 0x100000 bytes, so this range fills the descriptor exactly; the
    // next one ends 0x100 bytes past it.
    EXPECT_TRUE(uefi_map_readable(&map, 0x40000000, 0x100000));
    EXPECT_FALSE(uefi_map_readable(&map, 0x400fff00, 0x200)) << "runs past the descriptor";
    EXPECT_TRUE(uefi_map_readable(&map, 0x5fff0000, 16));
    EXPECT_FALSE(uefi_map_readable(&map, 0x09000000, 4)) << "MMIO is no RAM";
    EXPECT_FALSE(uefi_map_readable(&map, 0x30000000, 4));
    EXPECT_EQ(uefi_map_type_at(&map, 0x5ffe0010), 5);
    EXPECT_EQ(uefi_map_type_at(&map, 0x30000000), -1);
}

TEST(UefiView, VirtualPointersMapBackThroughMovedRuntimeRegions)
{
    auto b = sample_map(48);
    uefi_memory_map map;
    ASSERT_EQ(b.open(&map), 0);
    // A moved address keeps its offset in the region: 0x20000010 is 0x10 into the virtual range,
    // which gives 0x5fff0000 + 0x10. The region's 0x10 pages span 0x10000 bytes, so 0x2000ffff is
    // the last address translated.
    struct { uint32_t in, out; int was_virtual; } cases[] = {
        {0x20000010, 0x5fff0010, 1},     // inside the moved data region
        {0x2000ffff, 0x5fffffff, 1},     // its last byte
        {0x20010000, 0x20010000, 0},     // one past it
        {0x5ffe0040, 0x5ffe0040, 0},     // identity region: already physical
        {0x5fff0040, 0x5fff0040, 0},     // a physical address stays
        {0x20100004, 0x09000004, 1},     // moved MMIO translates too
    };
    for (const auto& c : cases) {
        // Starting at -1, which no case expects, shows up a call that leaves the flag unset.
        int was_virtual = -1;
        EXPECT_EQ(uefi_map_to_physical(&map, c.in, &was_virtual), c.out) << std::hex << c.in;
        EXPECT_EQ(was_virtual, c.was_virtual) << std::hex << c.in;
    }
}

}  // namespace
