// Tests of kernel placement: every layout that the low bits of the
// first-fit address lead to, the messages, a sweep of injected firmware
// failures over the whole placement, and the image move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "firmware_fixture.h"
#include "kernel_placement.h"

namespace {

// One mebibyte, in bytes.
constexpr uint32_t MIB = 0x100000;
// A 2 MiB boundary inside the fake's memory window.
constexpr uint32_t BOUNDARY = FAKE_MEMORY_BASE + 4 * MIB;

// Holds the four outputs of reserve_kernel_region and starts them at a filler value, so that a
// write on a failure path can be seen. Zero would not do as filler: image_size is 0 after a
// success.
struct placement_outputs {
    uint32_t image_addr = 0x5e5e;
    uint32_t image_size = 0x5e5e;
    uint32_t reserve_addr = 0x5e5e;
    uint32_t reserve_size = 0x5e5e;

    EFI_STATUS reserve() {
        return reserve_kernel_region(&image_addr, &image_size, &reserve_addr, &reserve_size);
    }
    // True only while all four outputs still hold the filler, so a single early write is enough to
    // make it false.
    bool untouched() const {
        return image_addr == 0x5e5e && image_size == 0x5e5e && reserve_addr == 0x5e5e &&
               reserve_size == 0x5e5e;
    }
};

using range = std::pair<uint64_t, uint64_t>;  // [first, second)

// The pages still allocated, as sorted, joined ranges; pool blocks apart.
std::vector<range> live_page_ranges(const fake_firmware& firmware) {
    // Pool blocks are left out since they have no page range of their own to compare; live_pools
    // covers them.
    std::vector<range> ranges;
    for (const fake_allocation& allocation : firmware.live_allocations()) {
        if (!allocation.is_pool) {
            ranges.push_back({allocation.address, allocation.address + allocation.bytes});
        }
    }
    // Sorting by start address lets the loop below compare a range with just the last joined one.
    std::sort(ranges.begin(), ranges.end());
    std::vector<range> joined;
    for (const range& r : ranges) {
        // Ends are exclusive, so [a, b) and [b, c) touch and become [a, c). The result then does
        // not depend on how the fake splits an allocation when part of it is freed.
        if (!joined.empty() && joined.back().second == r.first) {
            joined.back().second = r.second;
        } else {
            joined.push_back(r);
        }
    }
    return joined;
}

// The pool blocks still allocated. After a placement this should be empty, because the buffer for
// the memory map is the only pool memory it uses.
std::vector<fake_allocation> live_pools(const fake_firmware& firmware) {
    std::vector<fake_allocation> pools;
    for (const fake_allocation& allocation : firmware.live_allocations()) {
        if (allocation.is_pool) {
            pools.push_back(allocation);
        }
    }
    return pools;
}

// Lower case and without padding, as the messages print addresses. The longest result, "0x" and
// eight digits, needs 11 bytes with its terminator.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

class KernelPlacementTest : public FirmwareTest {
protected:
    // One conventional descriptor at `start`, large enough for the region.
    void use_single_region_at(uint32_t start) {
        // The default map goes first, so that the first fit can only be `start`. 0x2400 pages are
        // 36 MiB, 2 MiB more than the 34 MiB that a placement allocates.
        firmware->clear_memory_map();
        firmware->add_region(EfiConventionalMemory, start, 0x2400);
    }
};

// One position of the first fit within a 2 MiB step, and what must follow from it.
struct layout_case {
    uint32_t low_bits;
    int32_t base_offset;  // kernel_base - placement_base
    uint32_t head;        // bytes given back below the kept region
    uint32_t tail;        // bytes given back above it
    bool message;
};

// The kept region starts 0x3000 above a 2 MiB boundary. With low bits up to 0x3000 the boundary
// below will do, since base + 0x3000 is not below the allocation. With 0x4000 it would be, so the
// base moves up by 2 MiB - 0x4000 to the next boundary, and the head is that distance plus 0x3000,
// or 2 MiB - 0x1000. The rows at 0x3000 and 0x4000 sit on either side of that switch.
TEST_F(KernelPlacementTest, TheLowBitsOfTheFirstFitDecideBaseHeadAndTail) {
    const layout_case cases[] = {
        {0, 0, 0x3000, 2 * MIB - 0x3000, false},
        {0x1000, -0x1000, 0x2000, 2 * MIB - 0x2000, false},
        {0x3000, -0x3000, 0, 2 * MIB, false},
        {0x4000, static_cast<int32_t>(2 * MIB) - 0x4000, 2 * MIB - 0x1000, 0x1000, true},
        {2 * MIB - 0x1000, 0x1000, 0x4000, 2 * MIB - 0x4000, true},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "low bits 0x" << std::hex << c.low_bits);
        start_firmware();
        const uint32_t placement_base = BOUNDARY + c.low_bits;
        use_single_region_at(placement_base);
        placement_outputs out;
        ASSERT_EQ(out.reserve(), EFI_SUCCESS);

        // The signed offset is converted to unsigned, and the sum wraps modulo 2^32, so an offset
        // of -0x1000 subtracts 0x1000 as intended.
        const uint32_t kernel_base = placement_base + c.base_offset;
        // The mask is 0x1fffff: no bit below the 2 MiB step may be set.
        EXPECT_EQ(kernel_base & (2 * MIB - 1), 0u);
        EXPECT_EQ(out.reserve_addr, kernel_base + 0x3000);
        EXPECT_EQ(out.reserve_size, 32 * MIB);
        EXPECT_EQ(out.image_addr, kernel_base + 0x8000);
        EXPECT_EQ(out.image_size, 0u);

        // What was given back, in order: the head (when there is one),
        // then the tail.
        std::vector<range> freed;
        for (const fake_call& call : firmware->calls()) {
            if (call.service == fake_service::FreePages) {
                EXPECT_EQ(call.status, EFI_SUCCESS);
                // FreePages takes an address and a number of 4 KiB pages, which is turned into a
                // byte range here.
                freed.push_back({call.args[0], call.args[0] + call.args[1] * 4096});
            }
        }
        std::vector<range> expected_freed;
        // At low bits 0x3000 the kept region begins exactly at the allocation, and no call to free
        // an empty head may appear.
        if (c.head != 0) {
            expected_freed.push_back({placement_base, placement_base + c.head});
        }
        expected_freed.push_back(
            {out.reserve_addr + 32 * MIB, out.reserve_addr + 32 * MIB + c.tail});
        EXPECT_EQ(freed, expected_freed);
        // Checks the table itself: head, kept part and tail must add up to the whole allocation.
        // For the first row that is 0x3000 + 32 MiB + (2 MiB - 0x3000) = 34 MiB.
        EXPECT_EQ(c.head + 32 * MIB + c.tail, KERNEL_REGION_ALLOC_SIZE);

        // Exactly the kept 32 MiB stay allocated: nothing of the 0x3000
        // bytes between kernel_base and reserve_addr, no map buffer.
        EXPECT_EQ(live_page_ranges(*firmware),
                  (std::vector<range>{{out.reserve_addr, out.reserve_addr + 32 * MIB}}));
        EXPECT_TRUE(live_pools(*firmware).empty()) << firmware->describe_live_allocations();

        const std::string message = "EFI stub: Free memory starts at " + hex(placement_base) +
                                    ", setting kernel_base to " + hex(kernel_base) + "\n";
        // The message belongs to the rows where the base was moved up; rounding down is silent.
        EXPECT_EQ(firmware->console_text(), c.message ? message : "");
    }
}

