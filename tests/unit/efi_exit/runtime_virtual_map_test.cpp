// Tests of the runtime virtual map: the packing of runtime regions, the
// identity and physical modes, and the bounds of the map and of the buffer
// that receives the copies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exit_test_support.h"
#include "option_globals.h"
#include "runtime_globals.h"
#include "runtime_virtual_map.h"

namespace {

constexpr UINTN STRIDE = 48;
constexpr uint64_t MIB = 0x100000;
constexpr uint64_t KIB = 0x400;
constexpr uint64_t RUNTIME = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;
// The firmware's own VirtualStart, which a non-runtime descriptor keeps.
constexpr uint64_t FIRMWARE_VIRTUAL = 0xdead0000;

// A memory map laid out as the firmware hands it over: descriptors STRIDE
// bytes apart, the bytes beyond the record filled with a pattern so that
// whole-descriptor copies show.
struct test_map {
    std::vector<uint8_t> bytes;

    void add(uint64_t physical, uint64_t pages, uint64_t attribute,
             UINT32 type = EfiRuntimeServicesData) {
        const size_t offset = bytes.size();
        bytes.resize(offset + STRIDE, static_cast<uint8_t>(0xc0 + offset / STRIDE));
        EFI_MEMORY_DESCRIPTOR descriptor{};
        descriptor.Type = type;
        descriptor.PhysicalStart = physical;
        descriptor.VirtualStart = FIRMWARE_VIRTUAL;
        descriptor.NumberOfPages = pages;
        descriptor.Attribute = attribute;
        std::memcpy(bytes.data() + offset, &descriptor, sizeof descriptor);
    }
    EFI_MEMORY_DESCRIPTOR* data() { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data()); }
    UINTN size() const { return static_cast<UINTN>(bytes.size()); }
    const EFI_MEMORY_DESCRIPTOR& at(size_t index) const {
        return *reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(bytes.data() + index * STRIDE);
    }
};

// The receiving buffer with guard bytes behind the capacity.
struct copy_buffer {
    explicit copy_buffer(UINTN capacity) : capacity(capacity), bytes(capacity + 64, 0xee) {}
    EFI_MEMORY_DESCRIPTOR* data() { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data()); }
    const uint8_t* slot(size_t index) const { return bytes.data() + index * STRIDE; }
    bool guard_intact() const {
        for (size_t i = capacity; i < bytes.size(); ++i) {
            if (bytes[i] != 0xee) {
                return false;
            }
        }
        return true;
    }
    UINTN capacity;
    std::vector<uint8_t> bytes;
};

class RuntimeVirtualMapTest : public ExitTest {};

TEST_F(RuntimeVirtualMapTest, PacksRegionsUpwardsFromTheRuntimeBase) {
    struct packing_row {
        const char* label;
        uint64_t physical;
        uint64_t pages;
        uint64_t virtual_start;
    };
    // Each row's place follows from the rows before it: the next free
    // virtual address after them is noted in the label.
    const packing_row rows[] = {
        {"3 pages, 8 KiB past 64 KiB (then 512 MiB + 20 KiB)", 0x40002000, 3, 512 * MIB + 8 * KIB},
        {"512 pages on 2 MiB (then 516 MiB)", 0x40200000, 512, 514 * MIB},
        {"1 page on 2 MiB, 64 KiB aligned, not moved (then 516 MiB + 4 KiB)", 0x40600000, 1,
         516 * MIB},
        {"768 pages, 1 MiB past 2 MiB (then 519 MiB + 64 KiB)", 0x40900000, 768,
         516 * MIB + 64 * KIB},
        {"1 page on 64 KiB after them", 0x41000000, 1, 519 * MIB + 64 * KIB},
    };
    test_map map;
    map.add(0x80000000, 16, EFI_MEMORY_WB, EfiConventionalMemory);
    for (const packing_row& row : rows) {
        map.add(row.physical, row.pages, RUNTIME);
        map.add(row.physical + 0x10000000, 4, EFI_MEMORY_WB, EfiBootServicesData);
    }
    const test_map before = map;
    copy_buffer copies(16 * STRIDE);
    uint32_t count = 0x5e5e;

    ASSERT_EQ(build_runtime_virtual_map(map.data(), map.size(), STRIDE, copies.data(),
                                        copies.capacity, &count),
              EFI_SUCCESS);
    ASSERT_EQ(count, 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(rows[i].label);
        const size_t index = 1 + 2 * i;
        EXPECT_EQ(map.at(index).VirtualStart, rows[i].virtual_start);
        // The copy is the whole updated descriptor, padding included.
        EXPECT_EQ(std::memcmp(copies.slot(i), &map.bytes[index * STRIDE], STRIDE), 0);
        // Non-runtime descriptors are neither changed nor copied.
        EXPECT_EQ(std::memcmp(&map.bytes[(index + 1) * STRIDE], &before.bytes[(index + 1) * STRIDE],
                              STRIDE),
                  0);
    }
    EXPECT_EQ(map.at(0).VirtualStart, FIRMWARE_VIRTUAL);
    EXPECT_EQ(runtime_va_start, 512 * MIB) << "the global base must not move";

    // A second run, as after a retried exit, restarts the count and the
    // packing and gives the same addresses.
    ASSERT_EQ(build_runtime_virtual_map(map.data(), map.size(), STRIDE, copies.data(),
                                        copies.capacity, &count),
              EFI_SUCCESS);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(map.at(7).VirtualStart, rows[3].virtual_start);
}

