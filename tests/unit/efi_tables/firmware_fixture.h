// A test fixture that runs the stub against a fresh fake firmware: the
// stub's firmware_root_table points at the fake for the test, and the
// message threshold is put back afterwards.
#ifndef HALVO_TESTS_EFI_TABLES_FIRMWARE_FIXTURE_H
#define HALVO_TESTS_EFI_TABLES_FIRMWARE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>

#include "fake_firmware.h"
#include "stub_globals.h"

class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_threshold = log_threshold;
        start_firmware();
    }
    // Replaces the fake with a new one (for tables of cases that each need
    // a fresh firmware).
    void start_firmware() {
        firmware_root_table = nullptr;
        firmware.reset();
        firmware = std::make_unique<fake_firmware>();
        firmware_root_table = firmware->system_table();
    }
    void TearDown() override {
        firmware_root_table = nullptr;
        firmware.reset();
        log_threshold = saved_threshold;
    }
    // A pool block from the fake, as a loader before the stub would have
    // taken it.
    void* firmware_pool(EFI_MEMORY_TYPE type, UINTN size) {
        void* block = nullptr;
        EXPECT_EQ(firmware->system_table()->BootServices->AllocatePool(type, size, &block),
                  EFI_SUCCESS);
        return block;
    }
    bool is_live_pool(const void* block) const {
        for (const fake_allocation& allocation : firmware->live_allocations()) {
            if (allocation.is_pool && allocation.address == reinterpret_cast<uintptr_t>(block)) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<fake_firmware> firmware;
    int32_t saved_threshold = 0;
};

#endif
