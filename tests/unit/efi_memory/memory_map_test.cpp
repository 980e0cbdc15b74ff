// Tests of the memory-map reader: the growth loop and its headroom, maps
// that change while they are read, failures, and firmware answers that the
// reader must not trust.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware_fixture.h"
#include "memory_map.h"

namespace {

// A request whose results land in plain fields; sentinels show what was
// not written.
struct map_result {
    EFI_MEMORY_DESCRIPTOR* buffer = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(0x1);
    UINTN used_size = 0x5e5e;
    UINTN descriptor_size = 0x5e5e;
    UINT32 descriptor_version = 0x5e5e;
    UINTN map_key = 0x5e5e;
    UINTN capacity = 0x5e5e;

    memory_map_request request(bool with_key_and_version = true) {
        return {&buffer, &used_size, &descriptor_size,
                with_key_and_version ? &descriptor_version : nullptr,
                with_key_and_version ? &map_key : nullptr, &capacity};
    }
};

class MemoryMapTest : public FirmwareTest {
protected:
    // A map of `count` descriptors, all conventional memory one page long.
    void use_map_of(unsigned count, UINTN stride) {
        firmware->clear_memory_map();
        for (unsigned i = 0; i < count; ++i) {
            firmware->add_region(EfiConventionalMemory, FAKE_MEMORY_BASE + i * 0x2000, 1);
        }
        firmware->set_descriptor_size(stride);
    }
    std::vector<UINTN> pool_sizes() const {
        std::vector<UINTN> sizes;
        for (const fake_call& call : firmware->calls()) {
            if (call.service == fake_service::AllocatePool) {
                sizes.push_back(static_cast<UINTN>(call.args[1]));
            }
        }
        return sizes;
    }
    // What is left allocated must be exactly the returned buffer.
    void expect_only_the_buffer_left(const map_result& result) {
        const std::vector<fake_allocation> live = firmware->live_allocations();
        ASSERT_EQ(live.size(), 1u) << firmware->describe_live_allocations();
        EXPECT_TRUE(live[0].is_pool);
        EXPECT_EQ(live[0].type, EfiLoaderData);
        EXPECT_EQ(live[0].address, reinterpret_cast<uintptr_t>(result.buffer));
        EXPECT_EQ(live[0].bytes, result.capacity);
    }
};

struct growth_case {
    unsigned descriptors;
    UINTN stride;
    std::vector<UINTN> buffers;  // the sizes of the AllocatePool calls
};

TEST_F(MemoryMapTest, EachBufferIsTheLastReportedMapPlusEightDescriptors) {
    const growth_case cases[] = {
        // 24 descriptors of 40 bytes leave exactly 8 spare in 1280 bytes.
        {24, 40, {1280}},
        // 25 leave 7: the written map (1000 bytes) plus 8 × 40.
        {25, 40, {1280, 1320}},
        // 33 do not fit: the needed size (1320) plus 8 × 40.
        {33, 40, {1280, 1640}},
        // The stride counts, not the record's size: 24 × 48 = 1152 bytes
        // leave 2 spare of 48.
        {24, 48, {1280, 1536}},
        {18, 48, {1280}},
        // 19 × 48 = 912 leave 368 bytes: 7 descriptors and a part.
        {19, 48, {1280, 1296}},
        {10, 64, {1280}},
        {100, 56, {1280, 6048}},
    };
    for (const growth_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.descriptors << " descriptors of " << c.stride);
        start_firmware();
        use_map_of(c.descriptors, c.stride);
        map_result result;
        ASSERT_EQ(fetch_memory_map(result.request()), EFI_SUCCESS);

        EXPECT_EQ(pool_sizes(), c.buffers);
        EXPECT_EQ(result.used_size, c.descriptors * c.stride);
        EXPECT_EQ(result.descriptor_size, c.stride);
        EXPECT_EQ(result.capacity, c.buffers.back());
        EXPECT_GE(result.capacity, result.used_size + MAP_HEADROOM_DESCRIPTORS * c.stride);
        EXPECT_EQ(result.map_key, firmware->map_key());
        EXPECT_EQ(result.descriptor_version, EFI_MEMORY_DESCRIPTOR_VERSION);
        expect_only_the_buffer_left(result);

        // The buffer holds the map, one descriptor every `stride` bytes.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(result.buffer);
        EFI_MEMORY_DESCRIPTOR last;
        std::memcpy(&last, bytes + (c.descriptors - 1) * c.stride, sizeof last);
        EXPECT_EQ(last.PhysicalStart, FAKE_MEMORY_BASE + (c.descriptors - 1) * 0x2000u);
    }
}