// The region starts on a boundary, where the "Free memory starts at" message is not printed, so
// the debug line is all that the console can show. TearDown restores the threshold changed here.
TEST_F(KernelPlacementTest, TheDebugMessageShowsOnlyAtADebugThreshold) {
    for (int32_t threshold : {7, 10}) {
        SCOPED_TRACE(testing::Message() << "threshold " << threshold);
        start_firmware();
        log_threshold = threshold;
        use_single_region_at(BOUNDARY);
        placement_outputs out;
        ASSERT_EQ(out.reserve(), EFI_SUCCESS);
        const std::string debug = "EFI stub: DEBUG: image addr == " + hex(BOUNDARY + 0x8000) +
                                  ", reserve_addr == " + hex(BOUNDARY + 0x3000) + "\n";
        EXPECT_EQ(firmware->console_text(), threshold == 10 ? debug : "");
    }
}

// 32 MiB would hold the kept region but not the 34 MiB that are allocated first to leave room for
// alignment, so this map has no fit.
TEST_F(KernelPlacementTest, NoRoomForTheRegionIsReportedAndWritesNothing) {
    firmware->clear_memory_map();
    firmware->add_region(EfiConventionalMemory, BOUNDARY, 0x2000);  // 32 MiB
    placement_outputs out;
    EXPECT_EQ(out.reserve(), EFI_NOT_FOUND);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(firmware->console_text(),
              "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n");
    EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
}

// ---- injected failures, one call at a time ---------------------------------

