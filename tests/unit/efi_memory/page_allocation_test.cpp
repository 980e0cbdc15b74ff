// Tests of the page helpers: the limit and page count that the firmware
// is given, releases, and the first-fit walk over the memory map.
#include <gtest/gtest.h>

#include <vector>

#include "firmware_fixture.h"
#include "page_allocation.h"

namespace {

// Runs the page helpers against a fake firmware that logs the service calls it gets and tracks
// what is still allocated. A test prepares the memory map or a planned failure, calls a helper,
// then checks three things: the status and address, the logged arguments, and the allocations left
// over. Loops over cases call start_firmware() first, because call counts, planned failures and
// leftovers of one case would otherwise leak into the next. Map changes and fail_call() must
// therefore come after start_firmware() and before the helper under test.
class PageAllocationTest : public FirmwareTest {
protected:
    // Copies the matching records in call order, so index 0 is the first call to that service. For
    // AllocatePages the tests read args as allocation type, memory type, page count and address;
    // for FreePages as address and page count. The logged address is the value passed in, not the
    // one the firmware stored, which is why a successful claim still shows its limit there.
    std::vector<fake_call> calls_of(fake_service service) const {
        std::vector<fake_call> found;
        for (const fake_call& call : firmware->calls()) {
            if (call.service == service) {
                found.push_back(call);
            }
        }
        return found;
    }
    // The one set of pages left allocated, and nothing else.
    void expect_only_pages_at(uint64_t address, uint64_t bytes) {
        const std::vector<fake_allocation> live = firmware->live_allocations();
        // The assertion guards the live[0] reads below. It ends only this helper, so a calling
        // test runs on after a failure here.
        ASSERT_EQ(live.size(), 1u) << firmware->describe_live_allocations();
        EXPECT_FALSE(live[0].is_pool);
        EXPECT_EQ(live[0].type, EfiLoaderData);
        EXPECT_EQ(live[0].address, address);
        EXPECT_EQ(live[0].bytes, bytes);
    }
};

// ---- claim_pages_below -------------------------------------------------------

struct claim_case {
    uint32_t size;
    // The highest byte the pages may use, itself included. A limit that ends no page is lowered to
    // the last page end: 0x18000800 lies inside a page, so the last whole page ends at 0x17ffffff,
    // and 0x1000 gives 0xfff. 0xfff and 0xffffffff already end a page and pass unchanged.
    uint32_t limit;
    uint64_t limit_given;  // the address handed to AllocateMaxAddress
    // The size rounded up to whole 4096-byte pages: 0x1001 bytes need 2, and 0xffffffff need
    // 0x100000, which is the whole 4 GiB.
    uint64_t pages;
    bool fits;  // the fake has no memory below the low limits
};

TEST_F(PageAllocationTest, ClaimHandsTheFirmwareAPageEndLimitAndThePagesThatCoverTheSize) {
    const claim_case cases[] = {
        {1, 0x1000, 0xfff, 1, false},
        {1, 0xfff, 0xfff, 1, false},
        {0x1000, 0xffffffff, 0xffffffff, 1, true},
        {0x1001, 0x1fffffff, 0x1fffffff, 2, true},
        {0x200000, 0x18000800, 0x17ffffff, 0x200, true},
        // Sizes near 4 GiB do not wrap round to a count of 0.
        {0xffffffff, 0xffffffff, 0xffffffff, 0x100000, false},
    };
    for (const claim_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "size 0x" << c.size << " limit 0x"
                                        << c.limit);
        start_firmware();
        // A sentinel, so that a refused claim can be shown to leave the caller's variable
        // untouched.
        uint32_t address = 0x5e5e;
        const EFI_STATUS status = claim_pages_below(c.size, &address, c.limit);
        const std::vector<fake_call> calls = calls_of(fake_service::AllocatePages);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args[0], static_cast<uint64_t>(AllocateMaxAddress));
        EXPECT_EQ(calls[0].args[1], static_cast<uint64_t>(EfiLoaderData));
        EXPECT_EQ(calls[0].args[2], c.pages);
        EXPECT_EQ(calls[0].args[3], c.limit_given);
        if (c.fits) {
            ASSERT_EQ(status, EFI_SUCCESS);
            expect_only_pages_at(address, c.pages * 4096);
            // The last byte, not the end, is compared, as the limit is inclusive. The page count
            // is 64-bit, so the sum does not wrap at 4 GiB.
            EXPECT_LE(address + c.pages * 4096 - 1, c.limit_given);
        } else {
            EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
            EXPECT_EQ(address, 0x5e5eu);
        }
    }
}

