// Test fixture: a fake firmware with a recording console and a recording
// pool, and the option globals at their image-load values.
#ifndef HALVO_TESTS_EFI_OPTIONS_FIRMWARE_FIXTURE_H
#define HALVO_TESTS_EFI_OPTIONS_FIRMWARE_FIXTURE_H

#include <gtest/gtest.h>

#include "fake_boot_pool.h"
#include "fake_console.h"
#include "option_state.h"

class firmware_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        install_fake_console(&console);
        install_fake_boot_pool(&pool, &console.system_table);
        reset_option_globals();
    }

    void TearDown() override {
        EXPECT_TRUE(pool.stray_frees.empty()) << "FreePool of a pointer it never gave";
        EXPECT_TRUE(release_fake_boot_pool(&pool)) << "a pool buffer was written out of bounds";
        remove_fake_console();
    }

    fake_console console;
    fake_boot_pool pool;
};

#endif