constexpr uint32_t FIRST_FIT = BOUNDARY + 0x4000;
// Like FIRST_FIT it lies 0x4000 above a 2 MiB boundary, so either place leads to a head, a tail
// and the message about kernel_base. The first region ends 40 MiB and 0x4000 bytes above
// FAKE_MEMORY_BASE, well short of this one at 128 MiB.
constexpr uint32_t SECOND_FIT = FAKE_MEMORY_BASE + 0x8004000;

// A map of 30 descriptors (too many for the first buffer, so the growth
// loop runs), with two places where the region fits.
void use_sweep_map(fake_firmware& firmware) {
    firmware.clear_memory_map();
    for (uint32_t i = 0; i < 28; ++i) {
        // Single pages of device memory, which the placement cannot use: they lengthen the map
        // without adding a fit.
        firmware.add_region(EfiMemoryMappedIO, 0xf0000000u + i * 0x1000, 1);
    }
    firmware.add_region(EfiConventionalMemory, FIRST_FIT, 0x2400);
    firmware.add_region(EfiConventionalMemory, SECOND_FIT, 0x2400);
}

// A clean run first records the sequence of firmware calls. The same placement is then repeated
// once per call, with only that call failing, and the outcome is judged by the kind of service
// that failed. A new firmware call in the placement code needs a case in the switch and an entry
// in the final set.
TEST_F(KernelPlacementTest, EachFailingFirmwareCallHasTheEffectOfItsKind) {
    log_threshold = 10;  // every message is a console call
    use_sweep_map(*firmware);
    placement_outputs clean;
    ASSERT_EQ(clean.reserve(), EFI_SUCCESS);
    // A copy, because start_firmware destroys the fake that made these calls.
    const std::vector<fake_call> clean_calls = firmware->calls();
    const range kept = {clean.reserve_addr, clean.reserve_addr + 32 * MIB};

    std::set<fake_service> kinds;
    // Call numbers start at 1, as fail_call counts them, while the recorded list is indexed from
    // 0.
    for (unsigned nth = 1; nth <= clean_calls.size(); ++nth) {
        const fake_service kind = clean_calls[nth - 1].service;
        kinds.insert(kind);
        SCOPED_TRACE(testing::Message() << "call " << nth << ", " << fake_service_name(kind));
        start_firmware();
        log_threshold = 10;
        use_sweep_map(*firmware);
        firmware->fail_call(fake_service::any, nth, EFI_DEVICE_ERROR);
        placement_outputs out;
        const EFI_STATUS status = out.reserve();
        // Up to the failure both runs must make the same calls; if they did not, the case below
        // would judge the wrong service. It also shows that a failed call is still recorded.
        ASSERT_EQ(firmware->calls()[nth - 1].service, kind);
        const std::string console = firmware->console_text();

        switch (kind) {
        case fake_service::AllocatePool:
        case fake_service::GetMemoryMap:
            // The map cannot be read: the placement ends with that status.
            EXPECT_EQ(status, EFI_DEVICE_ERROR);
            EXPECT_TRUE(out.untouched());
            EXPECT_TRUE(firmware->live_allocations().empty())
                << firmware->describe_live_allocations();
            EXPECT_NE(console.find("Unable to allocate memory for uncompressed kernel."),
                      std::string::npos);
            break;
        case fake_service::AllocatePages: {
            // The walk goes on to the second place.
            ASSERT_EQ(status, EFI_SUCCESS);
            // SECOND_FIT has low bits 0x4000, too high for the boundary below it. Taking off
            // 0x4000 gives that boundary, and adding 2 MiB gives the next one, which is the base.
            const uint32_t base = SECOND_FIT - 0x4000 + 2 * MIB;
            EXPECT_EQ(out.reserve_addr, base + 0x3000);
            EXPECT_EQ(out.image_addr, base + 0x8000);
            EXPECT_EQ(live_page_ranges(*firmware),
                      (std::vector<range>{{base + 0x3000, base + 0x3000 + 32 * MIB}}));
            EXPECT_TRUE(live_pools(*firmware).empty()) << firmware->describe_live_allocations();
            break;
        }
        case fake_service::FreePool: {
            // Not looked at: that one map buffer stays behind.
            ASSERT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(out.reserve_addr, clean.reserve_addr);
            EXPECT_EQ(live_page_ranges(*firmware), std::vector<range>{kept});
            const std::vector<fake_allocation> pools = live_pools(*firmware);
            ASSERT_EQ(pools.size(), 1u) << firmware->describe_live_allocations();
            // The block left over must be the very one whose release was refused, not some other
            // buffer lost on the way.
            EXPECT_EQ(pools[0].address, firmware->calls()[nth - 1].args[0]);
            break;
        }
        case fake_service::FreePages: {
            // Not looked at: exactly those pages stay behind.
            ASSERT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(out.reserve_addr, clean.reserve_addr);
            EXPECT_EQ(out.image_addr, clean.image_addr);
            const fake_call& refused = firmware->calls()[nth - 1];
            // The refused range is either the head, which ends where the kept region starts, or
            // the tail, which starts where it ends. Sorting puts the two in address order for both
            // cases.
            std::vector<range> expected = {kept,
                                           {refused.args[0], refused.args[0] + refused.args[1] * 4096}};
            std::sort(expected.begin(), expected.end());
            // live_page_ranges joins ranges that touch, so the expected list has to be joined in
            // the same way before the comparison.
            if (expected[0].second == expected[1].first) {
                expected = {{expected[0].first, expected[1].second}};
            }
            EXPECT_EQ(live_page_ranges(*firmware), expected);
            EXPECT_TRUE(live_pools(*firmware).empty()) << firmware->describe_live_allocations();
            break;
        }
        case fake_service::OutputString:
            // A message that cannot be shown changes nothing.
            ASSERT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(out.image_addr, clean.image_addr);
            EXPECT_EQ(live_page_ranges(*firmware), std::vector<range>{kept});
            EXPECT_TRUE(live_pools(*firmware).empty()) << firmware->describe_live_allocations();
            break;
        // Reached if the placement starts to use a service that has no expected effect here.
        default:
            ADD_FAILURE() << "unexpected firmware call";
        }
    }
    // The sweep passed through every kind of call that placement makes.
    EXPECT_EQ(kinds, (std::set<fake_service>{
                         fake_service::AllocatePool, fake_service::GetMemoryMap,
                         fake_service::FreePool, fake_service::AllocatePages,
                         fake_service::FreePages, fake_service::OutputString}));
}