TEST_F(PageAllocationTest, ClaimStoresTheFirmwaresAddressOrLeavesItsOutputAlone) {
    uint32_t address = 0x5e5e;
    ASSERT_EQ(claim_pages_below(0x3000, &address, 0xffffffff), EFI_SUCCESS);
    // The fake gives the highest free pages of its window.
    EXPECT_EQ(address, FAKE_MEMORY_BASE + FAKE_MEMORY_SIZE - 0x3000);
    // The pages are real memory.
    static_cast<volatile uint8_t*>(reinterpret_cast<void*>(address))[0x2fff] = 1;

    // Calls are counted from the start of the test: the successful claim above was number 1, so
    // this refuses the next one.
    firmware->fail_call(fake_service::AllocatePages, 2, EFI_OUT_OF_RESOURCES);
    uint32_t second = 0x5e5e;
    EXPECT_EQ(claim_pages_below(0x1000, &second, 0xffffffff), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(second, 0x5e5eu);
    // Below the window there is nothing to take: the firmware's answer
    // comes back unchanged.
    EXPECT_EQ(claim_pages_below(0x1000, &second, 0x0fffffff), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(second, 0x5e5eu);
    // Neither refused claim may disturb the first one's three pages.
    expect_only_pages_at(address, 0x3000);
}

// ---- release_pages -----------------------------------------------------------

TEST_F(PageAllocationTest, ReleaseFreesThePagesThatCoverTheSize) {
    struct release_case {
        uint32_t size;
        unsigned free_calls;
        uint64_t pages;
    };
    const release_case cases[] = {{0, 0, 0}, {1, 1, 1}, {4096, 1, 1}, {4097, 1, 2},
                                  {0x10000, 1, 16}};
    for (const release_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        start_firmware();
        uint32_t address = 0;
        // Sixteen pages, as many as the largest case releases, so each release starts at the
        // claim's first page and stays inside it.
        ASSERT_EQ(claim_pages_below(0x10000, &address, 0xffffffff), EFI_SUCCESS);
        release_pages(c.size, address);
        const std::vector<fake_call> frees = calls_of(fake_service::FreePages);
        ASSERT_EQ(frees.size(), c.free_calls);
        if (c.free_calls != 0) {
            EXPECT_EQ(frees[0].args[0], address);
            EXPECT_EQ(frees[0].args[1], c.pages);
            EXPECT_EQ(frees[0].status, EFI_SUCCESS);
        }
        // Summed over all records, so the check does not depend on how the fake splits a partly
        // freed claim. For 4097 bytes two pages go and 0x10000 - 0x2000 = 0xe000 bytes stay.
        uint64_t left = 0;
        for (const fake_allocation& allocation : firmware->live_allocations()) {
            left += allocation.bytes;
        }
        EXPECT_EQ(left, 0x10000 - c.pages * 4096);
    }
}

// ---- allocate_first_fit ------------------------------------------------------

constexpr uint32_t LOW = FAKE_MEMORY_BASE;
// Above LOW, so that a test can list the higher region first and tell map order from address
// order.
constexpr uint32_t HIGH = FAKE_MEMORY_BASE + 0x08000000;

TEST_F(PageAllocationTest, FirstFitTakesTheFirstFittingDescriptorInMapOrder) {
    firmware->clear_memory_map();
    // Not conventional memory, though large enough.
    firmware->add_region(EfiBootServicesData, LOW + 0x100000, 0x1000);
    // Starts where the previous region ends: 0x1000 pages are 0x1000000 bytes, and LOW + 0x100000
    // + 0x1000000 = LOW + 0x1100000.
    firmware->add_region(EfiRuntimeServicesData, LOW + 0x1100000, 0x1000);
    // Conventional, but too small.
    firmware->add_region(EfiConventionalMemory, LOW + 0x2100000, 3);
    // The first that fits lies above the next one.
    firmware->add_region(EfiConventionalMemory, HIGH, 0x100);
    firmware->add_region(EfiConventionalMemory, LOW, 0x100);

    uint32_t address = 0;
    ASSERT_EQ(allocate_first_fit(0x4000, 4096, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, HIGH);
    // The map buffer is gone again; only the pages remain.
    expect_only_pages_at(HIGH, 0x4000);
    const std::vector<fake_call> takes = calls_of(fake_service::AllocatePages);
    // A single call shows that unsuitable descriptors are passed over without asking the firmware
    // for them.
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].args[0], static_cast<uint64_t>(AllocateAddress));
    EXPECT_EQ(takes[0].args[2], 4u);
}

struct placement_case {
    const char* what;
    uint32_t size;
    uint32_t alignment;
    // Lowest address the caller accepts; 0 sets no bound.
    uint32_t minimum;
    uint32_t expected;
};

TEST_F(PageAllocationTest, FirstFitRaisesTheStartToTheMinimumAndTheAlignment) {
    // The first descriptor starts one page in; the second is a fallback.
    const uint32_t first = LOW + 0x1000;
    // The first descriptor covers LOW + 0x1000 up to LOW + 0x11000. With alignment 0x10000 the
    // start moves to LOW + 0x10000, leaving one page for a request of 16, so HIGH is taken. A
    // minimum of first + 0x10 rounds up to the next page, first + 0x1000.
    const placement_case cases[] = {
        {"no minimum, page alignment", 0x4000, 4096, 0, first},
        {"alignment below a page counts as a page", 0x4000, 16, first + 0x10, first + 0x1000},
        {"alignment moves the start", 0x4000, 0x8000, 0, LOW + 0x8000},
        {"minimum inside the descriptor", 0x4000, 4096, first + 0x8000, first + 0x8000},
        {"minimum below the descriptor", 0x4000, 4096, 0x1000, first},
        // 16 pages fit the descriptor only before its start is raised.
        {"fits only before the minimum", 0x10000, 4096, first + 0x1000, HIGH},
        {"fits only before the alignment", 0x10000, 0x10000, 0, HIGH},
        {"minimum beyond the descriptor", 0x1000, 4096, first + 0x10000, HIGH},
    };
    for (const placement_case& c : cases) {
        SCOPED_TRACE(c.what);
        start_firmware();
        firmware->clear_memory_map();
        firmware->add_region(EfiConventionalMemory, first, 16);
        firmware->add_region(EfiConventionalMemory, HIGH, 0x100);
        uint32_t address = 0;
        ASSERT_EQ(allocate_first_fit(c.size, c.alignment, &address, c.minimum), EFI_SUCCESS);
        EXPECT_EQ(address, c.expected);
        expect_only_pages_at(c.expected, (c.size + 0xfffu) & ~0xfffu);
    }
}

TEST_F(PageAllocationTest, ARefusedAllocationMovesOnToTheNextFittingDescriptor) {
    firmware->clear_memory_map();
    firmware->add_region(EfiConventionalMemory, HIGH, 0x10);
    firmware->add_region(EfiConventionalMemory, LOW + 0x100000, 0x10);
    firmware->add_region(EfiConventionalMemory, LOW, 0x10);
    // Two different errors are planned, since neither may end the walk.
    firmware->fail_call(fake_service::AllocatePages, 1, EFI_NOT_FOUND);
    firmware->fail_call(fake_service::AllocatePages, 2, EFI_OUT_OF_RESOURCES);

    uint32_t address = 0;
    ASSERT_EQ(allocate_first_fit(0x2000, 4096, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, LOW);
    expect_only_pages_at(LOW, 0x2000);
    const std::vector<fake_call> takes = calls_of(fake_service::AllocatePages);
    ASSERT_EQ(takes.size(), 3u);
    EXPECT_EQ(takes[0].args[3], HIGH);
    EXPECT_EQ(takes[1].args[3], LOW + 0x100000u);
}

TEST_F(PageAllocationTest, NothingUsableIsNotFoundWhateverTheLastRefusal) {
    struct empty_case {
        const char* what;
        // Both the number of refusals planned and the number of AllocatePages calls expected. Two
        // regions of 16 pages give two attempts; 0x20000 bytes need 32 pages, so no attempt is
        // made.
        unsigned refusals;
        uint32_t size;
    };
    const empty_case cases[] = {
        {"every allocation refused", 2, 0x2000},
        {"nothing large enough", 0, 0x20000},
    };
    for (const empty_case& c : cases) {
        SCOPED_TRACE(c.what);
        start_firmware();
        firmware->clear_memory_map();
        firmware->add_region(EfiConventionalMemory, HIGH, 0x10);
        firmware->add_region(EfiConventionalMemory, LOW, 0x10);
        firmware->fail_call(fake_service::AllocatePages, 1, EFI_OUT_OF_RESOURCES, c.refusals);
        uint32_t address = 0x5e5e;
        // The planned error is EFI_OUT_OF_RESOURCES, yet the caller must see EFI_NOT_FOUND.
        EXPECT_EQ(allocate_first_fit(c.size, 4096, &address, 0), EFI_NOT_FOUND);
        EXPECT_EQ(address, 0x5e5eu);
        EXPECT_EQ(firmware->count_calls(fake_service::AllocatePages), c.refusals);
        EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
    }
}

TEST_F(PageAllocationTest, FirstFitNeverTakesPagesThatReachAbove4GiB) {
    firmware->clear_memory_map();
    // Wholly above 4 GiB, and first in the map.
    firmware->add_region(EfiConventionalMemory, 0x100000000ULL, 0x1000);
    // Across 4 GiB: 16 pages below it, more above.
    firmware->add_region(EfiConventionalMemory, 0xffff0000ULL, 0x1000);
    firmware->add_region(EfiConventionalMemory, LOW, 0x100);

    uint32_t address = 0;
    // 17 pages would cross 4 GiB in the second descriptor.
    ASSERT_EQ(allocate_first_fit(0x11000, 4096, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, LOW);
    // 16 pages end exactly at 4 GiB: they may be taken there.
    ASSERT_EQ(allocate_first_fit(0x10000, 4096, &address, 0), EFI_SUCCESS);
    // 0xffff0000 + 0x10000 is 0x100000000, so the last byte used is 0xffffffff and still has a
    // 32-bit address.
    EXPECT_EQ(address, 0xffff0000u);

    // A descriptor with a page count that would wrap the 64-bit end.
    start_firmware();
    firmware->clear_memory_map();
    // In 64 bits this end wraps to 0xfefff000, below the start. Only one page lies between
    // 0xfffff000 and 4 GiB, so the two-page request has to go to LOW.
    firmware->add_region(EfiConventionalMemory, 0xfffff000ULL, 0xfffffffffffff000ULL);
    firmware->add_region(EfiConventionalMemory, LOW, 0x100);
    ASSERT_EQ(allocate_first_fit(0x2000, 4096, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, LOW);
}

TEST_F(PageAllocationTest, FirstFitPassesOnAMapReadFailureAndRefusesABadAlignment) {
    firmware->fail_call(fake_service::GetMemoryMap, 1, EFI_DEVICE_ERROR);
    uint32_t address = 0x5e5e;
    EXPECT_EQ(allocate_first_fit(0x1000, 4096, &address, 0), EFI_DEVICE_ERROR);
    // Without a map no pages are requested, and the check below shows that the map buffer is not
    // left behind either.
    EXPECT_EQ(firmware->count_calls(fake_service::AllocatePages), 0u);
    EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();

    start_firmware();
    // 0x3000 is a multiple of the page size but not a power of two. It is refused before any
    // firmware call, the map read included.
    EXPECT_EQ(allocate_first_fit(0x1000, 0x3000, &address, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(address, 0x5e5eu);
    EXPECT_TRUE(firmware->calls().empty());
}

}  // namespace
