// A test fixture that runs the stub against a fresh fake firmware: the
// stub's firmware_root_table points at the fake for the test; the message
// threshold and the graphics request are restored afterwards.
#ifndef HALVO_TESTS_EFI_GRAPHICS_FIRMWARE_FIXTURE_H
#define HALVO_TESTS_EFI_GRAPHICS_FIRMWARE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>

#include "fake_firmware.h"
#include "framebuffer_option.h"
#include "stub_globals.h"

class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_threshold = log_threshold;
        saved_request = framebuffer_request;
        firmware = std::make_unique<fake_firmware>();
        firmware_root_table = firmware->system_table();
    }
    void TearDown() override {
        firmware_root_table = nullptr;
        firmware.reset();
        log_threshold = saved_threshold;
        framebuffer_request = saved_request;
    }
    std::unique_ptr<fake_firmware> firmware;
    int32_t saved_threshold = 0;
    framebuffer_mode_request saved_request{};
};

#endif