TEST_F(MemoryMapTest, NullKeyAndVersionAreNotWrittenAndTheReadStillSucceeds) {
    use_map_of(3, 48);
    map_result result;
    ASSERT_EQ(fetch_memory_map(result.request(false)), EFI_SUCCESS);
    EXPECT_EQ(result.map_key, 0x5e5eu);
    EXPECT_EQ(result.descriptor_version, 0x5e5eu);
    EXPECT_EQ(result.used_size, 3u * 48);
    expect_only_the_buffer_left(result);
}

TEST_F(MemoryMapTest, AMapThatGrowsWithEveryReadIsReadUntilItLeavesHeadroom) {
    use_map_of(20, 48);
    // Every read finds five more descriptors than the one before, and the
    // key moves on with them: the map is always the one of the last read.
    UINTN added = 0;
    firmware->on_call([&](fake_service service) {
        if (service == fake_service::GetMemoryMap && added < 40) {
            for (int i = 0; i < 5; ++i, ++added) {
                firmware->add_region(EfiBootServicesData, 0x80000000u + added * 0x1000, 1);
            }
        }
    });
    map_result result;
    ASSERT_EQ(fetch_memory_map(result.request()), EFI_SUCCESS);

    const std::vector<UINTN> sizes = pool_sizes();
    ASSERT_GE(sizes.size(), 2u);
    for (size_t i = 1; i < sizes.size(); ++i) {
        EXPECT_GT(sizes[i], sizes[i - 1]);
    }
    EXPECT_EQ(result.used_size, firmware->memory_map().size() * 48);
    EXPECT_GE(result.capacity - result.used_size, MAP_HEADROOM_DESCRIPTORS * 48);
    EXPECT_EQ(firmware->count_calls(fake_service::FreePool), sizes.size() - 1);
    expect_only_the_buffer_left(result);

    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(result.buffer);
    EFI_MEMORY_DESCRIPTOR last;
    std::memcpy(&last, bytes + result.used_size - 48, sizeof last);
    EXPECT_EQ(last.PhysicalStart, 0x80000000u + (added - 1) * 0x1000);
}

TEST_F(MemoryMapTest, AMapThatGrowsWithItsOwnBufferIsReadAgain) {
    // As on real firmware: taking pool memory adds descriptors when the
    // pool needs new pages (here for the first two buffers).
    use_map_of(23, 40);
    UINTN added = 0;
    firmware->on_call([&](fake_service service) {
        if (service == fake_service::AllocatePool && added < 4) {
            for (int i = 0; i < 2; ++i, ++added) {
                firmware->add_region(EfiBootServicesData, 0x80000000u + added * 0x1000, 1);
            }
        }
    });
    map_result result;
    ASSERT_EQ(fetch_memory_map(result.request()), EFI_SUCCESS);
    // 25 descriptors leave 7 spare in 1280 bytes; the second buffer of
    // 1320 bytes then holds 27 and leaves 6; the third, 1400, leaves 8.
    EXPECT_EQ(pool_sizes(), (std::vector<UINTN>{1280, 1320, 1400}));
    EXPECT_EQ(result.used_size, 27u * 40);
    expect_only_the_buffer_left(result);
}

struct failure_case {
    fake_service service;
    unsigned nth;
    EFI_STATUS status;
};

