// A test fixture that runs the stub against a fresh fake firmware, with
// firmware_root_table pointing at it and the message threshold restored
// afterwards.
#ifndef HALVO_TESTS_EFI_FILES_FILES_FIXTURE_H
#define HALVO_TESTS_EFI_FILES_FILES_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_firmware.h"
#include "stub_globals.h"

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_threshold = log_threshold;
        log_threshold = 7;
        firmware = std::make_unique<fake_firmware>();
        firmware_root_table = firmware->system_table();
    }
    void TearDown() override {
        firmware_root_table = nullptr;
        firmware.reset();
        log_threshold = saved_threshold;
    }
    std::string console() const { return firmware->console_text(); }

    std::unique_ptr<fake_firmware> firmware;
    int32_t saved_threshold = 0;
};

#endif
