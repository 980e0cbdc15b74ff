// A test fixture that runs the stub against a fresh fake firmware: the
// stub's firmware_root_table points at the fake for the test, and the
// message threshold is restored afterwards.
#ifndef HALVO_TESTS_EFI_MEMORY_FIRMWARE_FIXTURE_H
#define HALVO_TESTS_EFI_MEMORY_FIRMWARE_FIXTURE_H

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
    void TearDown() override {
        firmware_root_table = nullptr;
        firmware.reset();
        log_threshold = saved_threshold;
    }
    // Replaces the fake with a new one (for sweeps that run the stub many
    // times).
    void start_firmware() {
        firmware_root_table = nullptr;
        firmware.reset();
        firmware = std::make_unique<fake_firmware>();
        firmware_root_table = firmware->system_table();
    }
    std::unique_ptr<fake_firmware> firmware;
    int32_t saved_threshold = 0;
};

#endif