TEST_F(RuntimeVirtualMapTest, PhysicalAndIdentityModes) {
    struct mode_case {
        const char* label;
        uint8_t keep_physical;
        uint8_t identity;
        uint32_t copied;
    };
    const mode_case cases[] = {
        {"no virtual map: nothing copied", 1, 0, 0},
        {"identity map: copied as they are", 0, 1, 2},
        {"no virtual map wins over identity", 1, 1, 0},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.label);
        keep_physical_map = c.keep_physical;
        identity_runtime_map = c.identity;
        test_map map;
        map.add(0x40002000, 3, RUNTIME);
        map.add(0x40100000, 8, EFI_MEMORY_WB, EfiLoaderData);
        map.add(0x40900000, 768, RUNTIME, EfiRuntimeServicesCode);
        copy_buffer copies(4 * STRIDE);
        uint32_t count = 0x5e5e;
        ASSERT_EQ(build_runtime_virtual_map(map.data(), map.size(), STRIDE, copies.data(),
                                            copies.capacity, &count),
                  EFI_SUCCESS);
        EXPECT_EQ(count, c.copied);
        EXPECT_EQ(map.at(0).VirtualStart, 0x40002000u);
        EXPECT_EQ(map.at(1).VirtualStart, FIRMWARE_VIRTUAL);
        EXPECT_EQ(map.at(2).VirtualStart, 0x40900000u);
        if (c.copied == 0) {
            EXPECT_EQ(copies.bytes, std::vector<uint8_t>(copies.bytes.size(), 0xee));
        } else {
            EXPECT_EQ(std::memcmp(copies.slot(0), &map.bytes[0], STRIDE), 0);
            EXPECT_EQ(std::memcmp(copies.slot(1), &map.bytes[2 * STRIDE], STRIDE), 0);
        }
    }
}

TEST_F(RuntimeVirtualMapTest, CopiesStopAtTheBufferCapacity) {
    struct capacity_case {
        const char* label;
        unsigned runtime_regions;
        UINTN capacity;
        EFI_STATUS status;
        uint32_t count;
    };
    const capacity_case cases[] = {
        {"exactly full", 3, 3 * STRIDE, EFI_SUCCESS, 3},
        {"one descriptor too many", 4, 3 * STRIDE, EFI_BUFFER_TOO_SMALL, 3},
        {"room for part of a descriptor only", 2, STRIDE + STRIDE / 2, EFI_BUFFER_TOO_SMALL, 1},
        {"no room, no runtime regions", 0, 0, EFI_SUCCESS, 0},
    };
    for (const capacity_case& c : cases) {
        SCOPED_TRACE(c.label);
        test_map map;
        for (unsigned i = 0; i < c.runtime_regions; ++i) {
            map.add(0x40000000 + i * 0x100000, 1, RUNTIME);
        }
        map.add(0x50000000, 1, EFI_MEMORY_WB, EfiConventionalMemory);
        copy_buffer copies(c.capacity);
        uint32_t count = 0x5e5e;
        EXPECT_EQ(build_runtime_virtual_map(map.data(), map.size(), STRIDE, copies.data(),
                                            copies.capacity, &count),
                  c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_TRUE(copies.guard_intact()) << "written past the buffer";
    }
}

TEST_F(RuntimeVirtualMapTest, ReadsOnlyWholeDescriptorsOfAUsableStride) {
    test_map map;
    map.add(0x40000000, 1, RUNTIME);
    map.add(0x40100000, 1, RUNTIME);
    copy_buffer copies(8 * STRIDE);
    uint32_t count = 0x5e5e;

    // A used size that ends inside the second descriptor reads only the
    // first.
    ASSERT_EQ(build_runtime_virtual_map(map.data(), STRIDE + 20, STRIDE, copies.data(),
                                        copies.capacity, &count),
              EFI_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(map.at(1).VirtualStart, FIRMWARE_VIRTUAL);

    // A stride of 0 would never move on, one below the record's size would
    // read fields out of place: both are refused before any change.
    for (UINTN stride : {UINTN{0}, UINTN{sizeof(EFI_MEMORY_DESCRIPTOR) - 1}}) {
        SCOPED_TRACE(stride);
        test_map fresh;
        fresh.add(0x40000000, 1, RUNTIME);
        count = 0x5e5e;
        EXPECT_EQ(build_runtime_virtual_map(fresh.data(), fresh.size(), stride, copies.data(),
                                            copies.capacity, &count),
                  EFI_UNSUPPORTED);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(fresh.at(0).VirtualStart, FIRMWARE_VIRTUAL);
    }
}

}  // namespace
