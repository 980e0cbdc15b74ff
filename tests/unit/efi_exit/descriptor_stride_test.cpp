// Memory maps whose descriptor size is allowed but not a multiple of 8, so
// that every second descriptor starts on a misaligned address. This binary
// runs under UndefinedBehaviorSanitizer's alignment check: each reader of
// the map (the runtime virtual map, the first-fit walk, the marking of a
// map whose virtual addresses the firmware refused) must read such
// descriptors without binding a reference to a misaligned record.
#include <gtest/gtest.h>

#include <vector>

#include "exit_run.h"
#include "exit_test_support.h"
#include "page_allocation.h"

namespace {

constexpr UINTN ODD_STRIDES[] = {44, 52};

class DescriptorStrideTest : public ExitTest {
protected:
    void start_with_stride(UINTN stride) {
        start_firmware();
        firmware->set_descriptor_size(stride);
    }
};

TEST_F(DescriptorStrideTest, ExitPacksTheRuntimeRegionsOfAMapWithAnOddStride) {
    for (const UINTN stride : ODD_STRIDES) {
        SCOPED_TRACE(stride);
        start_with_stride(stride);
        use_standard_map(*firmware);

        const exit_outcome outcome = run_exit();

        ASSERT_EQ(outcome.status, EFI_SUCCESS);
        EXPECT_EQ(outcome.mmap_desc_size, stride);
        std::vector<uint64_t> runtime_virtual;
        for (const EFI_MEMORY_DESCRIPTOR& descriptor : outcome.final_map()) {
            if ((descriptor.Attribute & EFI_MEMORY_RUNTIME) != 0)
                runtime_virtual.push_back(descriptor.VirtualStart);
        }
        EXPECT_EQ(runtime_virtual, (std::vector<uint64_t>{0x20002000, 0x20200000}));
        // The copies handed to the firmware are whole descriptors of the
        // firmware's own size.
        ASSERT_EQ(firmware->virtual_map_descriptor_size(), stride);
        const std::vector<uint8_t>& installed = firmware->virtual_map();
        const std::vector<EFI_MEMORY_DESCRIPTOR> copies =
            descriptors_of(installed.data(), installed.size(), stride);
        ASSERT_EQ(copies.size(), 2u);
        EXPECT_EQ(copies[0].PhysicalStart, 0x40002000u);
        EXPECT_EQ(copies[1].VirtualStart, 0x20200000u);
    }
}

TEST_F(DescriptorStrideTest, RefusedVirtualMapIsMarkedInAMapWithAnOddStride) {
    for (const UINTN stride : ODD_STRIDES) {
        SCOPED_TRACE(stride);
        start_with_stride(stride);
        use_standard_map(*firmware);
        firmware->fail_call(fake_service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);

        const exit_outcome outcome = run_exit();

        ASSERT_EQ(outcome.status, EFI_SUCCESS);
        unsigned runtime = 0;
        for (const EFI_MEMORY_DESCRIPTOR& descriptor : outcome.final_map()) {
            if ((descriptor.Attribute & EFI_MEMORY_RUNTIME) != 0) {
                ++runtime;
                EXPECT_EQ(descriptor.VirtualStart, 0u) << descriptor.PhysicalStart;
            }
        }
        EXPECT_EQ(runtime, 2u);
    }
}

TEST_F(DescriptorStrideTest, FirstFitWalksAMapWithAnOddStride) {
    for (const UINTN stride : ODD_STRIDES) {
        SCOPED_TRACE(stride);
        start_with_stride(stride);
        // Passed over in turn: not conventional, too small, then the fit.
        firmware->clear_memory_map();
        firmware->add_region(EfiReservedMemoryType, FAKE_MEMORY_BASE, 16);
        firmware->add_region(EfiConventionalMemory, FAKE_MEMORY_BASE + 0x10000, 2);
        firmware->add_region(EfiConventionalMemory, FAKE_MEMORY_BASE + 0x100000, 256);

        uint32_t address = 0;
        ASSERT_EQ(allocate_first_fit(0x10000, 0x10000, &address, 0), EFI_SUCCESS);
        EXPECT_EQ(address, FAKE_MEMORY_BASE + 0x100000);
    }
}

}  // namespace
