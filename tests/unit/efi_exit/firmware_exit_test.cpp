// Tests of the exit from boot services over the fake firmware: the final
// map in /chosen and the runtime map handed to SetVirtualAddressMap, the
// retry on a stale map key, the PCI stop, and what is given back when the
// exit fails.
#include <gtest/gtest.h>

#include <libfdt.h>

#include <string>
#include <vector>

#include "exit_run.h"
#include "exit_test_support.h"
#include "leave_boot_services.h"
#include "option_globals.h"
#include "pci_stop_recorder.h"
#include "runtime_globals.h"
#include "stub_globals.h"

namespace {

constexpr char EXITING[] = "EFI stub: Exiting boot services...\n";
constexpr char EXIT_FAILED[] = "EFI stub: ERROR: Exit boot services failed.\n";

class FirmwareExitTest : public ExitTest {
protected:
    void SetUp() override {
        ExitTest::SetUp();
        use_standard_map(*firmware);
    }
    // Live allocations of one kind.
    std::vector<fake_allocation> live(bool pool) const {
        std::vector<fake_allocation> found;
        for (const fake_allocation& allocation : firmware->live_allocations()) {
            if (allocation.is_pool == pool) {
                found.push_back(allocation);
            }
        }
        return found;
    }
    // The pool block that is not the final map: the runtime map buffer.
    const uint8_t* runtime_buffer(const exit_outcome& outcome) const {
        for (const fake_allocation& pool : live(true)) {
            if (pool.address != outcome.mmap_start) {
                return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(pool.address));
            }
        }
        return nullptr;
    }
    // Makes the map key stale from inside the exit window, as a real PCI
    // stop may: it takes and frees a pool block, and adds `regions` runtime
    // regions to the map.
    void change_map_during_pci_stop(unsigned regions) {
        stop_pci_dma = 1;
        pci_stop.action = [this, regions] {
            for (unsigned i = 0; i < regions; ++i) {
                firmware->add_region(EfiRuntimeServicesData, 0x60000000 + i * 0x10000, 1,
                                     RUNTIME_WB);
            }
            EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;
            void* block = nullptr;
            ASSERT_EQ(boot->AllocatePool(EfiLoaderData, 64, &block), EFI_SUCCESS);
            ASSERT_EQ(boot->FreePool(block), EFI_SUCCESS);
        };
    }
};

TEST_F(FirmwareExitTest, SuccessLeavesTheFinalMapInChosenAndInstallsThePackedRuntimeMap) {
    const exit_outcome outcome = run_exit();
    ASSERT_EQ(outcome.status, EFI_SUCCESS);
    EXPECT_TRUE(firmware->boot_services_exited());
    EXPECT_EQ(boot_services_exit_called, 1);
    EXPECT_EQ(firmware->console_text(), EXITING);
    EXPECT_FALSE(printed_after_first_exit(*firmware));
    EXPECT_EQ(firmware->count_calls(fake_service::ExitBootServices), 1u);
    EXPECT_EQ(pci_stop.calls, 0u);

    // The tree's 2 MiB below 4 GiB, and both map buffers, pass to the
    // kernel; nothing else is held.
    ASSERT_NE(outcome.tree_addr, GIVEN_TREE_SENTINEL);
    const std::vector<fake_allocation> pages = live(false);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].address, outcome.tree_addr);
    EXPECT_EQ(pages[0].bytes, 0x200000u);
    EXPECT_EQ(pages[0].type, EfiLoaderData);
    ASSERT_EQ(live(true).size(), 2u);
    EXPECT_EQ(fdt_check_header(outcome.tree()), 0);

    // /chosen names the final map: the buffer of the exit's reading, not
    // the runtime map buffer.
    const std::vector<EFI_MEMORY_DESCRIPTOR> reported = firmware->memory_map();
    EXPECT_EQ(outcome.mmap_size, reported.size() * 48);
    EXPECT_EQ(outcome.mmap_desc_size, 48u);
    EXPECT_EQ(outcome.mmap_desc_ver, 1u);
    const uint8_t* runtime = runtime_buffer(outcome);
    ASSERT_NE(runtime, nullptr);
    EXPECT_NE(outcome.mmap_start, reinterpret_cast<uintptr_t>(runtime));

    const std::vector<EFI_MEMORY_DESCRIPTOR> final_map = outcome.final_map();
    ASSERT_EQ(final_map.size(), reported.size());
    for (const EFI_MEMORY_DESCRIPTOR& descriptor : final_map) {
        SCOPED_TRACE(descriptor.PhysicalStart);
        if (descriptor.PhysicalStart == 0x40002000) {
            EXPECT_EQ(descriptor.VirtualStart, 0x20002000u);
        } else if (descriptor.PhysicalStart == 0x40200000) {
            EXPECT_EQ(descriptor.VirtualStart, 0x20200000u);
        } else {
            EXPECT_EQ(descriptor.VirtualStart, 0u);
        }
    }

    // SetVirtualAddressMap got the two runtime descriptors, from the
    // runtime map buffer.
    ASSERT_EQ(firmware->virtual_map().size(), 2u * 48);
    EXPECT_EQ(firmware->virtual_map_descriptor_size(), 48u);
    EXPECT_EQ(firmware->virtual_map_descriptor_version(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(runtime, runtime + 96), firmware->virtual_map());
    const std::vector<EFI_MEMORY_DESCRIPTOR> installed =
        descriptors_of(firmware->virtual_map().data(), firmware->virtual_map().size(), 48);
    EXPECT_EQ(installed[0].PhysicalStart, 0x40002000u);
    EXPECT_EQ(installed[0].VirtualStart, 0x20002000u);
    EXPECT_EQ(installed[1].VirtualStart, 0x20200000u);

    const std::string text = decompile_tree(outcome.tree());
    EXPECT_NE(text.find("halvo,uefi-mmap-desc-size = <0x30>;"), std::string::npos) << text;
    EXPECT_NE(text.find("bootargs = \"console=ttyAMA0\";"), std::string::npos) << text;
}