// ---- move_image_to_pages -----------------------------------------------------

class MoveImageTest : public FirmwareTest {
protected:
    // Runs the base fixture first, since the image needs a fake to be allocated from. The override
    // also means that calling SetUp within a test puts a new image in place.
    void SetUp() override {
        FirmwareTest::SetUp();
        // The image sits in pages of its own, filled with a pattern.
        EFI_PHYSICAL_ADDRESS memory = FAKE_MEMORY_BASE;
        ASSERT_EQ(firmware->system_table()->BootServices->AllocatePages(
                      AllocateAddress, EfiLoaderCode, 2, &memory),
                  EFI_SUCCESS);
        // The step of 7 is odd, so the low byte takes all 256 values before it repeats: 1, 8, 15
        // and so on. A copy that is shifted by a few bytes therefore does not match.
        for (uint32_t i = 0; i < IMAGE_SIZE; ++i) {
            bytes_at(FAKE_MEMORY_BASE)[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        // Set after the allocation above, so that moved_pages finds what the code under test
        // allocated and not the pages of the original image.
        firmware->set_owner("move");
    }
    // The fake's addresses are used directly as pointers in the test process. The step through
    // uintptr_t widens the 32-bit value before it becomes a pointer.
    static uint8_t* bytes_at(uint32_t address) {
        return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    }
    // Compares with the bytes at the original place, which works because a move leaves the old
    // pages allocated and unchanged.
    bool holds_image(uint32_t address) const {
        return std::memcmp(bytes_at(address), bytes_at(FAKE_MEMORY_BASE), IMAGE_SIZE) == 0;
    }
    std::vector<fake_allocation> moved_pages() const {
        std::vector<fake_allocation> found;
        for (const fake_allocation& allocation : firmware->live_allocations()) {
            if (allocation.owner == "move") {
                found.push_back(allocation);
            }
        }
        return found;
    }
    // One and a half pages, so that the image size differs from any whole number of pages and from
    // the allocation sizes passed with it.
    static constexpr uint32_t IMAGE_SIZE = 0x1800;
};

// The fixture has already made a firmware call for the image, so the count is compared with its
// earlier value and not with 0. The last row is the tightest refusal: an image one byte larger
// than its allocation.
TEST_F(MoveImageTest, InvalidRequestsAreRefusedBeforeAnyFirmwareCall) {
    uint32_t address = FAKE_MEMORY_BASE;
    const unsigned calls_before = static_cast<unsigned>(firmware->calls().size());
    struct bad_case {
        uint32_t* address;
        uint32_t image_size;
        uint32_t alloc_size;
    };
    const bad_case cases[] = {
        {nullptr, IMAGE_SIZE, 0x2000},
        {&address, 0, 0x2000},
        {&address, IMAGE_SIZE, 0},
        {&address, 0x2001, 0x2000},
    };
    for (const bad_case& c : cases) {
        EXPECT_EQ(move_image_to_pages(c.address, c.image_size, c.alloc_size,
                                      FAKE_MEMORY_BASE + 0x100000, 4096, 0),
                  EFI_INVALID_PARAMETER);
    }
    EXPECT_EQ(address, FAKE_MEMORY_BASE);
    EXPECT_EQ(firmware->calls().size(), calls_before);
}

// The allocation size of 0x2001 is one byte over two pages and must become three, 0x3000 bytes.
// The preferred address is only 1 MiB above a 2 MiB boundary, so it does not meet the alignment of
// 0x200000 given here and is accepted all the same: alignment matters only to the fallback search.
TEST_F(MoveImageTest, TheImageGoesToThePreferredAddressWhenItIsFree) {
    uint32_t address = FAKE_MEMORY_BASE;
    const uint32_t preferred = FAKE_MEMORY_BASE + 0x100000;
    ASSERT_EQ(move_image_to_pages(&address, IMAGE_SIZE, 0x2001, preferred, 0x200000, 0),
              EFI_SUCCESS);
    EXPECT_EQ(address, preferred);
    EXPECT_TRUE(holds_image(preferred));
    const std::vector<fake_allocation> pages = moved_pages();
    ASSERT_EQ(pages.size(), 1u) << firmware->describe_live_allocations();
    EXPECT_EQ(pages[0].address, preferred);
    EXPECT_EQ(pages[0].bytes, 0x3000u);
    EXPECT_EQ(pages[0].type, EfiLoaderData);
    // The old pages are not freed.
    EXPECT_EQ(firmware->count_calls(fake_service::FreePages), 0u);
}

// The fallback takes the lowest free address that is at or above the minimum and a multiple of the
// alignment. FAKE_MEMORY_BASE + 0x12345 rounds up by steps of 0x10000 to FAKE_MEMORY_BASE +
// 0x20000.
TEST_F(MoveImageTest, ATakenPreferenceFallsBackToTheFirstFit) {
    struct fallback_case {
        const char* what;
        uint32_t preferred;
    };
    const fallback_case cases[] = {
        {"preferred pages taken", FAKE_MEMORY_BASE},
        // Pages there would end above 4 GiB: the copy would wrap to 0.
        {"preferred pages cross 4 GiB", 0xfffff000},
    };
    for (const fallback_case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Makes the memory at the top of the 32-bit range look free. Two pages from 0xfffff000
        // would end at 0x100001000, so the code under test has to rule the address out itself
        // instead of relying on the firmware to refuse it.
        firmware->add_region(EfiConventionalMemory, 0xfffff000, 0x10);
        uint32_t address = FAKE_MEMORY_BASE;
        const uint32_t minimum = FAKE_MEMORY_BASE + 0x12345;
        ASSERT_EQ(move_image_to_pages(&address, IMAGE_SIZE, 0x2000, c.preferred, 0x10000, minimum),
                  EFI_SUCCESS);
        EXPECT_EQ(address, FAKE_MEMORY_BASE + 0x20000);
        EXPECT_TRUE(holds_image(address));
        for (const fake_call& call : firmware->calls()) {
            if (call.service == fake_service::AllocatePages) {
                // For AllocatePages this argument is the address asked for. The attempt itself is
                // forbidden, not just its success.
                EXPECT_NE(call.args[3], 0xfffff000u) << "pages across 4 GiB were asked for";
            }
        }
        const std::vector<fake_allocation> pages = moved_pages();
        ASSERT_EQ(pages.size(), 1u) << firmware->describe_live_allocations();
        EXPECT_EQ(pages[0].address, address);
    }
}

TEST_F(MoveImageTest, NoUsableMemoryIsReportedAndLeavesTheImageWhereItWas) {
    // Call 1 was the fixture's own allocation of the image, so failures start at call 2. The count
    // of 100 covers the preferred address and the attempts of the search after it.
    firmware->fail_call(fake_service::AllocatePages, 2, EFI_OUT_OF_RESOURCES, 100);
    uint32_t address = FAKE_MEMORY_BASE;
    EXPECT_EQ(move_image_to_pages(&address, IMAGE_SIZE, 0x2000, FAKE_MEMORY_BASE + 0x100000,
                                  4096, 0),
              EFI_NOT_FOUND);
    // The caller's address changes only on success, so after a failure it still points at the
    // intact image.
    EXPECT_EQ(address, FAKE_MEMORY_BASE);
    EXPECT_EQ(firmware->console_text(),
              "EFI stub: ERROR: Failed to allocate usable memory for kernel.\n");
    EXPECT_TRUE(moved_pages().empty()) << firmware->describe_live_allocations();
}

}  // namespace