TEST_F(MemoryMapTest, AFailingAllocationOrReadEndsTheLoopWithNothingLeft) {
    const failure_case cases[] = {
        {fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES},
        // in the second round, after a map too large for the first buffer
        {fake_service::AllocatePool, 2, EFI_OUT_OF_RESOURCES},
        {fake_service::GetMemoryMap, 1, EFI_DEVICE_ERROR},
        {fake_service::GetMemoryMap, 2, EFI_INVALID_PARAMETER},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(testing::Message() << fake_service_name(c.service) << " #" << c.nth);
        start_firmware();
        use_map_of(40, 48);
        firmware->fail_call(c.service, c.nth, c.status);
        map_result result;
        EXPECT_EQ(fetch_memory_map(result.request()), c.status);
        EXPECT_EQ(result.buffer, nullptr);
        EXPECT_EQ(result.map_key, 0x5e5eu);
        EXPECT_EQ(result.descriptor_version, 0x5e5eu);
        EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
        // A failing read is not retried.
        EXPECT_EQ(firmware->count_calls(fake_service::GetMemoryMap),
                  c.service == fake_service::GetMemoryMap ? c.nth : c.nth - 1);
    }
}

// ---- firmware answers that cannot be used as they stand -------------------

EFI_GET_MEMORY_MAP real_get_memory_map = nullptr;
enum class distortion { zero_stride, short_stride, endless_size, overreported_once };
distortion current_distortion = distortion::zero_stride;
int distorted_reads = 0;

EFI_STATUS distorted_get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                    UINTN* stride, UINT32* version) {
    const UINTN given = *size;
    EFI_STATUS status = real_get_memory_map(size, map, key, stride, version);
    ++distorted_reads;
    switch (current_distortion) {
    case distortion::zero_stride:
        *stride = 0;
        break;
    case distortion::short_stride:
        *stride = 32;
        break;
    case distortion::endless_size:
        // Asks for a buffer that no 32-bit size plus headroom can give.
        *size = 0xfffffff0;
        status = EFI_BUFFER_TOO_SMALL;
        break;
    case distortion::overreported_once:
        // Claims a map one descriptor larger than the buffer it was given.
        if (distorted_reads == 1 && status == EFI_SUCCESS) {
            *size = given + *stride;
        }
        break;
    }
    return status;
}

TEST_F(MemoryMapTest, AStrideBelowTheRecordSizeIsAnErrorNotADivision) {
    for (distortion kind : {distortion::zero_stride, distortion::short_stride}) {
        start_firmware();
        use_map_of(3, 48);
        real_get_memory_map = firmware->system_table()->BootServices->GetMemoryMap;
        firmware->system_table()->BootServices->GetMemoryMap = distorted_get_memory_map;
        current_distortion = kind;
        distorted_reads = 0;
        map_result result;
        EXPECT_EQ(fetch_memory_map(result.request()), EFI_UNSUPPORTED);
        EXPECT_EQ(result.buffer, nullptr);
        EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
    }
}

TEST_F(MemoryMapTest, ASizeThatWouldWrapEndsTheLoop) {
    real_get_memory_map = firmware->system_table()->BootServices->GetMemoryMap;
    firmware->system_table()->BootServices->GetMemoryMap = distorted_get_memory_map;
    current_distortion = distortion::endless_size;
    distorted_reads = 0;
    map_result result;
    EXPECT_EQ(fetch_memory_map(result.request()), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(distorted_reads, 1);
    EXPECT_EQ(result.buffer, nullptr);
    EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
}

TEST_F(MemoryMapTest, AMapReportedLargerThanItsBufferIsNotAccepted) {
    use_map_of(3, 48);
    real_get_memory_map = firmware->system_table()->BootServices->GetMemoryMap;
    firmware->system_table()->BootServices->GetMemoryMap = distorted_get_memory_map;
    current_distortion = distortion::overreported_once;
    distorted_reads = 0;
    map_result result;
    ASSERT_EQ(fetch_memory_map(result.request()), EFI_SUCCESS);
    EXPECT_EQ(distorted_reads, 2);
    EXPECT_EQ(result.used_size, 3u * 48);
    EXPECT_EQ(result.capacity, 1280u + 48 + 8 * 48);
    expect_only_the_buffer_left(result);
}

}  // namespace