TEST_F(FirmwareExitTest, VirtualMapModes) {
    struct mode_case {
        const char* label;
        uint8_t keep_physical;
        uint8_t identity;
        bool runtime_regions;
        bool virtual_map_called;
        size_t installed;
        bool identity_addresses;
    };
    const mode_case cases[] = {
        {"novamap: no call, physical addresses", 1, 0, true, false, 0, true},
        {"identity map installed", 0, 1, true, true, 2, true},
        {"no runtime regions: an empty map is still installed", 0, 0, false, true, 0, false},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.label);
        start_firmware();
        use_standard_map(*firmware);
        if (!c.runtime_regions) {
            firmware->clear_memory_map();
            firmware->add_region(EfiConventionalMemory, FAKE_MEMORY_BASE, FAKE_MEMORY_SIZE / 4096);
        }
        keep_physical_map = c.keep_physical;
        identity_runtime_map = c.identity;

        const exit_outcome outcome = run_exit();
        ASSERT_EQ(outcome.status, EFI_SUCCESS);
        EXPECT_EQ(firmware->count_calls(fake_service::SetVirtualAddressMap),
                  c.virtual_map_called ? 1u : 0u);
        EXPECT_EQ(firmware->virtual_map().size(), c.installed * 48);
        EXPECT_EQ(calls_after_first_exit(*firmware).size(), c.virtual_map_called ? 1u : 0u);
        for (const EFI_MEMORY_DESCRIPTOR& descriptor : outcome.final_map()) {
            if ((descriptor.Attribute & EFI_MEMORY_RUNTIME) != 0 && c.identity_addresses) {
                EXPECT_EQ(descriptor.VirtualStart, descriptor.PhysicalStart);
            }
        }
        for (const EFI_MEMORY_DESCRIPTOR& descriptor :
             descriptors_of(firmware->virtual_map().data(), firmware->virtual_map().size(), 48)) {
            EXPECT_EQ(descriptor.VirtualStart, descriptor.PhysicalStart);
        }
    }
}

TEST_F(FirmwareExitTest, RefusedVirtualMapStillSucceedsAndMarksTheFinalMap) {
    firmware->fail_call(fake_service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);
    const exit_outcome outcome = run_exit();
    ASSERT_EQ(outcome.status, EFI_SUCCESS);
    EXPECT_EQ(firmware->console_text(), EXITING);
    for (const EFI_MEMORY_DESCRIPTOR& descriptor : outcome.final_map()) {
        SCOPED_TRACE(descriptor.PhysicalStart);
        EXPECT_EQ(descriptor.VirtualStart, 0u);
    }
    // The copies keep the addresses that were offered.
    const std::vector<EFI_MEMORY_DESCRIPTOR> copies =
        descriptors_of(runtime_buffer(outcome), 96, 48);
    EXPECT_EQ(copies[0].VirtualStart, 0x20002000u);
    EXPECT_EQ(copies[1].VirtualStart, 0x20200000u);
}

TEST_F(FirmwareExitTest, StaleKeyOnceRereadsIntoTheSameBufferAndRewritesChosen) {
    change_map_during_pci_stop(1);
    const exit_outcome outcome = run_exit();
    ASSERT_EQ(outcome.status, EFI_SUCCESS);

    // The PCI stop ran once, after the exit's map reading and its callback,
    // before the first ExitBootServices.
    ASSERT_EQ(pci_stop.calls, 1u);
    const std::vector<fake_call>& calls = firmware->calls();
    const size_t at_stop = pci_stop.log_sizes[0];
    EXPECT_EQ(calls[at_stop - 1].service, fake_service::GetMemoryMap);
    for (size_t i = 0; i < at_stop; ++i) {
        EXPECT_NE(calls[i].service, fake_service::ExitBootServices);
    }

    // The retry read the map into the final buffer at its full capacity,
    // allocated nothing and printed nothing.
    const std::vector<fake_call> after = calls_after_first_exit(*firmware);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].service, fake_service::GetMemoryMap);
    EXPECT_EQ(after[1].service, fake_service::ExitBootServices);
    EXPECT_EQ(after[1].status, EFI_SUCCESS);
    EXPECT_EQ(after[2].service, fake_service::SetVirtualAddressMap);
    uint64_t final_capacity = 0;
    for (const fake_allocation& pool : live(true)) {
        if (pool.address == outcome.mmap_start) {
            final_capacity = pool.bytes;
        }
    }
    EXPECT_EQ(after[0].args[0], final_capacity);
    EXPECT_EQ(firmware->console_text(), EXITING);

    // /chosen and the runtime map describe the re-read map, with its new
    // runtime region.
    EXPECT_EQ(outcome.mmap_size, firmware->memory_map().size() * 48);
    EXPECT_EQ(outcome.final_map().size(), firmware->memory_map().size());
    EXPECT_EQ(firmware->virtual_map().size(), 3u * 48);
}

TEST_F(FirmwareExitTest, StopPciRunsAfterChosenIsWritten) {
    stop_pci_dma = 1;
    uint64_t mmap_size_at_stop = 0;
    pci_stop.action = [&] {
        // The tree's pages are the only pages held; the callback has
        // already written the real map size into its /chosen.
        for (const fake_allocation& allocation : live(false)) {
            const void* tree = reinterpret_cast<const void*>(
                static_cast<uintptr_t>(allocation.address));
            mmap_size_at_stop =
                big_endian_value(read_property(tree, "/chosen", "halvo,uefi-mmap-size").value);
        }
    };
    const exit_outcome outcome = run_exit();
    ASSERT_EQ(outcome.status, EFI_SUCCESS);
    EXPECT_EQ(pci_stop.calls, 1u);
    EXPECT_EQ(mmap_size_at_stop, firmware->memory_map().size() * 48);
}

TEST_F(FirmwareExitTest, StaleKeyTwiceFailsSilentlyAndGivesBackTheTreeAndRuntimeBuffer) {
    stop_pci_dma = 1;
    firmware->fail_call(fake_service::ExitBootServices, 1, EFI_INVALID_PARAMETER, 2);
    const exit_outcome outcome = run_exit();
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    EXPECT_EQ(firmware->count_calls(fake_service::ExitBootServices), 2u);
    EXPECT_EQ(pci_stop.calls, 1u) << "the stop is not repeated on the retry";
    EXPECT_EQ(boot_services_exit_called, 1);
    // The firmware may have shut its console down at the first exit call:
    // the failure is not printed.
    EXPECT_EQ(firmware->console_text(), EXITING);
    EXPECT_FALSE(printed_after_first_exit(*firmware));
    // The tree variable names the new tree; its pages and both map
    // buffers are given back.
    EXPECT_NE(outcome.tree_addr, GIVEN_TREE_SENTINEL);
    EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
}

TEST_F(FirmwareExitTest, MapThatOutgrowsItsBufferOnTheRetryFailsWithoutAllocating) {
    change_map_during_pci_stop(40);
    const exit_outcome outcome = run_exit();
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    const std::vector<fake_call> after = calls_after_first_exit(*firmware);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].service, fake_service::GetMemoryMap);
    EXPECT_EQ(after[0].status, EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(firmware->count_calls(fake_service::ExitBootServices), 1u);
    for (const fake_call& call : after) {
        EXPECT_NE(call.service, fake_service::AllocatePool);
        EXPECT_NE(call.service, fake_service::AllocatePages);
        EXPECT_NE(call.service, fake_service::OutputString);
    }
    EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
}

TEST_F(FirmwareExitTest, RuntimeCopiesThatWouldOverrunTheirBufferFailTheExitCleanly) {
    // Between the first reading and the exit's own, the firmware adds more
    // runtime regions than the first buffer has room for.
    unsigned map_reads = 0;
    firmware->on_call([&](fake_service service) {
        if (service == fake_service::GetMemoryMap && ++map_reads == 2) {
            for (unsigned i = 0; i < 40; ++i) {
                firmware->add_region(EfiRuntimeServicesData, 0x60000000 + i * 0x10000, 1,
                                     RUNTIME_WB);
            }
        }
    });
    const exit_outcome outcome = run_exit();
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    EXPECT_EQ(firmware->count_calls(fake_service::ExitBootServices), 0u);
    EXPECT_EQ(boot_services_exit_called, 0);
    // Still inside boot services: the failure is printed, and everything
    // is given back.
    EXPECT_EQ(firmware->console_text(), std::string(EXITING) + EXIT_FAILED);
    EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
}

TEST_F(FirmwareExitTest, TreeThatCannotBeBuiltGivesBackItsPagesAndTheMapBuffer) {
    std::vector<uint8_t> bad = load_tree_fixture("with_chosen");
    bad[1] ^= 0xff;
    const exit_outcome outcome = run_exit(bad.data(), static_cast<uint32_t>(bad.size()));
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    EXPECT_EQ(firmware->console_text(),
              std::string(EXITING) + "EFI stub: ERROR: Device Tree header not valid!\n" +
                  "EFI stub: ERROR: Unable to construct new device tree.\n");
    EXPECT_NE(outcome.tree_addr, GIVEN_TREE_SENTINEL);
    EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
    EXPECT_EQ(firmware->count_calls(fake_service::ExitBootServices), 0u);
}

}  // namespace
